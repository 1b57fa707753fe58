// The trace files of the desktop program: this process's standard error captured and collected
// into the data folder, rotation, deletion, the way back to the earlier standard error, and this
// process's lines read from journal files that systemd-journal-remote made.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "client/core/version.h"
#include "client/shell/trace/trace_files.h"
#include "client/shell/trace/trace_task.h"
#include "tests/support/files.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace trace_files_test {

namespace fs = std::filesystem;

const std::string HEADER = std::string("\n--------- version ") + CLIENT_BUILD + "\n";

void Put(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(STDERR_FILENO, text.data() + at, text.size() - at);
        ASSERT_GT(n, 0);
        at += size_t(n);
    }
}

ino_t StderrInode() {
    struct stat st {};
    fstat(STDERR_FILENO, &st);
    return st.st_ino;
}

// Standard error goes to a file of the test during each test, so the earlier standard error can be
// read back; the capture is stopped and the old one restored afterwards.
class TraceFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        original = dup(STDERR_FILENO);
        int fd = open(earlier().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
        fs::create_directories(folder());
        ios_log_set_folder(folder());
    }
    void TearDown() override {
        ios_log_capture_stop();
        dup2(original, STDERR_FILENO);
        close(original);
    }
    std::string earlier() const { return dir.path() + "/stderr.txt"; }
    std::string folder() const { return dir.path() + "/data"; }
    std::string file(const std::string& name) const { return folder() + "/" + name; }
    std::string Trace() const { return kolt_test::ReadFile(file("trace.txt")); }

    kolt_test::TempRoot dir;
    int original = -1;
};

TEST_F(TraceFilesTest, TwoStartsMakeOnePipeAndAnEmptyCollectionWritesTheHeaderOnly) {
    const ino_t before = StderrInode();
    ios_log_capture_start();
    const ino_t pipe = StderrInode();
    EXPECT_NE(pipe, before);
    ios_log_capture_start();
    EXPECT_EQ(StderrInode(), pipe);
    EXPECT_TRUE(ios_log_capture_on());
    ios_log_collect();
    EXPECT_EQ(Trace(), HEADER);
    struct stat st {};
    ASSERT_EQ(stat(file("trace.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFilesTest, CapturedTextReachesTheTraceAndTheEarlierStandardError) {
    ios_log_capture_start();
    Put("first line\n");
    ios_log_collect();
    Put("second line\n");
    ios_log_collect();
    EXPECT_EQ(Trace(), HEADER + "first line\nsecond line\n");
    EXPECT_EQ(kolt_test::ReadFile(earlier()), "first line\nsecond line\n");
    // Stopping gives the earlier standard error back and closes the trace with a line end.
    ios_log_capture_stop();
    Put("after\n");
    EXPECT_EQ(kolt_test::ReadFile(earlier()), "first line\nsecond line\nafter\n");
    EXPECT_EQ(Trace(), HEADER + "first line\nsecond line\n\n");
}

TEST_F(TraceFilesTest, TheCaptureHoldsABurstOfAMebibyte) {
    ios_log_capture_start();
    EXPECT_GE(fcntl(STDERR_FILENO, F_GETPIPE_SZ), 1 << 20);
    const std::string burst(900000, 'x');
    Put(burst);
    ios_log_collect();
    EXPECT_EQ(Trace(), HEADER + burst);
}

// Fills "trace.txt" to size bytes (header included) through the capture.
void FillTo(size_t size) {
    size_t left = size - HEADER.size();
    while (left > 0) {
        const size_t n = std::min<size_t>(left, 65536);
        Put(std::string(n, 'y'));
        ios_log_collect();
        left -= n;
    }
}

TEST_F(TraceFilesTest, RotationComesAtAMillionBytesAndKeepsFourOldFiles) {
    ios_log_capture_start();
    FillTo(999999);
    EXPECT_FALSE(fs::exists(file("trace0.txt")));
    EXPECT_EQ(fs::file_size(file("trace.txt")), 999999u);
    Put("z");
    ios_log_collect();
    EXPECT_TRUE(fs::exists(file("trace0.txt")));
    EXPECT_EQ(fs::file_size(file("trace0.txt")), 1000000u);
    EXPECT_FALSE(fs::exists(file("trace.txt")));
    for (int i = 0; i < 4; i++) FillTo(1000000);
    ios_log_collect();
    EXPECT_EQ(Trace(), HEADER);
    int files = 0;
    for (const auto& e : fs::directory_iterator(folder())) {
        files++;
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "trace.txt" || name == "trace0.txt" || name == "trace1.txt" || name == "trace2.txt" ||
                    name == "trace3.txt")
            << name;
    }
    EXPECT_EQ(files, 5);
}

TEST_F(TraceFilesTest, DeletingWhileCapturingStartsAFreshTrace) {
    ios_log_capture_start();
    Put("old\n");
    ios_log_collect();
    kolt_test::WriteFile(file("trace2.txt"), "older");
    ios_log_delete();
    EXPECT_FALSE(fs::exists(file("trace.txt")));
    EXPECT_FALSE(fs::exists(file("trace2.txt")));
    Put("new\n");
    ios_log_collect();
    EXPECT_EQ(Trace(), HEADER + "new\n");
}

TEST_F(TraceFilesTest, TheCrashPathDrainsThePipeWithoutALock) {
    ios_log_capture_start();
    Put("before the crash\n");
    ios_log_crash_collect();
    EXPECT_EQ(Trace(), HEADER + "before the crash\n");
}

// Waits (a minute at most) until done holds.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST_F(TraceFilesTest, TheSaveLogPassesCollectWhileTracingIsOnAndStopTheCaptureAfter) {
    TraceTask task;
    task.SetTracing(true);
    ASSERT_TRUE(Eventually([] { return ios_log_capture_on(); }));
    Put("while tracing\n");
    EXPECT_TRUE(Eventually([this] { return Trace().find("while tracing\n") != std::string::npos; })) << Trace();
    // A clear-logs request: the next pass starts the files afresh.
    task.ClearLogs();
    ASSERT_TRUE(Eventually([this] { return Trace().find("while tracing") == std::string::npos; }));
    Put("after clearing\n");
    EXPECT_TRUE(Eventually([this] { return Trace() == HEADER + "after clearing\n"; })) << Trace();
    task.SetTracing(false);
    EXPECT_TRUE(Eventually([] { return !ios_log_capture_on(); }));
    Put("not traced\n");
    EXPECT_EQ(Trace(), HEADER + "after clearing\n\n");
    task.Stop();
}

// A clear-logs request while tracing is off deletes nothing, however often it comes; the next
// switch-on deletes the files before its capture starts.
TEST_F(TraceFilesTest, ClearingWhileTracingIsOffWaitsForTheNextSwitchOn) {
    kolt_test::WriteFile(file("trace.txt"), "old");
    kolt_test::WriteFile(file("trace2.txt"), "older");
    TraceTask task;
    task.ClearLogs(); // no pass has run yet
    EXPECT_EQ(Trace(), "old");
    EXPECT_TRUE(fs::exists(file("trace2.txt")));
    task.SetTracing(true);
    ASSERT_TRUE(Eventually([] { return ios_log_capture_on(); }));
    Put("fresh\n");
    EXPECT_TRUE(Eventually([this] { return Trace() == HEADER + "fresh\n"; })) << Trace();
    EXPECT_FALSE(fs::exists(file("trace2.txt")));

    // Off again: the last pass has stopped the capture, the passes wait.
    task.SetTracing(false);
    ASSERT_TRUE(Eventually([] { return !ios_log_capture_on(); }));
    kolt_test::WriteFile(file("trace2.txt"), "older");
    const std::string kept = Trace();
    task.ClearLogs();
    task.ClearLogs();
    task.SetTracing(false);
    EXPECT_EQ(Trace(), kept);
    EXPECT_TRUE(fs::exists(file("trace2.txt")));

    task.SetTracing(true);
    ASSERT_TRUE(Eventually([] { return ios_log_capture_on(); }));
    Put("second\n");
    EXPECT_TRUE(Eventually([this] { return Trace() == HEADER + "second\n"; })) << Trace();
    EXPECT_FALSE(fs::exists(file("trace2.txt")));
    task.SetTracing(false);
    ASSERT_TRUE(Eventually([] { return !ios_log_capture_on(); }));
    // What came before the clear is gone for good; one clear is one deletion.
    EXPECT_EQ(Trace().find("fresh"), std::string::npos);
    EXPECT_NE(Trace().find("second\n"), std::string::npos);
    task.Stop();
}

// Journal files of two processes (4242 and 777) written by systemd-journal-remote from export text.
std::string MakeJournal(const std::string& folder, const std::vector<std::pair<int, std::string>>& lines,
                        uint64_t firstUs) {
    std::string text;
    uint64_t t = firstUs;
    for (const auto& [pid, line] : lines) {
        text += "__REALTIME_TIMESTAMP=" + std::to_string(t) + "\n__MONOTONIC_TIMESTAMP=" + std::to_string(t) +
                "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n_PID=" + std::to_string(pid) + "\nMESSAGE=" + line +
                "\n\n";
        t += 1250;
    }
    fs::create_directories(folder);
    kolt_test::WriteFile(folder + "/export.txt", text);
    PeerProcess remote({"/lib/systemd/systemd-journal-remote", "--output=" + folder + "/remote.journal",
                        "--split-mode=none", folder + "/export.txt"});
    EXPECT_EQ(remote.Wait(std::chrono::minutes(1)), 0);
    fs::remove(folder + "/export.txt");
    return folder;
}

TEST_F(TraceFilesTest, WithoutCaptureTheProcessLinesComeFromTheJournal) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 2025-03-03 09:05:07.250 UTC
    const uint64_t start = 1740992707250000ull;
    ios_log_set_journal(MakeJournal(dir.path() + "/j1", {{4242, "one"}, {777, "other"}, {4242, "two"}}, start), 4242);
    ios_log_collect();
    EXPECT_EQ(Trace(), std::string("\n--------- version ") + CLIENT_BUILD + "\n03-03 09:05:07.250 one" +
                           "\n03-03 09:05:07.252 two");
    // A collection with nothing new writes nothing.
    ios_log_collect();
    EXPECT_EQ(Trace().size(), HEADER.size() - 1 + 2 * 23);
    // Journal files that no longer hold the last line read: the gap is named before what follows.
    ios_log_set_journal(MakeJournal(dir.path() + "/j2", {{4242, "three"}, {4242, "four"}}, start + 10000000), 4242);
    ios_log_collect();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("\n--------- missing sequence 4-1\n\n03-03 09:05:17.250 three\n03-03 09:05:17.251 four"),
              std::string::npos)
        << trace;
    ios_log_set_journal("", 0);
}

} // namespace trace_files_test
