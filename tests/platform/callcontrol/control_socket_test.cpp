// The simulator's control socket: commands from a peer drive the devices of this process, only peers of
// its own user get in, and a stale socket is replaced while other files are left alone.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/callcontrol/control_socket.h"
#include "platform/callcontrol/simulator.h"
#include "platform/callcontrol/simulator_control.h"
#include "tests/support/process_tag.h"
#include "tests/support/sim_control.h"

namespace {

using namespace kolt::callcontrol::sdk;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt_test::SimControl;

// The library reads the variable once, when it is first used: set before any test runs.
const std::string kSocketPath = [] {
    std::string path = "/tmp/kolt-simctl-test-" + kolt_test::ProcessTag() + ".sock";
    ::setenv("KOLT_SIMULATOR_CONTROL", path.c_str(), 1);
    return path;
}();

class Calls : public ICallControlListener {
public:
    void LoginStatusChanged(LoginStatusValue) override {}
    void HeadsetAvailable(const DeviceInfo&) override {}
    void HeadsetRemoved(const DeviceInfo&) override {}
    void HeadsetConnected(const DeviceInfo&) override {}
    void HeadsetDisconnected(const DeviceInfo&) override {}
    void AcceptCall(const std::string& id) override { Add("Accept " + id); }
    void HoldCall(const std::string& id) override { Add("Hold " + id); }
    void ResumeCall(const std::string& id) override { Add("Resume " + id); }
    void EndCall(const std::string& id) override { Add("End " + id); }
    void RejectCall(const std::string& id) override { Add("Reject " + id); }
    void RequestMuteStatus() override {}
    void SetMuteStatus(bool muted) override { Add(muted ? "Mute on" : "Mute off"); }
    void OffHook(const std::string& id) override { Add("OffHook " + id); }
    void Redial(const std::string& id) override { Add("Redial " + id); }
    void ResponseSystemInformation(const std::string&, const std::string&) override {}

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class Logger : public ILogger {
public:
    void WriteLog(LogLevel, const std::string&) override {}
};

class ControlSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetDeviceSimulator().Reset(); // first use: the socket is served from here on
    }
    void TearDown() override {
        EXPECT_TRUE(GetDeviceSimulator().WaitUntilIdle());
        GetDeviceSimulator().Reset();
    }
};

TEST_F(ControlSocketTest, CommandsDriveTheDevicesAndReadTheRecord) {
    struct stat info {};
    ASSERT_EQ(::stat(kSocketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    SimControl control(kSocketPath);
    ASSERT_TRUE(control.Connected());
    EXPECT_EQ(control.Send("press Answer"), "error no headset or nothing to route the press to");
    EXPECT_EQ(control.Send("attach hs-1,Evolve 75,0x1395,1"), "ok");

    Calls calls;
    Logger logger;
    auto softphone = CreateCallControlInstance({"Phone", "Brand", ""}, calls, logger, false);
    softphone->GetSoftphoneEventHandler()->SendIncomingCallEvent("c1");
    EXPECT_EQ(control.Send("calls"), R"(ok [["Phone","c1","Ringing"]])");
    EXPECT_EQ(control.Send("press answer"), "ok"); // buttons in any letter case
    EXPECT_EQ(control.Send("idle"), "ok");
    EXPECT_EQ(calls.Events(), std::vector<std::string>{"Accept c1"});

    EXPECT_EQ(control.Send("recorded SendIncomingCallEvent"), R"(ok [["Phone","SendIncomingCallEvent","c1"]])");
    auto all = SimControl::Rows(control.Send("recorded"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->front(),
              (std::vector<std::string>{"Phone", "CreateCallControlInstance", "Phone", "Brand", "", "false"}));
    EXPECT_EQ(control.Send("recorded NoSuchOperation"), "ok []");

    EXPECT_EQ(control.Send("detach hs-1"), "ok");
    EXPECT_EQ(control.Send("detach hs-1"), "error no headset hs-1");
    EXPECT_EQ(control.Send("press End"), "error no headset or nothing to route the press to");
    softphone.reset();
}

TEST_F(ControlSocketTest, MalformedCommandsAreAnsweredWithTheirError) {
    SimControl control(kSocketPath);
    ASSERT_TRUE(control.Connected());
    const std::pair<const char*, const char*> cases[] = {
        {"", "error empty command"},
        {"fly", "error unknown command fly"},
        {"press Jump", "error unknown button Jump"},
        {"press", "error usage: press <button> [<headset instance id>]"},
        {"attach hs-1,Evolve,0x1395", "error usage: attach <instance id>,<name>,<vendor id>,<product id>"},
        {"attach ,Evolve,1,2", "error usage: attach <instance id>,<name>,<vendor id>,<product id>"},
        {"attach hs-1,Evolve,12abc,2", "error usage: attach <instance id>,<name>,<vendor id>,<product id>"},
        {"idle -5", "error usage: idle [<milliseconds>]"},
        {"calls now", "error usage: calls"},
    };
    for (const auto& [command, reply] : cases) EXPECT_EQ(control.Send(command), reply) << command;
    EXPECT_TRUE(GetDeviceSimulator().Calls().empty());
    EXPECT_EQ(control.Send("idle 0"), "ok"); // the connection lives on after errors
}

TEST_F(ControlSocketTest, OverlongLineIsRefusedAndTheConnectionClosed) {
    SimControl control(kSocketPath);
    ASSERT_TRUE(control.Connected());
    EXPECT_EQ(control.Send(std::string(5000, 'x')), "error line too long");
    EXPECT_EQ(control.Send("idle"), "");
    SimControl next(kSocketPath);
    EXPECT_EQ(next.Send("idle"), "ok");
}

TEST_F(ControlSocketTest, OtherStandInsAddVerbs) {
    kolt::callcontrol::simulator::RegisterControlVerb("echo", [](const std::string& arguments) {
        auto words = kolt::callcontrol::simulator::SplitWords(arguments);
        return kolt::callcontrol::simulator::ReplyOk(kolt::callcontrol::simulator::JsonRows({words, {"a\"b\\c\nd"}}));
    });
    SimControl control(kSocketPath);
    std::string reply = control.Send("echo  one two ");
    EXPECT_EQ(reply, R"(ok [["one","two"],["a\"b\\c\u000ad"]])");
    auto rows = SimControl::Rows(reply);
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[1][0], "a\"b\\c\nd");
    kolt::callcontrol::simulator::UnregisterControlVerb("echo");
    EXPECT_EQ(control.Send("echo"), "error unknown command echo");
}

// A peer running as another user is closed without an answer.
TEST_F(ControlSocketTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_EQ(::chmod(kSocketPath.c_str(), 0666), 0); // let it reach the socket, so the peer check decides
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, kSocketPath.c_str(), kSocketPath.size() + 1);
    const char command[] = "attach hs-9,Other,1,2\n";
    pid_t child = ::fork();
    if (child == 0) {
        // Only system calls after fork in a threaded process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(3);
        if (::send(fd, command, sizeof(command) - 1, MSG_NOSIGNAL) < 0) ::_exit(0); // closed already
        char reply[64];
        ::_exit(::recv(fd, reply, sizeof(reply), 0) <= 0 ? 0 : 1); // closed unanswered
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(kSocketPath.c_str(), 0600);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(GetDeviceSimulator().Calls().empty());
    SimControl mine(kSocketPath);
    EXPECT_EQ(mine.Send("detach hs-9"), "error no headset hs-9");
}

TEST(ControlSocketOpenTest, ReplacesOnlyAStaleSocket) {
    using kolt::callcontrol::internal::ControlSocket;
    const std::string path = "/tmp/kolt-simctl-open-" + kolt_test::ProcessTag() + ".sock";
    {
        auto first = ControlSocket::Open(path);
        ASSERT_TRUE(first);
        EXPECT_FALSE(ControlSocket::Open(path)); // served by a live one: left to it
        SimControl control(path);
        EXPECT_EQ(control.Send("idle 0"), "ok");
    }
    struct stat info {};
    EXPECT_NE(::lstat(path.c_str(), &info), 0) << "removed when serving ends";

    // A socket whose process is gone.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    {
        auto replacing = ControlSocket::Open(path);
        ASSERT_TRUE(replacing);
        SimControl control(path);
        EXPECT_EQ(control.Send("idle 0"), "ok");
    }

    std::ofstream(path) << "keep me";
    EXPECT_FALSE(ControlSocket::Open(path));
    std::ifstream kept(path);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    ::unlink(path.c_str());
    EXPECT_FALSE(ControlSocket::Open(std::string(200, 'p')));
}

} // namespace
