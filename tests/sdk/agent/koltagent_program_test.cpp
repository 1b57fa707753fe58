// KOLTAgent as installed under a temporary service root, against the real service, a stand-in service
// program and a Python stand-in of the UI websocket. The agent runs on short periods; where network
// namespaces can be had, everything runs on a loopback of its own.

#include <gtest/gtest.h>

#include <regex>

#include "tests/sdk/agent/agent_test_support.h"
#include "tests/support/netns.h"

namespace {

using namespace agent_test;
using kolt_test::ScopedEnv;

// A stand-in of the UI websocket (ui_bridge_peer.py) on port 41090.
class BridgePeer {
public:
    BridgePeer(const std::string& folder, const std::string& wrong = "[]")
        : m_program({"/usr/bin/python3", UI_BRIDGE_PEER_SCRIPT, "--cert", folder + "/local.crt", "--key",
                     folder + "/local.key", "--wrong", wrong}) {}
    bool Listening() { return m_program.WaitForText("LISTENING\n", kLimit); }
    Program& program() { return m_program; }

private:
    Program m_program;
};

class AgentProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns.Ok()) std::cerr << "on the machine's loopback: " << netns.Why() << "\n";
        root.InstallAgent(KOLTAGENT_PROGRAM);
    }

    // Ends the agent through the FIFO; its wait status. The agent must end cleanly, also under sanitizers.
    int EndAgent(Program& agent) {
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(root.Fifo()); }, kLimit));
        EXPECT_TRUE(MonitorProbe::WriteOnce(root.Fifo(), "99"));
        const int status = agent.WaitForExit(kLimit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << agent.err();
        EXPECT_EQ(agent.err().find("Sanitizer"), std::string::npos) << agent.err();
        return status;
    }

    std::chrono::milliseconds cycle{1000};
    NetNs netns;
    AgentRoot root;
};

class AgentWithServiceTest : public AgentProgramTest {
protected:
    // Long enough for the service under the sanitizers to open its UI websocket before the next cycle.
    ScopedEnv period{"KOLTAGENT_CYCLE_MS", "4000"};
    ScopedEnv delay{"KOLTAGENT_CONNECT_DELAY_MS", "300"};
};

TEST_F(AgentWithServiceTest, StartsTheServiceLinksAndStartsItAgainAfterItDied) {
    cycle = 4000ms;
    root.InstallService(KOLTSDK_PROGRAM);
    ASSERT_TRUE(root.MakeTrustedCertificate());
    auto agent = root.StartAgent();

    // The first cycle only starts the service.
    const pid_t first = root.WaitForService(kLimit);
    ASSERT_NE(first, 0);
    EXPECT_EQ(agent->out().find("Initializing OpenSsl provider."), std::string::npos) << agent->out();

    // The next one links: registration and heartbeat sent, the greeting, "registered" and "alive" read.
    ASSERT_TRUE(agent->WaitForText("\"status\":\"alive\"", kLimit)) << agent->out() << agent->err();
    const std::string linked = agent->out();
    EXPECT_EQ(Count(linked, "Initializing OpenSsl provider.\n"), 1u) << linked;
    EXPECT_EQ(Count(linked, "Sent bytes "), 2u) << linked;
    const size_t greeting = linked.find("\"EventType\":\"MSG_CC_WS_Connected\"");
    const size_t registered = linked.find("\"status\":\"registered\"");
    const size_t alive = linked.find("\"status\":\"alive\"");
    EXPECT_LT(greeting, registered);
    EXPECT_LT(registered, alive);
    EXPECT_EQ(Count(linked, "Received bytes "), 3u) << linked;
    EXPECT_TRUE(Alive(first));

    // The service dies: the next cycle starts another and links to it.
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    const pid_t second = root.WaitForService(3 * cycle, first);
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    ASSERT_TRUE(agent->WaitForOutput(
        [](const std::string& out) { return Count(out, "\"EventType\":\"MSG_CC_WS_Connected\"") == 2; }, kLimit))
        << agent->out();
    ASSERT_TRUE(
        agent->WaitForOutput([](const std::string& out) { return Count(out, "\"status\":\"alive\"") >= 2; }, kLimit))
        << agent->out();

    // Ending the agent leaves the service running.
    EndAgent(*agent);
    EXPECT_TRUE(Alive(second));
    EXPECT_FALSE(fs::exists(root.Fifo()));
}

class AgentWithStandInTest : public AgentProgramTest {
protected:
    void SetUp() override {
        AgentProgramTest::SetUp();
        root.InstallService(STANDIN_PROGRAM);
    }
    ScopedEnv period{"KOLTAGENT_CYCLE_MS", "1000"};
    ScopedEnv delay{"KOLTAGENT_CONNECT_DELAY_MS", "50"};
};

TEST_F(AgentWithStandInTest, AServiceThatCannotBeLinkedIsStoppedButNotOneOfAnotherRoot) {
    kolt_test::TempRoot elsewhere;
    const std::string otherProgram = elsewhere.path() + "/KOLTSDK";
    AgentRoot::Copy(STANDIN_PROGRAM, otherProgram);
    Program other({otherProgram});
    {
        ScopedEnv back("KOLTSDK_ROOT", root.path());
        auto agent = root.StartAgent();
        const pid_t service = root.WaitForService(kLimit);
        ASSERT_NE(service, 0) << agent->err();
        // Nothing listens on the UI port: the cycle after the start stops it.
        const int status = WaitForEnd(service, kLimit);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_TRUE(agent->WaitForText("Initializing OpenSsl provider.\n", kLimit)) << agent->out();
        EXPECT_EQ(agent->out().find("Sent bytes"), std::string::npos) << agent->out();
        EXPECT_TRUE(Alive(other.pid()));
        // The cycle after the stop opens it again.
        EXPECT_NE(root.WaitForService(2 * cycle, service), 0);
        EndAgent(*agent);
    }
    EXPECT_TRUE(Alive(other.pid()));
}

TEST_F(AgentWithStandInTest, AServerCertificateTheAgentDoesNotTrustMakesNoLinkAndStopsTheService) {
    ASSERT_TRUE(AgentRoot::MakeCertificate(root.CertFolder()));
    // The agent trusts another certificate only.
    const std::string other = root.path() + "/other";
    ASSERT_TRUE(AgentRoot::MakeCertificate(other));
    AgentRoot::Copy(other + "/local.crt", root.AgentCaFile());
    BridgePeer bridge(root.CertFolder());
    ASSERT_TRUE(bridge.Listening()) << bridge.program().err();

    auto agent = root.StartAgent();
    const pid_t service = root.WaitForService(kLimit);
    ASSERT_NE(service, 0) << agent->err();
    const int status = WaitForEnd(service, kLimit);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(agent->out().find("Sent bytes"), std::string::npos) << agent->out();
    EXPECT_EQ(bridge.program().out().find("OPEN"), std::string::npos) << bridge.program().out();
    EndAgent(*agent);
}

// Replies that the agent must not take for the one it waits for.
const char* const kWrongReplies[] = {
    R"({"cmd":"heartBeatMsg","data":{"status":"Alive"},"timestamp":"1","type":"response","version":"2.0"})",
    R"({"cmd":"heartBeatMsg","data":{"error":"Unknown command"},"timestamp":"1","type":"response","version":"2.0"})",
    R"(alive)",
    R"({"cmd":"heartBeatMsg","data":"alive","timestamp":"1","type":"response","version":"2.0"})",
    R"([{"data":{"status":"alive"}}])",
    R"({"cmd":"heartBeatMsg","data":{"status":"registered"},"timestamp":"1","type":"response","version":"2.0"})",
    R"({"cmd":"SDKEvent","data":{"EventType":"MSG_CC_WS_Connected","ReturnCode":0},"type":"notification"})",
    R"({"data":{"status":"alive ")",
    R"({"data":{"status":["alive"]}})",
    R"({"data":{"Status":"alive"}})",
};
// "status" beside "data" instead of inside it.
const char kTopLevelStatus[] = R"({"cmd":"heartBeatMsg","data":{},"status":"alive","type":"response"})";

std::string WrongList(size_t count) {
    std::string list = "[";
    for (size_t i = 0; i < count; ++i) {
        std::string text = i < 10 ? kWrongReplies[i] : kTopLevelStatus;
        std::string quoted = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        list += (i ? "," : "") + quoted + "\"";
    }
    return list + "]";
}

struct MissCase {
    size_t wrong;
    bool linkKept;
};
// Printed whole, its padding bytes would make ctest's name of the case differ between builds.
void PrintTo(const MissCase& c, std::ostream* os) {
    *os << c.wrong << " wrong" << (c.linkKept ? ", link kept" : "");
}

class AgentRepliesTest : public AgentWithStandInTest, public ::testing::WithParamInterface<MissCase> {};

TEST_P(AgentRepliesTest, TenWrongRepliesAreBorneTheEleventhStopsTheService) {
    ASSERT_TRUE(root.MakeTrustedCertificate());
    BridgePeer bridge(root.CertFolder(), WrongList(GetParam().wrong));
    ASSERT_TRUE(bridge.Listening()) << bridge.program().err();
    auto agent = root.StartAgent();
    const pid_t service = root.WaitForService(kLimit);
    ASSERT_NE(service, 0) << agent->err();

    // Registration and the first heartbeat, then the second heartbeat a cycle later, on one connection.
    Program& peer = bridge.program();
    ASSERT_TRUE(
        peer.WaitForOutput([](const std::string& out) { return Count(out, "\"cmd\":\"heartBeatMsg\"") == 2; }, kLimit))
        << peer.out() << agent->out();
    const std::regex registration(R"(RECV 1 \{"cmd":"agentRegisterMsg","data":\{"agentName":"KOLTAgent"\},)"
                                  R"("timestamp":"[0-9]+","type":"request","version":"2.0"\}\n)");
    const std::regex heartbeat(R"(RECV 1 \{"cmd":"heartBeatMsg","data":"","timestamp":"[0-9]+",)"
                               R"("type":"request","version":"2.0"\}\n)");
    EXPECT_TRUE(std::regex_search(peer.out(), registration)) << peer.out();
    EXPECT_EQ(
        std::distance(std::sregex_iterator(peer.out().begin(), peer.out().end(), heartbeat), std::sregex_iterator()), 2)
        << peer.out();

    if (GetParam().linkKept) {
        // The "alive" after ten misses keeps the link: no stop, and the heartbeats go on.
        EXPECT_TRUE(Alive(service));
        EXPECT_TRUE(agent->WaitForOutput(
            [](const std::string& out) { return Count(out, "\"status\":\"alive\"},\"timestamp\"") == 2; }, kLimit))
            << agent->out();
    } else {
        // The second heartbeat was sent, but the replies had given up: the service is stopped.
        const int status = WaitForEnd(service, kLimit);
        ASSERT_TRUE(WIFSIGNALED(status)) << status << agent->out();
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_TRUE(peer.WaitForText("CLOSED 1\n", kLimit)) << peer.out();
    }
    EXPECT_EQ(peer.out().find("OPEN 2"), std::string::npos) << peer.out();
    EndAgent(*agent);
}

INSTANTIATE_TEST_SUITE_P(Misses, AgentRepliesTest, ::testing::Values(MissCase{10, true}, MissCase{11, false}),
                         [](const auto& info) { return std::to_string(info.param.wrong) + "Wrong"; });

class AgentFifoTest : public AgentProgramTest, public ::testing::WithParamInterface<const char*> {
protected:
    ScopedEnv period{"KOLTAGENT_CYCLE_MS", "300"};
    ScopedEnv delay{"KOLTAGENT_CONNECT_DELAY_MS", "0"};
};

// No service is installed: each cycle tries to open it and fails, which the FIFO does not mind.
TEST_P(AgentFifoTest, OnlyNinetyNineEndsTheAgent) {
    cycle = 300ms;
    auto agent = root.StartAgent();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(root.Fifo()); }, kLimit));
    struct stat fifo {};
    ASSERT_EQ(::lstat(root.Fifo().c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_EQ(fifo.st_mode & 0777, 0600u);

    // Ten bytes are taken per writer: "0000000000" is 0. A writer that writes nothing gives 0.
    MonitorProbe monitor(agent->pid());
    ASSERT_TRUE(monitor.Found());
    if (!monitor.Readable()) GTEST_SKIP() << "no system call or read count of threads in /proc";
    for (const char* ignored : {"98", "", "abc", "000000000099", "-99", "9 9"}) {
        ASSERT_TRUE(monitor.Write(root.Fifo(), ignored)) << ignored << ": " << monitor.Why();
    }
    EXPECT_EQ(agent->WaitForExit(2 * cycle), -1) << "ended by an ignored code";

    ASSERT_TRUE(MonitorProbe::WriteOnce(root.Fifo(), GetParam()));
    const int status = agent->WaitForExit(kLimit);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(root.Fifo()));
    EXPECT_EQ(agent->err().find("Sanitizer"), std::string::npos) << agent->err();
}

INSTANTIATE_TEST_SUITE_P(Codes, AgentFifoTest, ::testing::Values("99", " 99\n", "+99abc"),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(AgentFifoTest, AFileThatIsNotTheAgentsFifoIsRefused) {
    cycle = 300ms;
    // A left-over regular file is replaced by the FIFO at start.
    fs::create_directories(root.path() + "/tmp");
    kolt_test::WriteFile(root.Fifo(), "99");
    auto agent = root.StartAgent();
    ASSERT_TRUE(WaitUntil(
        [&] {
            struct stat st {};
            return ::lstat(root.Fifo().c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        },
        kLimit));

    // While the monitor reads one writer, the FIFO is replaced by a regular file holding the code.
    const int writer = ::open(root.Fifo().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::unlink(root.Fifo().c_str()), 0);
    kolt_test::WriteFile(root.Fifo(), "99");
    ASSERT_EQ(::write(writer, "98", 2), 2);
    ::close(writer);
    ASSERT_TRUE(agent->WaitForError("Unable to open FIFO: ", kLimit)) << agent->err();
    EXPECT_EQ(agent->WaitForExit(2 * cycle), -1) << "ended by a regular file";

    // A FIFO of the user's own is taken again.
    ASSERT_EQ(::unlink(root.Fifo().c_str()), 0);
    ASSERT_EQ(::mkfifo(root.Fifo().c_str(), 0600), 0);
    ASSERT_TRUE(MonitorProbe::WriteOnce(root.Fifo(), "99"));
    const int status = agent->WaitForExit(kLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << agent->err();
}

} // namespace
