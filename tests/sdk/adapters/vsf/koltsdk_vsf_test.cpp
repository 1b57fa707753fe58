// The service program with VSF clients: the VSF client peer connects to KOLTSDK's loopback port, the
// simulator's control socket plays the headset. In a network namespace of its own when one can be had,
// so other runs on the machine keep off the ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/adapters/vsf/vsf_peer.h"
#include "tests/support/netns.h"
#include "tests/support/peer_process.h"
#include "tests/support/sim_control.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using vsf_test::VsfDocument;
using vsf_test::VsfPeer;
using Rows = std::vector<std::vector<std::string>>;

const std::string kSoftphone = "quorvalinde SoftwarePhone";

// KOLTSDK with its output (standard error included) read into lines as it comes, so that the program
// never blocks on a full pipe.
class Service {
public:
    explicit Service(const std::string& program) : m_process({"/bin/sh", "-c", "exec \"$0\" 2>&1", program}) {
        m_reader = std::thread([this] {
            std::string line;
            while (!m_stop) {
                if (!m_process.ReadLine(line, milliseconds(100))) {
                    if (m_ended) return;
                    std::this_thread::sleep_for(milliseconds(10)); // at the end of the output poll returns at once
                    continue;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
                m_changed.notify_all();
            }
        });
    }
    ~Service() {
        m_stop = true;
        m_reader.join();
    }

    pid_t Pid() const { return m_process.Pid(); }
    // The first line that holds text, once one came within timeout; empty otherwise.
    std::string WaitFor(const std::string& text, milliseconds timeout = milliseconds(30000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::string found;
        m_changed.wait_for(lock, timeout, [&] {
            for (const auto& line : m_lines)
                if (line.find(text) != std::string::npos) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }
    bool Has(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    int Wait() {
        int status = m_process.Wait(milliseconds(30000));
        m_ended = true;
        return status;
    }

private:
    kolt_test::PeerProcess m_process;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::thread m_reader;
};

// A port on 127.0.0.1 that nothing listens on now.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

VsfDocument Expect(VsfPeer& peer, const std::string& name) {
    auto document = peer.Next();
    EXPECT_TRUE(document) << "no " << name;
    if (!document) return {};
    EXPECT_EQ(document->name, name) << document->text;
    return *document;
}

class KoltsdkVsfTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns.Ok()) std::cerr << "on the machine's loopback: " << netns.Why() << "\n";
        std::filesystem::create_directories(dataFolder);
    }

    void Start(int port, const std::string& program = KOLTSDK_PROGRAM) {
        std::ofstream(dataFolder + "/config.dat") << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                                  << "    <PortNumber>" << port << "</PortNumber>\n"
                                                  << "    <LogLevel>Debug</LogLevel>\n</PaVikSFSDK>\n";
        service = std::make_unique<Service>(program);
        ASSERT_GT(service->Pid(), 0);
        ASSERT_FALSE(service->WaitFor("Simulator control socket serving " + socketPath).empty());
        ASSERT_FALSE(service->WaitFor("UI Listener started").empty());
    }

    Rows List(kolt_test::SimControl& control, const std::string& command) {
        EXPECT_EQ(control.Send("idle"), "ok");
        auto rows = kolt_test::SimControl::Rows(control.Send(command));
        EXPECT_TRUE(rows) << command;
        return rows.value_or(Rows{});
    }

    NetNs netns;
    kolt_test::TempRoot root;
    const std::string dataFolder = root.path() + "/Library/Application Support/KOLT/KOLTSDK";
    const std::string socketPath = root.path() + "/simulator.sock";
    kolt_test::ScopedEnv control{"KOLT_SIMULATOR_CONTROL", socketPath};
    kolt_test::ScopedEnv headsets{"KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001"};
    std::unique_ptr<Service> service;
};

TEST_F(KoltsdkVsfTest, ClientsLogInAndSeeTheEndOfTheService) {
    const int port = FreePort();
    Start(port);
    kolt_test::SimControl control(socketPath);
    ASSERT_TRUE(control.Connected());

    VsfPeer peer(port, {"--name", kSoftphone});
    ASSERT_TRUE(peer.Connected());
    EXPECT_EQ(Expect(peer, "EvtSocketConnected").Part("ReturnCode"), "0");
    auto established = Expect(peer, "AckEstablishConnection");
    EXPECT_EQ(established.Part("ReqID"), "1");
    EXPECT_EQ(established.Part("SFID"), "0");
    EXPECT_EQ(Expect(peer, "AckSFLoggedIn").Part("ReqID"), "2");
    const auto acknowledged = Clock::now();
    EXPECT_EQ(Expect(peer, "EvtHeadsetConnected").Part("HeadsetPath"), "Evolve 75");
    EXPECT_GE(Clock::now() - acknowledged, milliseconds(1400)); // the login's pause, less the peer's reading
    EXPECT_EQ(List(control, "recorded SendLoginEvent"), (Rows{{kSoftphone, "SendLoginEvent"}}));

    VsfPeer second(port, {"--name", "second"});
    ASSERT_TRUE(second.Connected());
    Expect(second, "EvtSocketConnected");
    Expect(second, "AckEstablishConnection");
    Expect(second, "AckSFLoggedIn");

    ASSERT_EQ(::kill(service->Pid(), SIGTERM), 0);
    EXPECT_TRUE(peer.WaitEnd());
    EXPECT_TRUE(second.WaitEnd());
    int status = service->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(service->Has("terminate called"));
}

TEST_F(KoltsdkVsfTest, ATakenPortMovesTheListenerWhereClientsReachIt) {
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Start(ntohs(address.sin_port));

    const std::string prefix = "TCP Port Modified to :";
    std::string line = service->WaitFor(prefix);
    ASSERT_FALSE(line.empty());
    const int moved = std::stoi(line.substr(line.find(prefix) + prefix.size()));
    EXPECT_NE(moved, ntohs(address.sin_port));
    VsfPeer peer(moved, {"--no-answers"});
    ASSERT_TRUE(peer.Connected());
    Expect(peer, "EvtSocketConnected");
    ::close(taken);
}

TEST_F(KoltsdkVsfTest, SystemInformationComesFromTheApplicationBundle) {
    // The program in a bundle of its own, with the bundle's description beside its folder.
    const std::string contents = root.path() + "/KOLTSDK.app/Contents";
    std::filesystem::create_directories(contents + "/MacOS");
    std::filesystem::copy_file(KOLTSDK_PROGRAM, contents + "/MacOS/KOLTSDK");
    std::ofstream(contents + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleExecutable</key>\n  <string>KOLTSDK</string>\n"
           "  <key>CFBundleVersion</key>\n  <string>12.4.0.5478</string>\n</dict>\n</plist>\n";
    const int port = FreePort();
    Start(port, contents + "/MacOS/KOLTSDK");
    VsfPeer peer(port, {"--name", kSoftphone});
    ASSERT_TRUE(peer.Connected());
    Expect(peer, "EvtSocketConnected");
    Expect(peer, "AckEstablishConnection");
    Expect(peer, "AckSFLoggedIn");
    peer.SendRequest("ReqSystemInformation", {{"ReqID", "30"}});
    auto answer = peer.Next();
    while (answer && answer->name != "AckSystemInformation") answer = peer.Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Part("ReqID"), "30");
    EXPECT_EQ(answer->Part("ReturnCode"), "0");
    EXPECT_EQ(answer->Part("ProductName"), "KOLTSDK");
    EXPECT_EQ(answer->Part("ProductVersion"), "12.4.0.5478");
    EXPECT_FALSE(answer->Has("FileVersion"));
}

TEST_F(KoltsdkVsfTest, APeerOfAnotherUserIsClosedUnanswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as another user";
    const int port = FreePort();
    Start(port);
    ASSERT_TRUE(service->WaitFor("TCP Port Modified to :", milliseconds(200)).empty());
    VsfPeer stranger(port, {"--no-answers"}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(stranger.Connected());
    EXPECT_FALSE(stranger.Next());
    EXPECT_TRUE(stranger.Ended());
    EXPECT_FALSE(service->WaitFor("Connection of another user refused").empty());

    VsfPeer own(port, {"--no-answers"});
    ASSERT_TRUE(own.Connected());
    Expect(own, "EvtSocketConnected");
}

} // namespace
