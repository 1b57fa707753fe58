// The service program as one instance per root, and the signals it meets.

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kolt_test::Connects;
using service_test::ServiceProcess;
using settings_test::ReadFile;
using settings_test::TempRoot;
using settings_test::WriteFile;

const char* const kSegmentFile = "/dev/shm/KOLTSDKSharedMemIPC";
const std::vector<std::string> kStarted = {"UI Listener started", "Notify available hs list to UI: 1\n"};

// The identity of a file: another file, or the same one written anew, differs.
struct FileMark {
    ino_t inode = 0;
    timespec changed{};
    bool operator==(const FileMark& other) const {
        return inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

bool Mark(const std::string& path, FileMark& mark) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    mark = {st.st_ino, st.st_ctim};
    return true;
}

// Waits until the file exists; the service makes it while it starts.
bool ExistsWithin(const std::string& path, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    FileMark ignored;
    while (!Mark(path, ignored)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class KoltsdkInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDataFolder();
        WriteFile(root.dataFile("config.dat"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                               "    <LogLevel>Debug</LogLevel>\n</PaVikSFSDK>\n");
    }

    // Ends the service with SIGTERM and expects the orderly end: status 0, the log the last to go.
    static void ExpectOrderlyEnd(ServiceProcess& service, int signal = SIGTERM) {
        ASSERT_EQ(::kill(service.pid(), signal), 0);
        int status = service.WaitForExit(60s);
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << service.output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << service.output();
        const std::string& output = service.output();
        size_t logManager = output.find("Reset Log Manager");
        ASSERT_NE(logManager, std::string::npos) << output;
        EXPECT_EQ(output.find('\n', logManager), output.size() - 1) << output;
    }

    TempRoot root;
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
};

// A second service on the same root says that one runs and ends non-zero, touching nothing of the
// first; once the first is killed, its lock holds up no start.
TEST_F(KoltsdkInstanceTest, ASecondServiceOnTheRootEndsAndLeavesTheFirstAlone) {
    auto first = std::make_unique<ServiceProcess>(std::vector<std::string>{});
    ASSERT_TRUE(first->WaitForOutput(kStarted, 60s)) << first->output();
    ASSERT_TRUE(ExistsWithin(kSegmentFile)) << first->output();
    FileMark segment;
    ASSERT_TRUE(Mark(kSegmentFile, segment));
    const std::string settings = ReadFile(root.dataFile("config.dat"));

    {
        ServiceProcess second({});
        int status = second.WaitForExit(60s);
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << second.output();
        EXPECT_NE(WEXITSTATUS(status), 0) << second.output();
        EXPECT_NE(second.output().find("another KOLTSDK runs on"), std::string::npos) << second.output();
    }

    FileMark after;
    ASSERT_TRUE(Mark(kSegmentFile, after));
    EXPECT_TRUE(after == segment) << "the segment was made anew";
    EXPECT_EQ(ReadFile(root.dataFile("config.dat")), settings);
    for (int port : {41081, 41082, 41083, 41084, 41085, 41086, 41087, 41088, 41090})
        EXPECT_TRUE(Connects(port)) << port;
    EXPECT_EQ(::kill(first->pid(), 0), 0);
    ExpectOrderlyEnd(*first);

    // A killed service leaves its lock file behind, but no lock.
    first = std::make_unique<ServiceProcess>(std::vector<std::string>{});
    ASSERT_TRUE(first->WaitForOutput(kStarted, 60s)) << first->output();
    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    first->WaitForExit(60s);
    ServiceProcess next({});
    ASSERT_TRUE(next.WaitForOutput(kStarted, 60s)) << next.output();
    ExpectOrderlyEnd(next);
}

// SIGHUP stops the service in order, as SIGTERM does.
TEST_F(KoltsdkInstanceTest, HangUpStopsInOrder) {
    ServiceProcess service({});
    ASSERT_TRUE(service.WaitForOutput(kStarted, 60s)) << service.output();
    ExpectOrderlyEnd(service, SIGHUP);
}

// Signals the service has no use for are ignored: SIGTERM sent after them finds it running and ends it
// in order (by their default action they would end it first).
TEST_F(KoltsdkInstanceTest, UnusedSignalsAreIgnored) {
    ServiceProcess service({});
    ASSERT_TRUE(service.WaitForOutput(kStarted, 60s)) << service.output();
    for (int signal : {SIGUSR1, SIGUSR2, SIGALRM}) ASSERT_EQ(::kill(service.pid(), signal), 0);
    ExpectOrderlyEnd(service);
}

} // namespace
