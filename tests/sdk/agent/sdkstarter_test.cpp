// sdkstarter under a temporary service root, with a stand-in service program and stand-ins of the older
// service named by the test.

#include <gtest/gtest.h>

#include "tests/sdk/agent/agent_test_support.h"

namespace {

using namespace agent_test;

class SdkStarterTest : public ::testing::Test {
protected:
    void SetUp() override { root.InstallService(STANDIN_PROGRAM); }

    // The stand-in run under the given program name.
    std::unique_ptr<Program> RunNamed(const std::string& name) {
        const std::string program = others.path() + "/" + name;
        AgentRoot::Copy(STANDIN_PROGRAM, program);
        auto process = std::make_unique<Program>(std::vector<std::string>{program});
        EXPECT_TRUE(WaitUntil([&] { return Running(name, program).size() == 1; }, kLimit));
        return process;
    }

    // Runs sdkstarter and waits for it and for the child it leaves behind (ours once orphaned); its
    // wait status.
    int RunStarter(std::string& out, pid_t& pid) {
        Program starter({SDKSTARTER_PROGRAM});
        pid = starter.pid();
        const int status = starter.WaitForExit(kLimit);
        out = starter.out();
        ReapOrphans();
        return status;
    }

    // The starter's child, orphaned, becomes ours; it ends once the program has replaced its own child.
    static void ReapOrphans() {
        const std::string self = std::to_string(::getpid());
        WaitUntil(
            [&] {
                bool left = false;
                for (const auto& entry : fs::directory_iterator("/proc")) {
                    const std::string id = entry.path().filename();
                    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
                    std::ifstream status(entry.path() / "status");
                    std::string line;
                    std::string name;
                    std::string parent;
                    while (std::getline(status, line)) {
                        if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
                        if (line.rfind("PPid:\t", 0) == 0) parent = line.substr(6);
                    }
                    if (name != "sdkstarter" || parent != self) continue;
                    if (::waitpid(std::stoi(id), nullptr, WNOHANG) == 0) left = true;
                }
                return !left;
            },
            kLimit);
    }

    AgentRoot root;
    kolt_test::TempRoot others;
};

TEST_F(SdkStarterTest, TheOlderServiceRunningOpensNothing) {
    auto older = RunNamed("VarnickSDK");
    {
        kolt_test::ScopedEnv back("KOLTSDK_ROOT", root.path());
        std::string out;
        pid_t pid = 0;
        const int status = RunStarter(out, pid);
        EXPECT_EQ(out, "VarnickSDK is Running\n");
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), pid & 255);
    }
    EXPECT_TRUE(Running("KOLTSDK", root.ServiceProgram()).empty());
}

TEST_F(SdkStarterTest, OpensTheServiceOnceAlsoWhenStartedTwice) {
    // Names that only contain the older service's name do not count.
    auto longer = RunNamed("VarnickSDKd");
    auto prefixed = RunNamed("OldVarnickSDK");
    kolt_test::ScopedEnv back("KOLTSDK_ROOT", root.path());
    // Two at once: the second must see the first one's service.
    Program first({SDKSTARTER_PROGRAM});
    Program second({SDKSTARTER_PROGRAM});
    for (Program* starter : {&first, &second}) {
        const int status = starter->WaitForExit(kLimit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(starter->out(), "Launching KOLTSDK.app ...\n");
    }
    ReapOrphans();
    const pid_t service = root.WaitForService(kLimit);
    ASSERT_NE(service, 0);
    EXPECT_EQ(Running("KOLTSDK", root.ServiceProgram()).size(), 1u);

    // With the service running, another start changes nothing.
    std::string out;
    pid_t pid = 0;
    RunStarter(out, pid);
    EXPECT_EQ(out, "Launching KOLTSDK.app ...\n");
    EXPECT_EQ(Running("KOLTSDK", root.ServiceProgram()), std::vector<pid_t>{service});
}

} // namespace
