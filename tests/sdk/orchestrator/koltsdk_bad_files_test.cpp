// The service program starting with an unusable settings file, and stopped while its start-up hangs.
// Whatever stands where a settings file belongs, the service comes up, the old file is kept (aside,
// or in place where its format never replaces it) and a warning names it.

#include "tests/sdk/orchestrator/service_process.h"
#include "tests/sdk/orchestrator/settings_test_support.h"
#include "tests/support/proc_state.h"
#include "tests/support/wait_limit.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using service_test::ServiceProcess;
using service_test::User;
using settings_test::AsideCopies;
using settings_test::Nested;
using settings_test::ReadFile;
using settings_test::TempRoot;
using settings_test::WriteFile;

// The last step of the start-up, whether the UI websocket listens or its port is taken.
const char kStarted[] = "UI Listener start";

// Who can meet a file of mode 000: any user but root. Running as root, the child switches to
// "nobody"; `why` says when neither is possible.
std::optional<std::optional<User>> UserWhoCannotRead(std::string& why) {
    if (::geteuid() != 0) return std::optional<User>();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        why = "running as root and there is no user \"nobody\" to switch to";
        return std::nullopt;
    }
    User user{nobody->pw_uid, nobody->pw_gid};
    // The program must be reachable for that user.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(2);
        ::_exit(::access(KOLTSDK_PROGRAM, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = std::string("user \"nobody\" cannot run ") + KOLTSDK_PROGRAM;
        return std::nullopt;
    }
    return std::optional<User>(user);
}

void HandOver(const std::string& root, const User& user) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), user.uid, user.gid);
    ::lchown(root.c_str(), user.uid, user.gid);
}

const std::string kSettings = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
                              "    <PortNumber>9123</PortNumber>\n    <LogLevel>Info</LogLevel>\n</PaVikSFSDK>\n";
const std::string kPriorities = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<PaVikApp><SoftPhoneInfo><SoftPhone>"
                                "<SoftphoneKey>Zoom</SoftphoneKey><VendorName>Zoom</VendorName></SoftPhone>"
                                "</SoftPhoneInfo></PaVikApp>\n";
const std::string kBusylight = "{\"Ringtone\": \"Ringtone 2\"}";

struct FileKind {
    std::string file;
    std::string deep;
    std::string garbage;
    std::string good;    // settings a user may have, for the unreadable case
    bool keptInPlace;    // the format never replaces an unusable file
    std::string warning; // the start of the warning, after the data folder
};

const FileKind kFiles[] = {
    {"config.dat", Nested(40000, "<PaVikSFSDK>", "</PaVikSFSDK>"), "<PaVikSFSDK><PortNumber>9123</PortNumber>",
     kSettings, false, "/config.dat is unusable ("},
    {"BLConfig.json", std::string(100000, '['), "{\"Ringtone\": \"Ringtone 2\xff\"}", kBusylight, false, ""},
    {"SoftphoneInfo.dat", Nested(40000, "<PaVikApp>", "</PaVikApp>"), "<PaVikApp><SoftPhoneInfo>", kPriorities, true,
     ""},
};

std::string WarningFor(const FileKind& kind, const TempRoot& root) {
    const std::string path = root.dataFile(kind.file);
    if (kind.file == "BLConfig.json") return "Moved the unusable config file " + path + " (";
    if (kind.file == "SoftphoneInfo.dat") return "Softphone priority file " + path + " is unusable (";
    return root.dataFolder() + "/" + kind.warning;
}

using Case = std::tuple<int, std::string>; // index into kFiles, what stands in the file's place

class BadSettingsFileTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        root.makeDataFolder();
        ::setenv("KOLT_SIMULATED_HEADSETS", "hs-1,Evolve 75,0x1395,0x0001", 1);
    }
    void TearDown() override { ::unsetenv("KOLT_SIMULATED_HEADSETS"); }

    TempRoot root;
};

TEST_P(BadSettingsFileTest, ServiceComesUpAndKeepsTheOldFile) {
    const FileKind& kind = kFiles[std::get<0>(GetParam())];
    const std::string what = std::get<1>(GetParam());
    const std::string path = root.dataFile(kind.file);

    std::optional<User> user;
    std::string bytes;
    if (what == "deep nesting") bytes = kind.deep;
    if (what == "garbage") bytes = kind.garbage;
    if (what == "unreadable") bytes = kind.good;
    if (!bytes.empty()) WriteFile(path, bytes);
    if (what == "folder") std::filesystem::create_directories(path + "/inside");
    if (what == "FIFO") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    if (what == "unreadable") {
        std::string why;
        auto who = UserWhoCannotRead(why);
        if (!who) GTEST_SKIP() << "mode 000 cannot be tried: " << why;
        user = *who;
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        if (user) HandOver(root.root(), *user);
    }

    ServiceProcess service({}, user);
    ASSERT_GT(service.pid(), 0);
    const std::string warning = WarningFor(kind, root);
    ASSERT_TRUE(service.WaitForOutput({kStarted, "[warning]", warning})) << service.output();
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    int status = service.WaitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << service.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << service.output();
    // The warning line itself is a warning.
    const std::string& output = service.output();
    size_t at = output.find(warning);
    size_t lineStart = output.rfind('\n', at);
    EXPECT_NE(output.substr(lineStart + 1, at - lineStart - 1).find("[warning]"), std::string::npos) << output;

    auto copies = AsideCopies(root, kind.file);
    if (kind.keptInPlace) {
        EXPECT_TRUE(copies.empty());
        if (!bytes.empty()) {
            if (what == "unreadable") ::chmod(path.c_str(), 0600);
            EXPECT_EQ(ReadFile(path), bytes);
        }
        if (what == "folder") {
            EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
        }
        if (what == "FIFO") {
            EXPECT_TRUE(std::filesystem::is_fifo(path));
        }
        return;
    }
    ASSERT_EQ(copies.size(), 1u) << output;
    const std::string aside = root.dataFile(copies[0]);
    EXPECT_NE(output.find(copies[0]), std::string::npos) << "the warning names the copy\n" << output;
    if (!bytes.empty()) {
        if (what == "unreadable") {
            struct stat st {};
            ASSERT_EQ(::stat(aside.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0u) << "the copy is the file itself";
            ::chmod(aside.c_str(), 0600);
        }
        EXPECT_EQ(ReadFile(aside), bytes);
    }
    if (what == "folder") {
        EXPECT_TRUE(std::filesystem::is_directory(aside + "/inside"));
    }
    if (what == "FIFO") {
        EXPECT_TRUE(std::filesystem::is_fifo(aside));
    }
    // A fresh file of defaults took the old one's place, open to its user.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    std::string fresh = ReadFile(path);
    EXPECT_NE(fresh.find(kind.file == "config.dat" ? "<PortNumber>8001</PortNumber>" : "\"Ringtone\": \"Ringtone 1\""),
              std::string::npos)
        << fresh;
}

INSTANTIATE_TEST_SUITE_P(EveryFileAndFault, BadSettingsFileTest,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Values("deep nesting", "folder", "FIFO", "garbage",
                                                              "unreadable")),
                         [](const auto& info) {
                             std::string name = kFiles[std::get<0>(info.param)].file + "_" + std::get<1>(info.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// An unreadable settings file that cannot be moved aside is never written over: the service runs on
// the defaults and leaves it as it was.
TEST(UnreadableSettingsTest, FileThatCannotBeMovedAsideIsLeftAlone) {
    std::string why;
    auto who = UserWhoCannotRead(why);
    if (!who) GTEST_SKIP() << "mode 000 cannot be tried: " << why;
    TempRoot root;
    root.makeDataFolder();
    const std::string path = root.dataFile("config.dat");
    WriteFile(path, kSettings);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const std::string busylight = root.dataFile("BLConfig.json");
    WriteFile(busylight, kBusylight);
    ASSERT_EQ(::chmod(busylight.c_str(), 0), 0);
    // The data folder is not the service user's: nothing in it can be renamed.
    ASSERT_EQ(::chmod(root.root().c_str(), 0755), 0);
    if (!*who) {
        ASSERT_EQ(::chmod(root.dataFolder().c_str(), 0555), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ServiceProcess service({}, *who);
    ASSERT_TRUE(service.WaitForOutput({kStarted,
                                       "/config.dat is unusable (cannot be opened: Permission denied) and "
                                       "cannot be moved aside (Permission denied): using the defaults, "
                                       "the file stays as it is",
                                       "Cannot move the unusable config file aside, so it is not written: " +
                                           busylight + " (cannot be opened: Permission denied; Permission denied)"}))
        << service.output();
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    int status = service.WaitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << service.output();

    ::chmod(root.dataFolder().c_str(), 0755);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0u);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadFile(path), kSettings);
    EXPECT_TRUE(AsideCopies(root, "config.dat").empty());
    ::chmod(busylight.c_str(), 0600);
    EXPECT_EQ(ReadFile(busylight), kBusylight);
}

// Whether the process's main thread has been asleep in openat for a while.
bool BlockedInOpen(pid_t pid) {
    int seen = 0;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (seen < 5 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
        std::string number;
        syscall >> number;
        bool sleeping = kolt_test::ProcState("/proc/" + std::to_string(pid) + "/stat") == 'S';
        seen = number == "257" && sleeping ? seen + 1 : 0;
        std::this_thread::sleep_for(10ms); // polling a state the process gives no other sign of
    }
    return seen >= 5;
}

class HungStartUpTest : public ::testing::TestWithParam<int> {};

// A log FIFO that nobody reads holds the start-up in its open; an end signal still ends the service.
TEST_P(HungStartUpTest, EndSignalEndsItPromptly) {
    TempRoot root;
    root.makeDataFolder();
    ASSERT_EQ(::mkfifo(root.dataFile("AMLog.log").c_str(), 0600), 0);
    ServiceProcess service({});
    ASSERT_GT(service.pid(), 0);
    ASSERT_TRUE(BlockedInOpen(service.pid())) << service.output();

    ASSERT_EQ(::kill(service.pid(), GetParam()), 0);
    auto start = std::chrono::steady_clock::now();
    int status = service.WaitForExit(kolt_test::kWaitLimit);
    ASSERT_NE(status, -1) << "still running\n" << service.output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << service.output();
    EXPECT_EQ(WTERMSIG(status), GetParam());
}

INSTANTIATE_TEST_SUITE_P(EndSignals, HungStartUpTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

} // namespace
