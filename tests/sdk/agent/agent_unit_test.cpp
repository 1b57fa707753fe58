// The agent's parts that need no running service: its messages, the reading of replies and exit codes,
// its places, the provider folder check and the process table.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <regex>

#include "sdk/agent/agent_link.h"
#include "sdk/agent/agent_message.h"
#include "sdk/agent/agent_paths.h"
#include "sdk/agent/exit_code_monitor.h"
#include "sdk/agent/process_control.h"
#include "tests/sdk/agent/agent_test_support.h"

namespace {

using namespace kolt_agent;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The expected texts pin every byte: members in alphabetical order, no spaces, and the timestamp
// as a JSON string. It is passed in, so the result does not depend on the clock.
TEST(AgentMessageTest, RegistrationAndHeartbeatAreCompactSortedAndCarryTheirTimestamp) {
    EXPECT_EQ(BuildRegisterMessage("1700000000"),
              R"({"cmd":"agentRegisterMsg","data":{"agentName":"KOLTAgent"},"timestamp":"1700000000",)"
              R"("type":"request","version":"2.0"})");
    // A heartbeat has an empty string as its data, where the registration has an object.
    EXPECT_EQ(BuildHeartBeatMessage("1700000001"),
              R"({"cmd":"heartBeatMsg","data":"","timestamp":"1700000001","type":"request","version":"2.0"})");
}

TEST(AgentMessageTest, TheTimestampIsTheSystemClockInWholeSeconds) {
    // The clock is read on both sides of the call, so the text must lie between the two readings.
    // The bounds are inclusive because all three often fall in the same second.
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string text = GetCurrentTimeInEpochFormat();
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Stops the test here on text that is not a plain number, since std::stoll below would throw
    // on it. The pattern also rules out a sign, a leading zero and a fraction.
    ASSERT_TRUE(std::regex_match(text, std::regex("[1-9][0-9]*"))) << text;
    EXPECT_GE(std::stoll(text), before);
    EXPECT_LE(std::stoll(text), after);
}

TEST(AgentMessageTest, ParseJSONMessageReadsOnlyMembersOfData) {
    struct Case {
        const char* message;
        const char* key;
        const char* value;
    };
    // Scalars inside data come back as text: the number 1 as "1", true as "true". The remaining
    // rows give an empty string instead of an error: the key beside data or in other case, data
    // that is a string or null, an array at the top, cut-off or empty input.
    const Case cases[] = {
        {R"({"data":{"status":"alive"}})", "status", "alive"},
        {R"({"data":{"EventType":"MSG_CC_WS_Connected","ReturnCode":1}})", "EventType", "MSG_CC_WS_Connected"},
        {R"({"data":{"ReturnCode":1}})", "ReturnCode", "1"},
        {R"({"data":{"flag":true}})", "flag", "true"},
        {R"({"status":"alive","data":{}})", "status", ""},
        {R"({"data":"alive"})", "status", ""},
        {R"({"data":{"Status":"alive"}})", "status", ""},
        {R"([{"data":{"status":"alive"}}])", "status", ""},
        {R"({"data":{"status":"alive")", "status", ""},
        {"", "status", ""},
        {"alive", "status", ""},
        {R"({"data":null})", "status", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseJSONMessage(c.message, c.key), c.value) << c.message;
}

TEST(ExitCodeTest, ReadsLeadingDecimalText) {
    struct Case {
        std::string text;
        int code;
    };
    // Leading white space and one sign are skipped, then digits count up to the first other
    // character: "99abc" gives 99, "9 9" gives 9. Without digits the code is 0, and a number too
    // large for int is clamped to the nearest limit. The last row passes its length, 3, so that
    // the text keeps its zero byte and the 9 after it.
    const Case cases[] = {
        {"99", 99},
        {" 99\n", 99},
        {"\t+99", 99},
        {"99abc", 99},
        {"-99", -99},
        {"", 0},
        {"abc", 0},
        {"0000000000", 0},
        {"98", 98},
        {"9 9", 9},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
        {"+", 0},
        {std::string("9\0"
                     "9",
                     3),
         9},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseExitCode(c.text), c.code) << c.text;
}

TEST(AgentPathsTest, CaFileAndProviderFolderFollowTheBundle) {
    const std::string program = "/opt/x/KOLTAgent.app/Contents/MacOS/KOLTAgent";
    EXPECT_EQ(CaFileFor(program), "/opt/x/KOLTAgent.app/Contents/Resources/local.crt");
    // The result is compared as text, so the ".." parts must stay unresolved. They lead from
    // Contents up to /opt/x, which makes the folder /opt/x/cert, beside the bundle.
    EXPECT_EQ(ProviderFolderFor(program), "/opt/x/KOLTAgent.app/Contents/../../cert");
    // A long path is used whole.
    const std::string deep = "/" + std::string(600, 'd') + "/KOLTAgent.app/Contents/MacOS/KOLTAgent";
    EXPECT_EQ(CaFileFor(deep), "/" + std::string(600, 'd') + "/KOLTAgent.app/Contents/Resources/local.crt");
    // A path that is empty, relative or has too few folders above the program gives an empty
    // string, not a guessed place.
    for (const char* bad : {"", "KOLTAgent", "relative/MacOS/KOLTAgent", "/KOLTAgent", "/MacOS/KOLTAgent"})
        EXPECT_EQ(CaFileFor(bad), "") << bad;
}

TEST(AgentPathsTest, FixedPlacesLieUnderTheServiceRoot) {
    // The functions below take no root, so this object must exist before they are called: their
    // results are expected to begin with its path.
    kolt_test::TempRoot root;
    EXPECT_EQ(ServiceExecutable(),
              root.path() + "/Library/Application Support/KOLT/KOLTSDK/KOLTSDK.app/Contents/MacOS/KOLTSDK");
    EXPECT_EQ(ExitCodeFifo(), root.path() + "/tmp/SDKReturnCode");
}

TEST(ProviderFolderTest, OnlyAFolderHoldingTheModuleAndClosedToOthersIsUsed) {
    kolt_test::TempRoot root;
    const std::string folder = root.path() + "/cert";
    EXPECT_FALSE(ProviderFolderUsable(folder)) << "missing";
    ASSERT_TRUE(fs::create_directory(folder));
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_FALSE(ProviderFolderUsable(folder)) << "without the module";
    // The content is no real library, so the true result below shows that presence and permissions
    // suffice and the module is not loaded.
    kolt_test::WriteFile(folder + "/legacy.so", "module");
    fs::permissions(folder + "/legacy.so", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(ProviderFolderUsable(folder));
    // ProviderFolderFor returns a path with ".." in it, so such a path must pass too.
    EXPECT_TRUE(ProviderFolderUsable(folder + "/../cert"));
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(ProviderFolderUsable(folder)) << "folder writable by the group";
    // Undone before the next step, so that the module's own permission is the one cause left for a
    // refusal.
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(folder + "/legacy.so", fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(ProviderFolderUsable(folder)) << "module writable by others";
    EXPECT_FALSE(ProviderFolderUsable(""));
}

TEST(ProcessControlTest, MatchesTheExactNameAndTheVeryProgramFile) {
    kolt_test::TempRoot root;
    const std::string program = root.path() + "/KOLTSDK";
    const std::string copy = root.path() + "/other/KOLTSDK";
    const std::string longer = root.path() + "/KOLTSDKd";
    // Copies, not links: each gets an inode of its own, by which Running tells apart programs of
    // the same name.
    agent_test::AgentRoot::Copy(STANDIN_PROGRAM, program);
    agent_test::AgentRoot::Copy(STANDIN_PROGRAM, copy);
    agent_test::AgentRoot::Copy(STANDIN_PROGRAM, longer);
    agent_test::Program copyRunning({copy});
    agent_test::Program longerRunning({longer});
    // Both decoys must be running first, or the empty results below would prove nothing.
    ASSERT_TRUE(
        agent_test::WaitUntil([&] { return agent_test::Running("KOLTSDKd", longer).size() == 1; }, agent_test::kLimit));
    ASSERT_TRUE(
        agent_test::WaitUntil([&] { return agent_test::Running("KOLTSDK", copy).size() == 1; }, agent_test::kLimit));

    // The same name, another file: not the service.
    EXPECT_TRUE(FindProcesses({"KOLTSDK", program}).empty());
    // False means that no process matched. The copy, still alive at the end, shows that it got no
    // signal.
    EXPECT_FALSE(SignalProcesses({"KOLTSDK", program}, SIGTERM));
    EXPECT_TRUE(FindProcesses({"KOLTSDK", root.path() + "/missing"}).empty());

    agent_test::Program running({program});
    ASSERT_TRUE(
        agent_test::WaitUntil([&] { return agent_test::Running("KOLTSDK", program).size() == 1; }, agent_test::kLimit));
    EXPECT_EQ(FindProcesses({"KOLTSDK", program}), std::vector<pid_t>{running.pid()});
    // By name alone: both copies, never the longer name.
    auto byName = FindProcesses({"KOLTSDK", ""});
    // Looked up one by one, not compared as a whole list, because a search by name may also find
    // processes that this test did not start.
    EXPECT_NE(std::find(byName.begin(), byName.end(), running.pid()), byName.end());
    EXPECT_NE(std::find(byName.begin(), byName.end(), copyRunning.pid()), byName.end());
    EXPECT_EQ(std::find(byName.begin(), byName.end(), longerRunning.pid()), byName.end());
    // The start of a name is no match either.
    const auto shorter = FindProcesses({"KOLTSD", ""});
    EXPECT_EQ(std::find(shorter.begin(), shorter.end(), running.pid()), shorter.end());

    EXPECT_TRUE(SignalProcesses({"KOLTSDK", program}, SIGTERM));
    // This also reaps the program, so no zombie of it is left when the last line searches again.
    const int status = running.WaitForExit(agent_test::kLimit);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(agent_test::Alive(copyRunning.pid()));
    EXPECT_TRUE(FindProcesses({"KOLTSDK", program}).empty());
}

TEST(ProcessControlTest, LaunchReportsAProgramThatCannotRunAndStartsOnlyOnce) {
    // Makes the test the subreaper, so the detached service becomes its child, and kills the
    // service at the end.
    agent_test::AgentRoot root;
    const std::string lock = root.path() + "/tmp/launch.lock";
    // The folder exists but the program is not installed yet. The same lock serves all three
    // launches, so a failed one must not block the next.
    EXPECT_EQ(LaunchDetached(root.ServiceProgram(), "KOLTSDK", lock), LaunchResult::kExecFailed);
    // The reason for the failed exec reaches the caller in errno, which a later call may
    // overwrite.
    EXPECT_EQ(errno, ENOENT);
    root.InstallService(STANDIN_PROGRAM);
    EXPECT_EQ(LaunchDetached(root.ServiceProgram(), "KOLTSDK", lock), LaunchResult::kStarted);
    // The program has replaced the child when the launch returns.
    EXPECT_EQ(FindProcesses({"KOLTSDK", root.ServiceProgram()}).size(), 1u);
    EXPECT_EQ(LaunchDetached(root.ServiceProgram(), "KOLTSDK", lock), LaunchResult::kAlreadyRunning);
    // Gives 0 unless exactly one service runs, so a second copy from the refused launch would fail
    // the test.
    const pid_t service = root.WaitForService(agent_test::kLimit);
    ASSERT_NE(service, 0);
    // Its own session, and standard streams that are not ours.
    EXPECT_NE(::getsid(service), ::getsid(0));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(service) + "/fd/1"), "/dev/null");
}

TEST(ProcessControlTest, RunAndWaitRunsWithoutAShell) {
    const int status = RunAndWait({"true"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A program that cannot be run gives -1, which differs from the wait status of one that ran
    // and failed.
    EXPECT_EQ(RunAndWait({"no-such-program-koltagent"}), -1);
    // A shell would end the first command at ';'.
    kolt_test::TempRoot root;
    EXPECT_EQ(RunAndWait({"touch", root.path() + "/a;b"}), 0);
    EXPECT_TRUE(fs::exists(root.path() + "/a;b"));
}

} // namespace
