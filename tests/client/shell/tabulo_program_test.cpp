// The program tabulo as a user runs it, in processes of its own: across a change of the machine's
// address, beside a second start on the same data folder, and on a data folder it cannot write.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/netns.h"
#include "tests/support/peer_process.h"
#include "tests/support/shell_control.h"
#include "tests/support/temp_root.h"

namespace {

constexpr const char* PBX_PASSWORD = "pbx-password-of-the-program-test";
constexpr int MINUTE_MS = 60000;

// A setting of the calling thread's network namespace.
bool SetSysctl(const std::string& name, const std::string& value) {
    std::ofstream out("/proc/sys/net/" + name);
    out << value;
    out.close();
    return !out.fail() && kolt_test::ReadFile("/proc/sys/net/" + name).substr(0, value.size()) == value;
}

// The id and the text after it of an event "<WORD> <id> <rest>" of the test PBX.
std::pair<std::string, std::string> IdAndRest(const std::string& line) {
    size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) return {"", ""};
    return {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
}

TEST(TabuloProgramTest, AMovedAddressMakesItRegisterAgainFromTheNewOne) {
    // The PBX in a namespace of its own behind a veth pair, so that the program's address is a
    // real source address that can move.
    NetNs pbxNs;
    REQUIRE_NETNS(pbxNs);
    NetNs clientNs; // entered last: the program and its driver start in it
    REQUIRE_NETNS(clientNs);
    ASSERT_TRUE(clientNs.Ip("link add vc type veth peer name vp netns " + pbxNs.name));
    ASSERT_TRUE(pbxNs.Ip("addr add 10.77.0.1/24 dev vp") && pbxNs.Ip("link set vp up"));
    ASSERT_TRUE(clientNs.Ip("addr add 10.77.0.2/24 dev vc") && clientNs.Ip("link set vc up"));
    // the second address keeps the link's route when the first goes
    ASSERT_TRUE(SetSysctl("ipv4/conf/vc/promote_secondaries", "1"));

    PeerProcess pbx({"/usr/sbin/ip", "netns", "exec", pbxNs.name, "/usr/bin/python3", TEST_PBX_SCRIPT, "--password",
                     PBX_PASSWORD, "--host", "10.77.0.1"});
    std::string listen = pbx.WaitFor("LISTEN ", MINUTE_MS);
    ASSERT_FALSE(listen.empty());
    kolt_test::TempRoot data;
    PeerProcess driver(
        {"/usr/bin/python3", PBX_DRIVER, TABULO_PROGRAM, data.path(), "10.77.0.1", listen.substr(7), PBX_PASSWORD});
    std::string registered = driver.WaitFor("REGISTERED", MINUTE_MS);
    ASSERT_EQ(registered, "REGISTERED") << kolt_test::ReadFile(data.path() + "/trace.txt");
    auto first = IdAndRest(pbx.WaitFor("FROM ", MINUTE_MS));
    EXPECT_EQ(first.second, "10.77.0.2");
    EXPECT_FALSE(pbx.WaitFor("REGISTER " + first.first + " ok", MINUTE_MS).empty());

    ASSERT_TRUE(clientNs.Ip("addr add 10.77.0.3/24 dev vc") && clientNs.Ip("addr del 10.77.0.2/24 dev vc"));
    // Without the network watch only the connection's keep-alive (a ping after 60 s, then its
    // pong's wait) would find the connection dead, 40 s and more after the move; with it the
    // program connects again within about a second. Half the keep-alive's period tells them apart.
    constexpr int BEFORE_THE_KEEP_ALIVE_MS = 30000;
    auto again = IdAndRest(pbx.WaitFor("FROM ", BEFORE_THE_KEEP_ALIVE_MS));
    EXPECT_EQ(again.second, "10.77.0.3") << kolt_test::ReadFile(data.path() + "/trace.txt");
    EXPECT_NE(again.first, first.first);
    EXPECT_FALSE(pbx.WaitFor("REGISTER " + again.first + " ok", MINUTE_MS).empty());

    driver.CloseInput();
    EXPECT_EQ(driver.WaitFor("EXIT ", MINUTE_MS), "EXIT 0");
}

// The program on its own data folder with ports of the system's choice, its trace and messages
// (standard error) read with its standard output.
std::vector<std::string> Program(const std::string& dataDir) {
    return {"/usr/bin/env",
            "TABULO_DATA_DIR=" + dataDir,
            "/bin/sh",
            "-c",
            "exec \"$0\" \"$@\" 2>&1",
            TABULO_PROGRAM,
            "--http=0",
            "--https=0"};
}

constexpr const char* SERVING = "tabulo: start page address in";

ino_t Inode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TEST(TabuloProgramTest, ASecondOnTheSameDataFolderSaysSoAndLeavesTheFirstAlone) {
    kolt_test::TempRoot root;
    const std::string data = root.path() + "/data";
    PeerProcess first(Program(data));
    ASSERT_FALSE(first.WaitFor(SERVING, MINUTE_MS).empty());
    const ino_t shell = Inode(data + "/shell"), plugin = Inode(data + "/w"), relay = Inode(data + "/a");
    ASSERT_NE(shell, 0u);
    ASSERT_NE(plugin, 0u);
    ASSERT_NE(relay, 0u);

    PeerProcess second(Program(data));
    const std::string said = second.WaitFor("tabulo: already running", MINUTE_MS);
    EXPECT_EQ(said,
              "tabulo: already running for the data folder " + data + " (process " + std::to_string(first.Pid()) + ")");
    EXPECT_TRUE(ExitedWith(second.Wait(std::chrono::milliseconds(MINUTE_MS)), 1));
    // the first one's sockets are its own still, and it answers on its control socket
    EXPECT_EQ(Inode(data + "/shell"), shell);
    EXPECT_EQ(Inode(data + "/w"), plugin);
    EXPECT_EQ(Inode(data + "/a"), relay);
    EXPECT_EQ(kolt_test::ShellControl(data, "registration-check"), "ok");
    EXPECT_EQ(kolt_test::ShellControl(data, "shutdown"), "ok");
    EXPECT_TRUE(ExitedWith(first.Wait(std::chrono::milliseconds(MINUTE_MS)), 0));

    // A killed program leaves its lock file behind; the next start is not held up by it.
    PeerProcess killed(Program(data));
    ASSERT_FALSE(killed.WaitFor(SERVING, MINUTE_MS).empty());
    kill(killed.Pid(), SIGKILL);
    killed.Wait(std::chrono::milliseconds(MINUTE_MS));
    PeerProcess next(Program(data));
    EXPECT_FALSE(next.WaitFor(SERVING, MINUTE_MS).empty());
    EXPECT_EQ(kolt_test::ShellControl(data, "shutdown"), "ok");
    EXPECT_TRUE(ExitedWith(next.Wait(std::chrono::milliseconds(MINUTE_MS)), 0));
}

// Saves of the configuration cut short by a kill leave their temporary files; the next start removes
// them, and nothing else.
TEST(TabuloProgramTest, LeftoversOfInterruptedSavesAreGoneAfterTheNextStart) {
    kolt_test::TempRoot root;
    const std::string data = root.path() + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    const std::vector<std::string> leftovers = {"config.json.tmp-0a1b2c3d4e", "config.json.tmp-zzzzzzzzzz",
                                                "config_.json.tmp-9x8y7z6w5v"};
    const std::vector<std::string> others = {"config.json.tmp-notours", "notes.json.tmp-0a1b2c3d4e"};
    for (const std::string& name : leftovers) std::ofstream(data + "/" + name) << "{\"localStorage\":{\"a\":\"";
    for (const std::string& name : others) std::ofstream(data + "/" + name) << "kept";
    PeerProcess program(Program(data));
    ASSERT_FALSE(program.WaitFor(SERVING, MINUTE_MS).empty());
    for (const std::string& name : leftovers) EXPECT_EQ(Inode(data + "/" + name), 0u) << name;
    for (const std::string& name : others) EXPECT_EQ(kolt_test::ReadFile(data + "/" + name), "kept") << name;
    EXPECT_EQ(kolt_test::ShellControl(data, "shutdown"), "ok");
    EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(MINUTE_MS)), 0));
}

// "--help" prints the options and ends; an unknown option is named and ends the program with status
// 2; neither starts anything on the data folder. Both programs.
TEST(TabuloProgramTest, HelpAndUnknownOptionsEndBeforeAnythingStarts) {
    for (const char* binary : {TABULO_PROGRAM, TABULO_DESKTOP_PROGRAM}) {
        SCOPED_TRACE(binary);
        kolt_test::TempRoot root;
        const std::string data = root.path() + "/data";
        auto run = [&](const std::string& option) {
            return std::vector<std::string>{"/usr/bin/env",
                                            "-u",
                                            "DISPLAY",
                                            "-u",
                                            "WAYLAND_DISPLAY",
                                            "TABULO_DATA_DIR=" + data,
                                            "/bin/sh",
                                            "-c",
                                            "exec \"$0\" \"$@\" 2>&1",
                                            binary,
                                            "--http=0",
                                            option};
        };
        PeerProcess help(run("--help"));
        EXPECT_TRUE(ExitedWith(help.Wait(std::chrono::milliseconds(MINUTE_MS)), 0));
        help.Stop(); // collects the output
        std::string text;
        for (const std::string& line : help.AllLines()) text += line + "\n";
        EXPECT_EQ(text.rfind("usage: ", 0), 0u) << text;
        for (const char* option : {"--http=PORT", "--password-file=FILE", "--server=ADDRESS", "--help"})
            EXPECT_NE(text.find(option), std::string::npos) << option << "\n" << text;

        PeerProcess unknown(run("--htpp=8080"));
        EXPECT_TRUE(ExitedWith(unknown.Wait(std::chrono::milliseconds(MINUTE_MS)), 2));
        unknown.Stop();
        const std::vector<std::string> said = unknown.AllLines();
        EXPECT_EQ(said, std::vector<std::string>{"tabulo: unknown option --htpp=8080 (see --help)"});
        // nothing ran: no data folder was made
        EXPECT_EQ(Inode(data), 0u);
    }
}

TEST(TabuloProgramTest, AReadOnlyDataFolderIsSaidOnceAndEndsAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "skipped: a read-only mount needs root";
    kolt_test::TempRoot root;
    // A tiny file system of a private mount namespace, made read-only with the data folder in it.
    const std::string mount = root.path() + "/ro", data = mount + "/data";
    ASSERT_EQ(mkdir(mount.c_str(), 0700), 0);
    const std::string script = "mount -t tmpfs -o size=64k tmpfs '" + mount + "' && mkdir '" + data +
                               "' && mount -o remount,ro '" + mount + "' && exec env TABULO_DATA_DIR='" + data + "' '" +
                               TABULO_PROGRAM + "' --http=0 --https=0 2>&1";
    PeerProcess program({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script});
    const int status = program.Wait(std::chrono::milliseconds(MINUTE_MS));
    program.Stop(); // collects the output
    std::string all;
    for (const std::string& line : program.AllLines()) all += line + "\n";
    EXPECT_TRUE(ExitedWith(status, 1)) << all;
    const std::string cause = "tabulo: cannot use the data folder " + data + ": Read-only file system";
    EXPECT_NE(all.find(cause), std::string::npos) << all;
    EXPECT_EQ(all.find("Read-only", all.find(cause) + cause.size()), std::string::npos) << "said once:\n" << all;
    EXPECT_EQ(all.find("start webserver again"), std::string::npos) << all;
}

} // namespace
