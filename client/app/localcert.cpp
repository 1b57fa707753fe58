#include "client/app/localcert.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/debug.h"
#include "client/core/fileio.h"
#include "client/service/ssl.h"

namespace {

constexpr size_t MAX_CERTIFICATE_FILE = 8192;

// The folder and the key file are the user's alone, also when an older run left them wider open.
void make_private(const std::string& path, mode_t mode, IInstanceLog* log) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0 && log)
        log->LogWrite("chmod \"%s\" failed (%u : %s)", path.c_str(), errno, strerror(errno));
}

std::string read_file(const std::string& path) {
    fileio::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return {};
    std::string text(MAX_CERTIFICATE_FILE, '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    text.resize(filled);
    return text;
}

} // namespace

std::string local_certificate_name(int year) {
    return "cert" + std::to_string(year) + ".pem";
}

int current_utc_year() {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

std::string load_or_create_local_certificate(const std::string& dataDir, int year, ICertificates* tools,
                                             IInstanceLog* log, const char* hostName) {
    if (!fileio::make_dirs(dataDir.c_str(), 0700) && log)
        log->LogWrite("CreateDirectory failed \"%s\"", dataDir.c_str());
    make_private(dataDir, 0700, log);
    std::string path = dataDir + "/" + local_certificate_name(year);
    std::string pem = read_file(path);
    if (!pem.empty()) {
        make_private(path, 0600, log);
        return pem;
    }
    size_t length = 0;
    std::unique_ptr<uint8_t[]> created = tools->CreateCertificate(log, &length, 0, hostName);
    if (!created || !length) return {};
    pem.assign(reinterpret_cast<const char*>(created.get()), length);
    if (fileio::write_file_atomically(path, pem, 0600))
        make_private(path, 0600, log); // an empty file replaced keeps its old bits otherwise
    else if (log)
        log->LogWrite("writing \"%s\" failed (%u : %s)", path.c_str(), errno, strerror(errno));
    return pem;
}
