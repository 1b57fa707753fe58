// The service program itself, started as a child process under a temporary root.

#include "tests/sdk/orchestrator/settings_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/sdk/orchestrator/service_process.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using service_test::ServiceProcess;
using settings_test::ReadFile;
using settings_test::TempRoot;
using settings_test::WriteFile;

class KoltsdkProgramTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        root.makeDataFolder();
        // Debug lines show the start-up; the store completes the file with the defaults.
        WriteFile(root.dataFile("config.dat"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                               "    <LogLevel>Debug</LogLevel>\n</PaVikSFSDK>\n");
        ::setenv("KOLT_SIMULATED_HEADSETS", "broken;hs-1,Evolve 75,0x1395,0x0001;hs-x,No ids,,", 1);
    }
    void TearDown() override { ::unsetenv("KOLT_SIMULATED_HEADSETS"); }

    TempRoot root;
};

TEST_P(KoltsdkProgramTest, StartsReportsTheHeadsetAndEndsOnSignal) {
    const int signal = GetParam();
    ServiceProcess service({"--ignored", "arguments"});
    ASSERT_GT(service.pid(), 0);
    // Signalled once started: a signal during the start-up waits only a moment for it (see HungStartUpTest).
    ASSERT_TRUE(service.WaitForOutput(
        {"KOLT SDK Version: 12.4.0.5478", "UI Listener started", "Notify available hs list to UI: 1\n"}))
        << service.output();

    ASSERT_EQ(::kill(service.pid(), signal), 0);
    int status = service.WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << service.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << service.output();
    // Nothing of the service is left running.
    EXPECT_EQ(::kill(-service.pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // It shut down in order, and the log was the last to go.
    const std::string& output = service.output();
    size_t platform = output.find("Reset Platform interface handler");
    size_t logManager = output.find("Reset Log Manager");
    ASSERT_NE(platform, std::string::npos) << output;
    ASSERT_NE(logManager, std::string::npos) << output;
    EXPECT_LT(platform, logManager);
    EXPECT_EQ(output.find('\n', logManager), output.size() - 1) << output;

    // Its files are under the root.
    for (const char* name : {"config.dat", "SoftphoneInfo.dat", "BLConfig.json", "AMLog.log"}) {
        EXPECT_TRUE(std::filesystem::exists(root.dataFile(name))) << name;
    }
    std::string settings = ReadFile(root.dataFile("config.dat"));
    EXPECT_NE(settings.find("<LogLevel>Debug</LogLevel>"), std::string::npos) << settings;
    EXPECT_NE(settings.find("<PortNumber>8001</PortNumber>"), std::string::npos) << settings;
    std::string log = ReadFile(root.dataFile("AMLog.log"));
    EXPECT_NE(log.find("KOLT SDK Version: 12.4.0.5478"), std::string::npos);
    EXPECT_NE(log.find("Reset Log Manager"), std::string::npos);
}

// The UI websocket's port held by another program: the service says so and keeps running.
TEST_F(KoltsdkProgramTest, StaysUpWhenTheUIPortIsTaken) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(41090);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    ServiceProcess service({});
    ASSERT_GT(service.pid(), 0);
    ASSERT_TRUE(service.WaitForOutput({"websocket Exception: Address already in use",
                                       "UI Listener start Error: ", "Notify available hs list to UI: 1\n"}))
        << service.output();
    EXPECT_EQ(::kill(service.pid(), 0), 0);
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    int status = service.WaitForExit();
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << service.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << service.output();
}

INSTANTIATE_TEST_SUITE_P(EndSignals, KoltsdkProgramTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

} // namespace
