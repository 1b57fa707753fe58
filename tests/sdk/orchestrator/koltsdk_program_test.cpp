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

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using settings_test::ReadFile;
using settings_test::TempRoot;
using settings_test::WriteFile;

// KOLTSDK with its standard error on a pipe, in a process group of its own.
class ServiceProcess {
public:
    explicit ServiceProcess(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_output = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);

        std::vector<std::string> texts = {KOLTSDK_PROGRAM};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, KOLTSDK_PROGRAM, &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(fds[1]);
    }
    ~ServiceProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) ::close(m_output);
    }

    pid_t pid() const { return m_pid; }
    const std::string& output() const { return m_text; }

    // Reads the output until it holds every one of texts; false on end of output or time-out.
    bool WaitForOutput(const std::vector<std::string>& texts, std::chrono::milliseconds timeout = 30s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            bool all = true;
            for (const auto& text : texts) all = all && m_text.find(text) != std::string::npos;
            if (all) return true;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
    }
    // Reads to the end of the output and reaps the process; its wait status, or -1 on time-out.
    int WaitForExit(std::chrono::milliseconds timeout = 30s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            if (!ReadSome(static_cast<int>(left.count()))) break;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_reaped = true;
        return status;
    }

private:
    // False at end of output or when nothing came in time.
    bool ReadSome(int timeoutMs) {
        pollfd fd{m_output, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(m_output, buffer, sizeof(buffer));
        if (n <= 0) return false;
        m_text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_output = -1;
    bool m_reaped = false;
    std::string m_text;
};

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
    ASSERT_TRUE(service.WaitForOutput(
        {"KOLT SDK Version: 12.4.0.5478", "Start UI Listener", "Notify available hs list to UI: 1\n"}))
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
