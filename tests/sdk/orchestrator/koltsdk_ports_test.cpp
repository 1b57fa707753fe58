// The service program with its fixed ports held by another program: each held port is logged and left
// without its server, the others serve, and the service still stops in order.

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kolt_test::Connects;
using service_test::ServiceProcess;
using settings_test::TempRoot;
using settings_test::WriteFile;

// Each fixed port of the service with the line that says it was found taken.
struct FixedPort {
    int port;
    std::string takenLine;
};

const std::vector<FixedPort>& FixedPorts() {
    static const std::vector<FixedPort> ports = {
        {41081, "HTTP port 41081 not served"},
        {41082, "HTTPS port 41082 not served"},
        {41083, "(port 41083)"},
        {41084, "(port 41084)"},
        {41085, "HTTP port 41085 not served"},
        {41086, "HTTPS port 41086 not served"},
        {41087, "(port 41087)"},
        {41088, "(port 41088)"},
        {41090, "UI Listener start Error: "},
        // The VSF listener moves to a port the system chooses.
        {8001, "TCP Port Modified to :"},
    };
    return ports;
}

// A port of 127.0.0.1 listening, as another program would hold it.
class HeldPort {
public:
    explicit HeldPort(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
               ::listen(m_fd, 1) == 0;
    }
    ~HeldPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool held = false;

private:
    int m_fd;
};

// Whether the port accepts a connection within the limit; the service opens its listeners one after
// the other while it starts.
bool ConnectsWithin(int port, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Connects(port)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class KoltsdkPortsTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        root.makeDataFolder();
        WriteFile(root.dataFile("config.dat"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                               "    <LogLevel>Debug</LogLevel>\n</PaVikSFSDK>\n");
    }

    TempRoot root;
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
};

// Every other fixed port held (half of them in each run), so each port is once held and once served.
TEST_P(KoltsdkPortsTest, HeldPortsAreLoggedTheOthersServeAndTheServiceStopsInOrder) {
    std::vector<std::unique_ptr<HeldPort>> held;
    std::vector<std::string> takenLines = {"Notify available hs list to UI: 1\n"};
    std::vector<int> served;
    for (size_t i = 0; i < FixedPorts().size(); ++i) {
        const FixedPort& fixed = FixedPorts()[i];
        if (static_cast<int>(i % 2) == GetParam()) {
            held.push_back(std::make_unique<HeldPort>(fixed.port));
            ASSERT_TRUE(held.back()->held) << fixed.port;
            takenLines.push_back(fixed.takenLine);
        } else {
            served.push_back(fixed.port);
        }
    }

    ServiceProcess service({});
    ASSERT_GT(service.pid(), 0);
    ASSERT_TRUE(service.WaitForOutput(takenLines, 60s)) << service.output();
    for (int port : served) EXPECT_TRUE(ConnectsWithin(port)) << port << "\n" << service.output();
    EXPECT_EQ(::kill(service.pid(), 0), 0) << service.output();

    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    int status = service.WaitForExit(60s);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << service.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << service.output();
    EXPECT_EQ(service.output().find("terminate called"), std::string::npos) << service.output();
}

INSTANTIATE_TEST_SUITE_P(Halves, KoltsdkPortsTest, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param == 0 ? "Even" : "Odd"); });

} // namespace
