/*
 * Runs the static helpers of CCommonUtilities against real files, folders, links and child
 * processes instead of mocks. While a TempRoot lives, the helpers resolve their folders below it,
 * so a test writes a file under root.path() and the helper finds it by its usual path. The process
 * tests start a child, wait in AwaitExec until its exec is over, and only then ask whether its
 * name is running. The application tests share a fixture that fills an Applications folder with
 * good and damaged bundles. The rest compare plain return values and buffers.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "sdk/common/common_utilities.h"
#include "tests/support/files.h"
#include "tests/support/proc_state.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kolt_sdk::common_utils::CCommonUtilities;
using kolt_sdk::common_utils::SoftphoneInfoList;
using kolt_sdk::sfclassdefs::CSoftphoneInfo;
using kolt_test::ReadFile;
using kolt_test::ScopedEnv;
using kolt_test::TempRoot;

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// helper can read it at once. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The body goes in verbatim, which lets a case pass an incomplete dictionary, such as a key
// without a value, inside an otherwise valid document.
std::string Plist(const std::string& dictBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           dictBody + "</dict>\n</plist>\n";
}

// --- paths ---

TEST(CommonUtilitiesTest, ServiceFoldersLieUnderTheRoot) {
    // The variable must stay named: an unnamed ScopedEnv would end at once and take the setting
    // with it. Only text is compared, so /r need not exist.
    ScopedEnv root("KOLTSDK_ROOT", "/r");
    const std::string sdk = "/r/Library/Application Support/KOLT/KOLTSDK/";
    EXPECT_EQ(CCommonUtilities::getSDKPath(), sdk);
    // The service path ends in a slash, so callers append a relative name directly. The
    // Applications and Rainbow paths below have no such slash.
    EXPECT_EQ(CCommonUtilities::getSDKPath() + "cert/local.crt", sdk + "cert/local.crt");
    EXPECT_EQ(CCommonUtilities::getConfigurablesFolder(), sdk);
    EXPECT_EQ(CCommonUtilities::GetCustomLogFolder(), sdk);
    EXPECT_EQ(CCommonUtilities::getRainbowAppPath(), "/r/Applications/Rainbow.app");
    EXPECT_EQ(CCommonUtilities::getRainbowAppSDKFolderPath(),
              "/r/Applications/Rainbow.app/Contents/Frameworks/KOLTSDK.framework");
    EXPECT_EQ(CCommonUtilities::getApplicationsFolder(), "/r/Applications");
    EXPECT_EQ(CCommonUtilities::getBrandName(), "KOLTSDK");
}

TEST(CommonUtilitiesTest, ResourcesBesideTheExecutablesFolder) {
    // The link names the running test binary. Two steps up from /x/bin/test give /x, so the
    // expected folder is /x/Resources.
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(CCommonUtilities::getSDKAppResourcesPath(), exe.parent_path().parent_path().string() + "/Resources");
}

// --- processes ---

// A real child process, started without a shell and ended by the destructor.
class ChildProcess {
public:
    // The program and argv[0] are separate so that a test can give the child a name its executable
    // does not have. The argument 600 makes sleep end by itself after ten minutes should the
    // destructor never run. The strings need to last only until the spawn returns.
    ChildProcess(const std::string& program, const std::string& argv0) {
        std::string seconds = "600";
        char* argv[] = {const_cast<char*>(argv0.c_str()), seconds.data(), nullptr};
        // posix_spawn returns its error number, and the pid is unspecified after a failure.
        // Setting -1 keeps Stop from signalling some unrelated process.
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) m_pid = -1;
    }
    ~ChildProcess() { Stop(); }
    void Stop() {
        // kill treats 0 as the caller's process group and -1 as every process it may signal, so
        // neither may get through. The waitpid below reaps the child: until then it would stay in
        // /proc as a zombie, and checks made after Stop could still meet it.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        // Makes a second call harmless. A test may call Stop itself and the destructor calls it
        // again, when the pid could already belong to another process.
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The child is visible in /proc as soon as spawn returns. /proc/<pid>/exe changes early in the exec, before
// the new program's arguments are in place (its cmdline is empty meanwhile, which a loaded machine shows):
// the exec is over once the program (a copy of sleep) runs and sleeps.
void AwaitExec(pid_t pid, const std::string& program) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        // With an error code, a link that cannot be read gives an empty path instead of an
        // exception. It does not equal the program, so the loop simply tries again.
        std::error_code ec;
        if (fs::read_symlink(proc + "/exe", ec).string() == program && kolt_test::ProcState(proc + "/stat") == 'S')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Records a failure without ending the test, so the caller's later expectations still run and
    // report too.
    ADD_FAILURE() << program << " did not start sleeping as " << pid;
}

TEST(CommonUtilitiesTest, ProcessCheckMatchesLongAndHostileNamesWithoutAShell) {
    TempRoot root;
    // Longer than the command name the kernel keeps, and full of what a shell would act on.
    // The pid keeps the name apart from the same test running in another build at the same time.
    const std::string name =
        "kolt test $(touch pwned) `touch pwned2` 'quote\" long process name " + std::to_string(::getpid());
    const std::string program = root.path() + "/" + name;
    // A copy of sleep under the odd name makes both the executable path and argv[0] carry that
    // name.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    // Checked before the start, so that a true result later can come only from the child.
    ASSERT_FALSE(CCommonUtilities::isProcessRunning(name));

    ChildProcess child(program, program);
    ASSERT_GT(child.pid(), 0);
    AwaitExec(child.pid(), program);
    EXPECT_TRUE(CCommonUtilities::isProcessRunning(name));
    // The first 20 characters are "kolt test $(touch pw", a true prefix of the running name, which
    // a substring or prefix search would accept.
    EXPECT_FALSE(CCommonUtilities::isProcessRunning(name.substr(0, 20))); // exact names only
    // The kernel's command name is the first 15 bytes of the longer name: no match either.
    EXPECT_FALSE(CCommonUtilities::isProcessRunning(name.substr(0, 15)));
    EXPECT_FALSE(CCommonUtilities::isProcessRunning(""));
    // Had a shell expanded the name, touch would have left this file in the working directory.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(root.path() + "/pwned"));

    child.Stop();
    EXPECT_FALSE(CCommonUtilities::isProcessRunning(name));

    // A name of exactly the kernel's 15 bytes is still found.
    char exact[16];
    // "kolt15-" has 7 characters and the padded pid 8, so 15 in all plus the terminating NUL fill
    // the 16 bytes. Pid 1234 gives kolt15-00001234.
    std::snprintf(exact, sizeof(exact), "kolt15-%08d", static_cast<int>(::getpid()));
    const std::string exactProgram = root.path() + "/" + exact;
    fs::copy_file("/bin/sleep", exactProgram);
    fs::permissions(exactProgram, fs::perms::owner_all);
    ChildProcess exactChild(exactProgram, exactProgram);
    ASSERT_GT(exactChild.pid(), 0);
    AwaitExec(exactChild.pid(), exactProgram);
    EXPECT_TRUE(CCommonUtilities::isProcessRunning(exact));
}

TEST(CommonUtilitiesTest, ProcessCheckMatchesArgvZero) {
    const std::string argv0 = "kolt-argv0-only-name-for-test-" + std::to_string(::getpid());
    ChildProcess child("/bin/sleep", "/opt/somewhere/" + argv0);
    ASSERT_GT(child.pid(), 0);
    // /bin may be a link to /usr/bin, and /proc shows the resolved path, so AwaitExec needs the
    // canonical one or would wait until its deadline.
    AwaitExec(child.pid(), fs::canonical("/bin/sleep").string());
    // The executable is plain sleep, so only argv[0] can supply this name. It matches by its last
    // path component and, below, as the full path.
    EXPECT_TRUE(CCommonUtilities::isProcessRunning(argv0));
    EXPECT_TRUE(CCommonUtilities::isProcessRunning("/opt/somewhere/" + argv0));
    child.Stop();
    EXPECT_FALSE(CCommonUtilities::isProcessRunning(argv0));
}

// --- installed applications ---

class InstalledAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        apps = root.path() + "/Applications/";
        // An array and a boolean stand before the version key, and GetAppVersion has to step over
        // them. getSDKCurrentVersion differs: a boolean before the key gives it an empty version.
        const std::string filler = "<key>LSItems</key><array><string>a</string></array><key>Flag</key><true/>";
        WriteFile(apps + "Foo.app/Contents/Info.plist",
                  Plist(filler + "<key>CFBundleShortVersionString</key><string>1.2.3</string>"));
        // Differs from Foo.app only in case, so the temporary folder must lie on a case-sensitive
        // file system. Otherwise this would overwrite the first file.
        WriteFile(apps + "foo.app/Contents/Info.plist",
                  Plist("<key>CFBundleShortVersionString</key><string>0.1</string>"));
        // Only the last extension is dropped in the listing, so this folder appears there as
        // "Foo.app" with version 9.9.
        WriteFile(apps + "Foo.app.bak/Contents/Info.plist",
                  Plist("<key>CFBundleShortVersionString</key><string>9.9</string>"));
        WriteFile(apps + "NoVersion.app/Contents/Info.plist", Plist("<key>CFBundleName</key><string>x</string>"));
        WriteFile(apps + "Broken.app/Contents/Info.plist", "bplist00\x01\x02 binary");
        WriteFile(apps + "Q $(touch pwned) `x`.app/Contents/Info.plist",
                  Plist("<key>CFBundleShortVersionString</key><string>4.0</string>"));
        WriteFile(apps + "README.txt", "not an application");
        fs::create_directories(apps + "Folder.app/Contents/Info.plist"); // a folder where the file should be
    }

    // GoogleTest builds a new fixture object for each test, so one test may delete the whole
    // Applications folder without affecting another.
    TempRoot root;
    std::string apps;
};

TEST_F(InstalledAppsTest, VersionOfOneApplication) {
    EXPECT_EQ(CCommonUtilities::GetAppVersion("Foo"), "1.2.3");
    EXPECT_EQ(CCommonUtilities::GetAppVersion("foo"), "0.1"); // names are case-sensitive
    EXPECT_EQ(CCommonUtilities::GetAppVersion("Missing"), "");
    EXPECT_EQ(CCommonUtilities::GetAppVersion("NoVersion"), "");
    EXPECT_EQ(CCommonUtilities::GetAppVersion("Broken"), "");
    EXPECT_EQ(CCommonUtilities::GetAppVersion("Folder"), "");
    EXPECT_EQ(CCommonUtilities::GetAppVersion("Q $(touch pwned) `x`"), "4.0");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(InstalledAppsTest, AllInstalledApplications) {
    // The stale entry must vanish: the map is replaced, not added to.
    std::map<std::string, std::string> found = {{"stale", "1"}};
    CCommonUtilities::getAppsInstalledOnThisMachine(found);
    // NoVersion, Broken, Folder and README.txt are absent, because an entry without a readable
    // version is left out rather than listed with an empty one.
    const std::map<std::string, std::string> expected = {
        {"Foo", "1.2.3"}, {"foo", "0.1"}, {"Foo.app", "9.9"}, {"Q $(touch pwned) `x`", "4.0"}};
    EXPECT_EQ(found, expected);

    // Without an Applications folder the result is an empty map, not the content of the previous
    // call.
    fs::remove_all(apps);
    CCommonUtilities::getAppsInstalledOnThisMachine(found);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(CCommonUtilities::GetAppVersion("Foo"), "");
}

TEST(CommonUtilitiesTest, ServiceVersionFromItsInfoPlist) {
    TempRoot root;
    const std::string plist = root.path() + "/Library/Application Support/KOLT/KOLTSDK/KOLTSDK.app/Contents/Info.plist";
    // An absent content means that no file is written, which is a different case from an empty
    // file.
    struct Case {
        const char* name;
        std::optional<std::string> content;
        std::string expected;
    };
    const std::string key = "<key>CFBundleShortVersionString</key>";
    // The binary case gives its length, 8 + 2 = 10 bytes, because construction from a bare literal
    // would stop at the NUL.
    const Case cases[] = {
        {"missing", std::nullopt, ""},
        {"plain", Plist("<key>CFBundleName</key><string>KOLTSDK</string>" + key + "<string>12.4.0</string>"), "12.4.0"},
        {"binary", std::string("bplist00\x00\x01", 10), ""},
        {"other value before the key", Plist("<key>Flag</key><true/>" + key + "<string>1</string>"), ""},
        {"empty version", Plist(key + "<string></string>"), ""},
        {"key last", Plist("<key>A</key><string>a</string>" + key), ""},
        {"not a plist", "<?xml version=\"1.0\"?><dict><key>x</key></dict>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps a case from reading the file of the one before it. Removing a file that is not
        // there is no error.
        fs::remove(plist);
        if (c.content) WriteFile(plist, *c.content);
        EXPECT_EQ(CCommonUtilities::getSDKCurrentVersion(), c.expected);
    }
    fs::remove(plist);
    fs::create_directories(plist); // a folder in place of the file
    EXPECT_EQ(CCommonUtilities::getSDKCurrentVersion(), "");
}

// --- folders and files ---

TEST(CommonUtilitiesTest, CreateDirectoryMakesPrivateFoldersAndTheLegacyLink) {
    TempRoot root;
    mode_t oldMask = ::umask(0); // a process without a mask must still not make world-writable folders
    const std::string sdk = CCommonUtilities::getSDKPath();
    CCommonUtilities::createDirectory(sdk);
    ::umask(oldMask);
    ASSERT_TRUE(CCommonUtilities::isDirectoryExists(sdk));
    // The path ends in a slash, so its first filename is empty and is skipped. The parent of
    // ".../KOLTSDK/" is ".../KOLTSDK", the folder itself, and the walk goes up from there,
    // stopping before the temporary root.
    for (fs::path p = sdk; p.string().size() > root.path().size(); p = p.parent_path()) {
        if (p.filename().empty()) continue;
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be
        // exactly 0755 on each created level, not just the last.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
    }
    EXPECT_FALSE(fs::exists(root.path() + "/Library/Application Support/Holmgardia/VarnickSDK/Logs"));

    // With the legacy folder present, a "Logs" link to the data folder appears there; one that exists stays.
    const std::string legacy = root.path() + "/Library/Application Support/Holmgardia/VarnickSDK/";
    // The data folder already exists by now, so this also shows that the link is made when there
    // is no folder left to create.
    fs::create_directories(legacy);
    CCommonUtilities::createDirectory(sdk);
    EXPECT_EQ(fs::read_symlink(legacy + "Logs").string(), sdk);
    CCommonUtilities::createDirectory(root.path() + "/other");
    EXPECT_EQ(fs::read_symlink(legacy + "Logs").string(), sdk);
}

TEST(CommonUtilitiesTest, FileAndDirectoryChecks) {
    TempRoot root;
    WriteFile(root.path() + "/file", "x");
    EXPECT_TRUE(CCommonUtilities::fileExists(root.path() + "/file"));
    // A folder counts as existing here, so a true result does not promise a regular file.
    EXPECT_TRUE(CCommonUtilities::fileExists(root.path()));
    EXPECT_FALSE(CCommonUtilities::fileExists(root.path() + "/none"));
    EXPECT_TRUE(CCommonUtilities::isDirectoryExists(root.path()));
    EXPECT_FALSE(CCommonUtilities::isDirectoryExists(root.path() + "/file"));
}

TEST(CommonUtilitiesTest, CreatePath) {
    TempRoot root;
    // The helper needs a variable, not a literal, and must hand it back unchanged. Leading and
    // doubled slashes, as in "/a//d", add no empty level.
    std::string path = "a/b/c";
    EXPECT_EQ(CCommonUtilities::createPath(0755, root.path(), path), 0);
    EXPECT_EQ(path, "a/b/c");
    EXPECT_TRUE(fs::is_directory(root.path() + "/a/b/c"));
    std::string doubled = "/a//d";
    EXPECT_EQ(CCommonUtilities::createPath(0755, root.path(), doubled), 0);
    EXPECT_TRUE(fs::is_directory(root.path() + "/a/d"));

    WriteFile(root.path() + "/f", "file");
    std::string blocked = "f/x";
    // Clears any earlier value, so that ENOTDIR can come only from this call. The parent "f" is a
    // regular file and cannot hold "x".
    errno = 0;
    EXPECT_EQ(CCommonUtilities::createPath(0755, root.path(), blocked), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(CommonUtilitiesTest, CopyFileReportsEveryFailure) {
    TempRoot root;
    // The pattern runs through all 256 byte values, NUL included, since 7 and 256 share no factor.
    // With a 64 KiB buffer this size would take four rounds, the last one partial.
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const std::string source = root.path() + "/source", destination = root.path() + "/destination";
    WriteFile(source, content);

    EXPECT_TRUE(CCommonUtilities::copyFile(source, destination));
    EXPECT_EQ(ReadFile(destination), content);

    // The missing source must be noticed before the destination is opened for writing, or its old
    // content would be lost.
    WriteFile(destination, "keep me");
    EXPECT_FALSE(CCommonUtilities::copyFile(root.path() + "/missing", destination));
    EXPECT_EQ(ReadFile(destination), "keep me");

    EXPECT_FALSE(CCommonUtilities::copyFile(source, "/dev/full")); // every write fails: no space
    EXPECT_FALSE(CCommonUtilities::copyFile(source, root.path() + "/no/such/folder/file"));
    // Linux lets a folder be opened for reading and fails only at the read, so checking the open
    // alone would not catch this.
    EXPECT_FALSE(CCommonUtilities::copyFile(root.path(), destination)); // a folder cannot be read as a file
}

// --- strings ---

TEST(CommonUtilitiesTest, StringHelpers) {
    // Only ASCII letters change. The bytes of the umlaut stay as they are.
    EXPECT_EQ(CCommonUtilities::toLower("MiXeD 123 ÄB"), "mixed 123 Äb");
    EXPECT_TRUE(CCommonUtilities::StringEqualsIgnoreCase("Cisco Jabber", "cisco JABBER"));
    EXPECT_FALSE(CCommonUtilities::StringEqualsIgnoreCase("Zoom", "Zoom "));

    struct Replace {
        const char *text, *from, *to, *expected;
    };
    // Inserted text is not searched again: three "a" become six, where a rescan would never end.
    // An empty search string leaves the text alone.
    for (const Replace& r : {Replace{"aaa", "a", "aa", "aaaaaa"}, Replace{"abc", "", "x", "abc"},
                             Replace{"a.b.c", ".", "", "abc"}, Replace{"xyz", "q", "r", "xyz"}}) {
        EXPECT_EQ(CCommonUtilities::replaceAll(r.text, r.from, r.to), r.expected) << r.text;
    }

    struct Tokens {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Empty pieces are kept at the start and in the middle, but a separator at the end adds none:
    // "1..2" gives three pieces and "2." gives one.
    for (const Tokens& t : {Tokens{"2.1", {"2", "1"}}, Tokens{"2.", {"2"}}, Tokens{"", {}}, Tokens{".2", {"", "2"}},
                            Tokens{"1..2", {"1", "", "2"}}}) {
        // The pieces are appended, so a caller that reuses a vector must clear it first.
        std::vector<std::string> pieces = {"kept"};
        CCommonUtilities::tokenizeString(t.text, '.', pieces);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), t.pieces.begin(), t.pieces.end());
        EXPECT_EQ(pieces, expected) << t.text;
    }

    EXPECT_FALSE(CCommonUtilities::isNumericString(""));
    EXPECT_FALSE(CCommonUtilities::isNumericString("12a"));
    EXPECT_FALSE(CCommonUtilities::isNumericString("-1"));
    EXPECT_TRUE(CCommonUtilities::isNumericString("007"));

    // The result is eight characters from the prefix on, found in either case and returned as
    // written. Text without the prefix, or shorter than it, gives "None".
    EXPECT_EQ(CCommonUtilities::getPIDFromDevicePath("USB\\VID_1395&PID_0040&MI_03"), "PID_0040");
    EXPECT_EQ(CCommonUtilities::getPIDFromDevicePath("vid_1395&pid_00a0"), "pid_00a0");
    EXPECT_EQ(CCommonUtilities::getPIDFromDevicePath("VID_1395"), "None");
    EXPECT_EQ(CCommonUtilities::getPIDFromDevicePath("PI"), "None");

    EXPECT_FALSE(CCommonUtilities::checkSubKeyValue("Some plugin"));
    EXPECT_FALSE(CCommonUtilities::checkSubKeyValue("Qt Designer qt tools"));
    EXPECT_TRUE(CCommonUtilities::checkSubKeyValue("Notepad++"));
    EXPECT_TRUE(CCommonUtilities::checkSubKeyValue("Zoom"));

    // This lookup is case-sensitive, unlike StringEqualsIgnoreCase.
    EXPECT_TRUE(CCommonUtilities::isThisSPSupportsMultipleHS("Cisco Jabber"));
    EXPECT_FALSE(CCommonUtilities::isThisSPSupportsMultipleHS("cisco jabber"));
    EXPECT_FALSE(CCommonUtilities::isThisSPSupportsMultipleHS(""));
}

TEST(CommonUtilitiesTest, CharacterBuffers) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The last two arguments are the buffer size and the count. The count must be smaller to leave
    // room for the NUL: 3 of 4 fits, 4 of 4 does not.
    CCommonUtilities::secureStringCopy(buffer, "abcdef", 4, 4); // count not below size: nothing written
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
    CCommonUtilities::secureStringCopy(buffer, "abcdef", 4, 3);
    EXPECT_STREQ(buffer, "abc");
    CCommonUtilities::secureStringCopy(buffer, "z", 4, 3);
    EXPECT_STREQ(buffer, "z");
    CCommonUtilities::secureStringCopy(nullptr, "z", 4, 3);

    char* copy = nullptr;
    EXPECT_TRUE(CCommonUtilities::CreateCharArrFromString(std::string("ab\0cd", 5), &copy));
    // The caller owns the array and must release it with delete[], as this pointer does. It holds
    // the string's size plus one, here 5 + 1 = 6 bytes.
    std::unique_ptr<char[]> owned(copy);
    EXPECT_EQ(std::string(copy, 6), std::string("ab\0\0\0\0", 6)); // up to the first NUL, zero-filled
}

TEST(CommonUtilitiesTest, Time) {
    const std::string text = CCommonUtilities::getCurrentTimeAsString();
    // The form is that of ctime without its newline, with the day padded by a space:
    // 3+1+3+1+2+1+8+1+4 = 24 characters.
    EXPECT_EQ(text.size(), 24u);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d \d{4})")))
        << text;
    long long before = std::time(nullptr);
    long long epoch = std::stoll(CCommonUtilities::getCurrentTimeInEpochFormat());
    EXPECT_GE(epoch, before);
    EXPECT_LE(epoch, before + 5);
    CCommonUtilities::addDelay(-5); // returns at once
}

TEST(CommonUtilitiesTest, SoftphoneLists) {
    auto make = [](const std::string& name) {
        auto info = std::make_shared<CSoftphoneInfo>();
        info->name = name;
        return info;
    };
    // Both lookups count from 1 and return the first match, so Zoom gives 1 despite its second
    // entry. They differ when nothing matches: 0 from one, -1 from the other. Subtract one before
    // using a match as a vector index.
    SoftphoneInfoList list = {make("Zoom"), make("Dstny"), make("Zoom")};
    EXPECT_EQ(CCommonUtilities::checkIfSFPresentInList(list, "Dstny"), 2);
    EXPECT_EQ(CCommonUtilities::checkIfSFPresentInList(list, "Zoom"), 1);
    EXPECT_EQ(CCommonUtilities::checkIfSFPresentInList(list, "zoom"), 0);
    EXPECT_EQ(CCommonUtilities::checkIfSFPresentInList({}, "Zoom"), 0);
    EXPECT_EQ(CCommonUtilities::getSoftphoneIndex(list, "Dstny"), 2);
    EXPECT_EQ(CCommonUtilities::getSoftphoneIndex(list, "Teams"), -1);
    EXPECT_EQ(CCommonUtilities::getSoftphoneIndex(list, ""), -1);
    EXPECT_EQ(CCommonUtilities::getSoftphoneIndex({}, "Zoom"), -1);
    EXPECT_TRUE(CCommonUtilities::checkIfSoftPhonePresentInList(list, "Zoom"));
    EXPECT_FALSE(CCommonUtilities::checkIfSoftPhonePresentInList(list, "ZOOM"));
    // This check takes plain names and ignores case, but still compares whole names: "Skype" does
    // not stand for "Skype for Business".
    EXPECT_TRUE(CCommonUtilities::CheckIfSPPresentInList({"Skype for Business"}, "skype FOR business"));
    EXPECT_FALSE(CCommonUtilities::CheckIfSPPresentInList({"Skype"}, "Skype for Business"));
}

} // namespace
