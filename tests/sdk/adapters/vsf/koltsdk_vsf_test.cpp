// The service program with VSF clients: the VSF client peer connects to KOLTSDK's loopback port, the
// simulator's control socket plays the headset. In a network namespace of its own when one can be had,
// so other runs on the machine keep off the ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/adapters/vsf/vsf_peer.h"
#include "tests/support/loopback.h"
#include "tests/support/netns.h"
#include "tests/support/peer_process.h"
#include "tests/support/process_tag.h"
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
    // runAs: a command that runs the program, such as setpriv with another user; none: this user.
    explicit Service(const std::string& program, const std::vector<std::string>& runAs = {})
        : m_process(Command(program, runAs)) {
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
    static std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& runAs) {
        std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
        command.insert(command.end(), runAs.begin(), runAs.end());
        command.push_back(program);
        return command;
    }

    kolt_test::PeerProcess m_process;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::thread m_reader;
};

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

    void Start(int port, const std::string& program = KOLTSDK_PROGRAM, const std::vector<std::string>& runAs = {}) {
        std::ofstream(dataFolder + "/config.dat") << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                                                  << "    <PortNumber>" << port << "</PortNumber>\n"
                                                  << "    <LogLevel>Debug</LogLevel>\n</PaVikSFSDK>\n";
        service = std::make_unique<Service>(program, runAs);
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
    const int port = kolt_test::FreePort();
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
    const int port = kolt_test::FreePort();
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
    const int port = kolt_test::FreePort();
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

// Threads (tasks) that run under the real user id uid, in every process.
int TasksOf(uid_t uid) {
    int count = 0;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(process.path() / "task", error)) {
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("Uid:", 0) != 0) continue;
                std::istringstream fields(line.substr(4));
                uid_t real = 0;
                if (fields >> real && real == uid) ++count;
                break;
            }
        }
    }
    return count;
}

TEST_F(KoltsdkVsfTest, AConnectionWithoutAThreadIsRefusedAndTheOthersAreServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service as a user of its own";
    // A user of this test alone: the thread limit counts every task of the user (also those of a run
    // beside this one, whose process ids may be the same in a PID namespace of its own).
    const uid_t user = 70000 + static_cast<uid_t>(std::hash<std::string>{}(kolt_test::ProcessTag()) % 20000);
    const std::string id = std::to_string(user);
    const std::vector<std::string> asUser{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    const int port = kolt_test::FreePort();
    std::ofstream(dataFolder + "/config.dat") << ""; // made now, so that it is chowned with the rest
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
        ASSERT_EQ(::chown(entry.path().c_str(), user, user), 0) << entry.path();
    ASSERT_EQ(::chown(root.path().c_str(), user, user), 0);
    Start(port, KOLTSDK_PROGRAM, asUser);

    VsfPeer served(port, {"--name", kSoftphone}, asUser);
    ASSERT_TRUE(served.Connected());
    Expect(served, "EvtSocketConnected");
    Expect(served, "AckEstablishConnection");
    Expect(served, "AckSFLoggedIn");
    Expect(served, "EvtHeadsetConnected"); // the login's pause is over: its timer thread has ended

    kolt_test::PeerProcess flood({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                  "/usr/bin/python3", VSF_FLOOD_SCRIPT, "--port", std::to_string(port), "--count",
                                  "300"});
    ASSERT_EQ(flood.ReadLine(30000), "{\"ready\": true}");
    // From now on the service may start two more threads. Set by the user itself: this test may lack the
    // capability to change another user's limits, and the soft limit alone can be raised again.
    const auto setLimit = [&](const std::string& limit) {
        const std::string command = "/usr/bin/setpriv --reuid=" + id + " --regid=" + id +
                                    " --clear-groups /usr/bin/prlimit --pid " + std::to_string(service->Pid()) +
                                    " --nproc=" + limit + ":";
        return std::system(command.c_str());
    };
    ASSERT_EQ(setLimit(std::to_string(TasksOf(user) + 2)), 0);
    flood.Write("go\n");
    const std::string tally = flood.ReadLine(60000);
    EXPECT_NE(tally.find("\"refused\": "), std::string::npos) << tally;
    EXPECT_EQ(tally.find("\"refused\": 0,"), std::string::npos) << tally;
    EXPECT_NE(tally.find("\"silent\": 0}"), std::string::npos) << tally;
    EXPECT_FALSE(service->WaitFor("No receive thread").empty());
    EXPECT_FALSE(service->WaitFor("Connection refused: no receive thread could be started").empty());

    // The service still runs and serves the softphone it had.
    served.SendRequest("ReqSystemInformation", {{"ReqID", "30"}});
    auto answer = served.Next();
    while (answer && answer->name != "AckSystemInformation") answer = served.Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Part("ReqID"), "30");
    EXPECT_EQ(::kill(service->Pid(), 0), 0);
    EXPECT_FALSE(service->Has("terminate called"));

    // Once the flood has gone and threads can be had again, a new softphone is served.
    flood.Write("close\n");
    EXPECT_NE(flood.ReadLine(30000).find("closed"), std::string::npos);
    rlimit inherited{};
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &inherited), 0);
    ASSERT_EQ(setLimit(inherited.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(inherited.rlim_cur)), 0);
    VsfPeer later(port, {"--name", "later"}, asUser);
    ASSERT_TRUE(later.Connected());
    Expect(later, "EvtSocketConnected");
    Expect(later, "AckEstablishConnection");
    Expect(later, "AckSFLoggedIn");
}

} // namespace
