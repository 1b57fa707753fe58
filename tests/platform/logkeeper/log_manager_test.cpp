#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/logkeeper/log_manager.h"
#include "tests/support/temp_root.h"

namespace {

using kolt_sdk::logmanager::CLogManager;

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sends standard error to a file for the life of the object.
class CapturedStderr {
public:
    explicit CapturedStderr(std::string path) : m_path(std::move(path)) {
        m_saved = ::dup(STDERR_FILENO);
        int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { Restore(); }
    void Restore() {
        if (m_saved < 0) return;
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    std::vector<std::string> Lines() {
        Restore();
        return ReadLines(m_path);
    }

private:
    std::string m_path;
    int m_saved = -1;
};

const std::string kDataFolder = "/Library/Application Support/KOLT/KOLTSDK/";

TEST(LogManagerTest, LevelWords) {
    struct Case {
        const char* word;
        int level;
    };
    for (const Case& c :
         {Case{"trace", 0}, Case{"Debug", 1}, Case{"Info", 2}, Case{"WARNING", 3}, Case{"error", 4},
          Case{"Critical", 5}, Case{"off", 6}, Case{"inf", -1}, Case{"information", -1}, Case{"", -1}}) {
        EXPECT_EQ(CLogManager::LevelFromWord(c.word), c.level) << c.word;
    }
    EXPECT_EQ(CLogManager("t", false, "Warning").GetLevel(), 3);
    EXPECT_EQ(CLogManager("t", false, "bogus").GetLevel(), 2); // unknown words mean info
}

TEST(LogManagerTest, FiltersByLevelToFileAndStandardError) {
    kolt_test::TempRoot root;
    CapturedStderr captured(root.path() + "/stderr.txt");
    auto log = std::make_shared<CLogManager>("AMLog", true, "info");
    const std::string file = root.path() + kDataFolder + "AMLog.log";
    EXPECT_EQ(log->GetLogFilePath(), file);

    for (int level = -1; level <= 7; ++level) log->Log(level, "Comp", 42, "at " + std::to_string(level));
    log->Log(4, "plain line");
    log->CloseLogManager();
    log->Log(5, "after close");

    const std::vector<std::string> expectedTails = {"[info] ",  "Comp(42): at 2", "[warning] ",  "Comp(42): at 3",
                                                    "[error] ", "Comp(42): at 4", "[critical] ", "Comp(42): at 5",
                                                    "[error] ", "plain line"};
    for (const auto& lines : {ReadLines(file), captured.Lines()}) {
        ASSERT_EQ(lines.size(), 5u);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(" AMLog " + expectedTails[2 * i]), std::string::npos) << lines[i];
            EXPECT_TRUE(lines[i].ends_with(expectedTails[2 * i + 1])) << lines[i];
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat((root.path() + kDataFolder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u); // the data folder is not writable by others
}

// The log holds call details: whatever the umask, others cannot read it, also when an older build made it.
TEST(LogManagerTest, LogFileIsForTheServiceUserOnly) {
    kolt_test::TempRoot root;
    CapturedStderr captured(root.path() + "/stderr.txt");
    const std::string file = root.path() + kDataFolder + "AMLog.log";
    mode_t oldMask = ::umask(0);
    { CLogManager log("AMLog", true, "info"); }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    CLogManager log("AMLog", true, "info");
    log.Log(2, "after");
    ::umask(oldMask);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadLines(file).size(), 1u);
}

TEST(LogManagerTest, OffWritesNothingAndNoFileUnlessAsked) {
    kolt_test::TempRoot root;
    CapturedStderr captured(root.path() + "/stderr.txt");
    CLogManager off("Off", true, "OFF");
    off.Log(5, "x", 1, "critical");
    CLogManager noFile("NoFile", false, "trace");
    noFile.Log(0, "to stderr only");
    EXPECT_EQ(noFile.GetLogFilePath(), "");
    EXPECT_TRUE(ReadLines(root.path() + kDataFolder + "Off.log").empty());
    EXPECT_FALSE(std::ifstream(root.path() + kDataFolder + "NoFile.log").good());
    auto lines = captured.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("[trace] [" + std::to_string(::gettid()) + "] to stderr only")) << lines[0];
}

TEST(LogManagerTest, LinesFromManyThreadsStayWhole) {
    kolt_test::TempRoot root;
    CapturedStderr captured(root.path() + "/stderr.txt");
    auto log = std::make_shared<CLogManager>("AMLog", true, "trace");
    constexpr int kThreads = 8, kLines = 200;
    const std::string payload(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log->Log(1, "Worker", t, std::to_string(t) + ":" + std::to_string(i) + payload);
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string file = log->GetLogFilePath();
    log->CloseLogManager();

    const std::regex whole(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} AMLog \[debug\] \[\d+\] Worker\((\d)\): (\d):(\d+)x{200}$)");
    for (const auto& lines : {ReadLines(file), captured.Lines()}) {
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
        std::vector<int> next(kThreads, 0);
        for (const auto& line : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
            int t = std::stoi(m[2]);
            EXPECT_EQ(std::stoi(m[1]), t);
            EXPECT_EQ(std::stoi(m[3]), next[t]++); // each thread's lines in its own order
        }
    }
}

} // namespace
