// Our crash reporter: a program crashes in a named function (a fault, an abort), its handler leaves
// the raw report and flushes the trace, the process still ends by the signal; the next launch
// stores the text naming the function and the raw pair, keeping the folder's reports bounded. A
// program that crashes again right after its restart is not restarted a second time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/shell/crash/crash_handler.h"
#include "client/shell/crash/crash_report.h"
#include "tests/support/files.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

namespace crash_report_test {

namespace fs = std::filesystem;

// 2025-03-03 09:05:07 UTC.
constexpr time_t STORED_AT = 1740992707;

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    std::string file(const std::string& name) const { return dir.path() + "/" + name; }
    // Runs the helper to its end; its wait status.
    int Crash(const std::string& how) {
        PeerProcess helper({CRASH_HELPER, dir.path(), how});
        return helper.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
    }
    std::vector<std::string> logged;
    crash::Log log = [this](const std::string& line) { logged.push_back(line); };
    kolt_test::TempRoot dir;
};

TEST_F(CrashReportTest, AFaultAndAnAbortAreStoredAsPairsNamingTheirFunctions) {
    const struct {
        const char* how;
        int signal;
        const char* function;
        time_t at;
    } cases[] = {{"segv", SIGSEGV, "tabulo_crash_in_named_function", STORED_AT},
                 {"abort", SIGABRT, "tabulo_abort_in_named_function", STORED_AT + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const int status = Crash(c.how);
        // Re-raised with the default action: the process ends by its signal (a core dump where allowed).
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        ASSERT_TRUE(fs::exists(file(crash::RAW_NAME)));
        EXPECT_EQ(fs::status(file(crash::RAW_NAME)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // The callback's line and what the program said before reach the trace.
        const std::string trace = kolt_test::ReadFile(file("trace.txt"));
        EXPECT_NE(trace.find("helper about to crash\n==============CrashCallBack\n"), std::string::npos) << trace;

        ASSERT_TRUE(crash::HandlePending(dir.path(), c.at, log));
        const std::string text = kolt_test::ReadFile(file(crash::StoredName(c.at, false)));
        EXPECT_NE(text.find(std::string("(SIG") + sigabbrev_np(c.signal) + ")"), std::string::npos) << text;
        EXPECT_NE(text.find(c.function), std::string::npos) << text;
        EXPECT_NE(text.find("shell_crash_helper + 0x"), std::string::npos) << text;
        EXPECT_NE(kolt_test::ReadFile(file(crash::StoredName(c.at, true))).find("tabulo-crash 1\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(file(crash::RAW_NAME)));
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), "Report: " + text);
    }
    EXPECT_TRUE(fs::exists(file("crash-2025-03-03-09_05_07.txt")));
    EXPECT_TRUE(fs::exists(file("crash-2025-03-03-09_05_08-bin.txt")));
    // Nothing pending: nothing more is written.
    EXPECT_FALSE(crash::HandlePending(dir.path(), STORED_AT + 2, log));
}

TEST_F(CrashReportTest, NamesFollowTheLocalTime) {
    EXPECT_EQ(crash::StoredName(STORED_AT, false), "crash-2025-03-03-09_05_07.txt");
    EXPECT_EQ(crash::StoredName(STORED_AT, true), "crash-2025-03-03-09_05_07-bin.txt");
    setenv("TZ", "XYZ-1", 1);
    tzset();
    EXPECT_EQ(crash::StoredName(STORED_AT, false), "crash-2025-03-03-10_05_07.txt");
}

TEST_F(CrashReportTest, TwentyTwoStoredReportsLoseTheirThreeOldestBeforeThePairIsAdded) {
    std::vector<std::string> old;
    for (int i = 0; i < 22; i++) {
        old.push_back(crash::StoredName(STORED_AT - 86400 * (30 - i), i % 2));
        kolt_test::WriteFile(file(old.back()), "old");
    }
    int fd = open(file(crash::RAW_NAME).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    crash::WriteRawReport(fd, SIGBUS, nullptr, nullptr);
    close(fd);
    ASSERT_TRUE(crash::HandlePending(dir.path(), STORED_AT, log));
    std::sort(old.begin(), old.end());
    for (size_t i = 0; i < old.size(); i++) EXPECT_EQ(fs::exists(file(old[i])), i >= 3) << old[i];
    size_t reports = 0;
    for (const std::string& name : kolt_test::FolderEntries(dir.path())) reports += name.rfind("crash", 0) == 0;
    EXPECT_EQ(reports, 21u);
}

TEST_F(CrashReportTest, ARawReportCutShortOrForeignStaysPending) {
    for (const std::string& raw : {std::string("something else\n"), std::string("tabulo-crash 1\nsignal 11\n")}) {
        kolt_test::WriteFile(file(crash::RAW_NAME), raw);
        EXPECT_FALSE(crash::HandlePending(dir.path(), STORED_AT, log));
        EXPECT_TRUE(fs::exists(file(crash::RAW_NAME)));
    }
    EXPECT_FALSE(fs::exists(file(crash::StoredName(STORED_AT, false))));
}

TEST_F(CrashReportTest, ACrashRightAfterARestartIsNotRestartedAgain) {
    PeerProcess helper({CRASH_HELPER, dir.path(), "segv", "restart"});
    helper.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
    // The restarted program waits for the first to end, crashes likewise, and is refused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kolt_test::kWaitLimitMs);
    std::string events;
    while ((events = kolt_test::ReadFile(file("events.txt"))).find("not restarted\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(events, "started\nrestarted\nstarted\nnot restarted\n");
}

} // namespace crash_report_test
