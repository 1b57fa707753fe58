#include "platform/logkeeper/log_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "sdk/base/path_provider.h"
#include "sdk/base/posix_io.h"

namespace kolt_sdk::logmanager {

using common_utils::MakeFolders;
using common_utils::WriteAll;

namespace {

constexpr const char* kLevelWords[] = {"trace", "debug", "info", "warning", "error", "critical", "off"};

std::string TimeStamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buffer + n, sizeof(buffer) - n, ".%03d", static_cast<int>(millis));
    return buffer;
}

} // namespace

CLogManager::CLogManager(const std::string& name, bool toFile, const std::string& level)
    : m_name(name), m_level(LevelFromWord(level) < 0 ? LOG_INFO : LevelFromWord(level)) {
    if (!toFile) return;
    std::string folder = common_utils::CPathProvider::Resolve(common_utils::SERVICE_DATA_FOLDER);
    std::string path = folder + m_name + ".log";
    // The log holds call details: only the service's user reads it.
    if (MakeFolders(folder, 0755)) m_fileFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat st {};
    // A log an older build left open to others is closed to them as well.
    if (m_fileFd >= 0 && ::fstat(m_fileFd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::fchmod(m_fileFd, st.st_mode & 07700);
    if (m_fileFd >= 0) {
        m_filePath = path;
    } else {
        std::string line = m_name + ": cannot open log file " + path + ", logging to standard error only\n";
        WriteAll(STDERR_FILENO, line.data(), line.size());
    }
}

CLogManager::~CLogManager() {
    CloseLogManager();
}

void CLogManager::Log(int level, const std::string& component, int line, const std::string& text) {
    if (level < m_level || level >= LOG_OFF) return;
    Write(level, component + "(" + std::to_string(line) + "): " + text);
}

void CLogManager::Log(int level, const std::string& text) {
    if (level < m_level || level >= LOG_OFF) return;
    Write(level, text);
}

void CLogManager::CloseLogManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    if (m_fileFd >= 0) {
        ::close(m_fileFd);
        m_fileFd = -1;
    }
}

std::string CLogManager::GetLogFilePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileFd >= 0 ? m_filePath : std::string();
}

int CLogManager::LevelFromWord(const std::string& word) {
    for (int level = LOG_TRACE; level <= LOG_OFF; ++level) {
        const char* candidate = kLevelWords[level];
        size_t i = 0;
        for (; i < word.size() && candidate[i]; ++i) {
            char c = word[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != candidate[i]) break;
        }
        if (i == word.size() && candidate[i] == '\0') return level;
    }
    return -1;
}

const char* CLogManager::LevelWord(int level) {
    if (level < LOG_TRACE) level = LOG_TRACE;
    if (level > LOG_OFF) level = LOG_OFF;
    return kLevelWords[level];
}

void CLogManager::Write(int level, const std::string& body) {
    // Each line is formatted in full first and handed over with one write per output, under the lock, so
    // lines of different threads never interleave.
    std::string line =
        TimeStamp() + " " + m_name + " [" + LevelWord(level) + "] [" + std::to_string(::gettid()) + "] " + body + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    WriteAll(STDERR_FILENO, line.data(), line.size());
    if (m_fileFd >= 0) WriteAll(m_fileFd, line.data(), line.size());
}

} // namespace kolt_sdk::logmanager
