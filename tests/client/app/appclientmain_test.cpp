#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/app/appclientmain.h"
#include "client/app/coremain.h"
#include "client/app/phone.h"
#include "client/app/start_steps.h"
#include "client/app/startpage.h"
#include "client/core/debug.h"
#include "client/core/trace_output.h"
#include "client/service/socket.h"
#include "client/webserver/webserver.h"
#include "tests/support/fake_platform.h"
#include "tests/support/files.h"
#include "tests/support/loop_driver.h"
#include "tests/support/netns.h"
#include "tests/support/task_loop.h"

namespace {

// ---- options ------------------------------------------------------------------------------------

AppClientOptions read(std::vector<const char*> argv) {
    AppClientOptions o;
    o.Read(static_cast<int>(argv.size()), argv.data());
    return o;
}

TEST(AppClientOptionsTest, DefaultsWithoutOptions) {
    AppClientOptions o = read({"client"});
    EXPECT_EQ(o.apiRelay, "");
    EXPECT_FALSE(o.servicePassword);
    EXPECT_FALSE(o.noPlainHttp || o.noAppProxy || o.noUpdateService || o.turnOnly || o.iceNoHost || o.phoneLoad ||
                 o.hdVideo || o.recordRtpStream);
    EXPECT_EQ(o.httpHostname, "localhost");
    EXPECT_FALSE(o.httpsCert || o.autostartSettingsApp || o.server);
    EXPECT_EQ(o.passOn, (std::vector<std::string>{"client"}));

    ClientMediaOptions m = o.MediaOptions("");
    EXPECT_EQ(std::vector<int32_t>({m.appSharingNumUpdates, m.appSharingCaptureTimer, m.appSharingBitrate,
                                    m.appSharingBitrate2, m.appSharingJpegQuality, m.appSharingUpdateSum,
                                    m.appSharingWaitAckMs, m.mediaDropPacketsTx, m.mediaDropPacketsRx, m.execInterval,
                                    m.integer1, m.integer2, m.integer3, m.integer4, m.integer5, m.integer6}),
              std::vector<int32_t>({32, 100, 500, 500, 65, 5000, 200, 0, 0, 160, 0, 700, 700, 700, 700, 0}));
    EXPECT_FALSE(m.certificate);
    EXPECT_EQ(m.certificateLength, 0u);
}

TEST(AppClientOptionsTest, EveryOptionIsTakenAndTheRestPassedOnInOrder) {
    AppClientOptions o = read({"client",
                               "--http=10",
                               "--apirelay=/x/a",
                               "--password=pw=1",
                               "--no-plain-http",
                               "--no-appproxy",
                               "--no-update-service",
                               "--turn-only",
                               "--ice-no-host",
                               "--phoneload",
                               "--hd-video",
                               "--record-rtp-stream",
                               "--http-hostname=h.example",
                               "--https-cert=PEM",
                               "--autostart-settings-app=settings",
                               "--server=pbx.example",
                               "--appsharing-num-updates=1",
                               "--appsharing-jpeg-quality=2",
                               "--appsharing-capture-timer=3",
                               "--appsharing-bitrate=4",
                               "--appsharing-update-sum=5",
                               "--appsharing-wait-milliseconds-ack=6",
                               "--media-drop-packets-tx=7",
                               "--media-drop-packets-rx=8",
                               "--exec-interval=9x",
                               "--log-flags=0x1"});
    EXPECT_EQ(o.apiRelay, "/x/a");
    EXPECT_EQ(o.servicePassword, "pw=1"); // the value is everything after the first "="
    EXPECT_TRUE(o.noPlainHttp && o.noAppProxy && o.noUpdateService && o.turnOnly && o.iceNoHost && o.phoneLoad &&
                o.hdVideo && o.recordRtpStream);
    EXPECT_EQ(o.httpHostname, "h.example");
    EXPECT_EQ(o.httpsCert, "PEM");
    EXPECT_EQ(o.autostartSettingsApp, "settings");
    EXPECT_EQ(o.server, "pbx.example");
    EXPECT_EQ(o.passOn, (std::vector<std::string>{"client", "--http=10", "--log-flags=0x1"}));

    ClientMediaOptions m = o.MediaOptions("CERT");
    EXPECT_TRUE(m.turnOnly && m.noHostCandidates && m.phoneLoad && m.hdVideo && m.recordRtpStream);
    EXPECT_EQ(std::vector<int32_t>({m.appSharingNumUpdates, m.appSharingJpegQuality, m.appSharingCaptureTimer,
                                    m.appSharingBitrate, m.appSharingBitrate2, m.appSharingUpdateSum,
                                    m.appSharingWaitAckMs, m.mediaDropPacketsTx, m.mediaDropPacketsRx, m.execInterval}),
              std::vector<int32_t>({1, 2, 3, 4, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(m.certificate, "CERT");
    EXPECT_EQ(m.certificateLength, 4u);
}

TEST(AppClientOptionsTest, OnlyWholeOptionNamesMatch) {
    struct Case {
        const char* arg;
        bool passedOn;
    } cases[] = {
        {"--apirelay", true},        // no "=": not the relay address
        {"--apirelayx=/y", true},    // the part up to "=" must be the whole option
        {"--no-plain-http=1", true}, // flags match exactly
        {"--no-plain-httpx", true},  {"--turn-only", false},     {"--server", true},
        {"-password=x", true},       {"--passwordfile=x", true}, {"--password-file=/f", false},
    };
    for (const Case& c : cases) {
        AppClientOptions o = read({"client", c.arg});
        EXPECT_EQ(std::find(o.passOn.begin(), o.passOn.end(), c.arg) != o.passOn.end(), c.passedOn) << c.arg;
    }
    EXPECT_EQ(read({"client", "--apirelay"}).apiRelay, "");
    EXPECT_FALSE(read({"client", "--no-plain-http=1"}).noPlainHttp);
}

// ---- passwords and secret files -----------------------------------------------------------------

TEST(AppClientPasswordTest, TheAppPasswordHas52CharactersAndDecodesTo32Fresh) {
    std::string a = make_app_password(), b = make_app_password();
    EXPECT_EQ(a.size(), 52u);
    EXPECT_NE(a, b);
    std::string plain = Webserver::DecodeAppPassword(a);
    ASSERT_EQ(plain.size(), 32u);
    for (char c : plain) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '!' || c == '_') << c;
}

class SecretFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text, mode_t mode) {
        std::string path = folder / name;
        kolt_test::WriteFile(path, text);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    TempFolder folder;
    std::string value, why;
};

TEST_F(SecretFileTest, AnOwnerOnlyFileGivesItsFirstLine) {
    EXPECT_TRUE(read_secret_file(Write("p", "s3cret\nrest\n", 0600), true, &value, &why)) << why;
    EXPECT_EQ(value, "s3cret");
    EXPECT_TRUE(read_secret_file(Write("c", "A\nB\n", 0400), false, &value, &why)) << why;
    EXPECT_EQ(value, "A\nB\n");
}

TEST_F(SecretFileTest, OthersLinksFoldersAndEmptyFilesAreRefused) {
    std::string p = Write("p", "s3cret\n", 0600);
    for (mode_t mode : {0640, 0604, 0620, 0660}) {
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        value.clear();
        EXPECT_FALSE(read_secret_file(p, true, &value, &why)) << std::oct << mode;
        EXPECT_EQ(value, "");
    }
    ASSERT_EQ(chmod(p.c_str(), 0600), 0);
    std::string link = folder / "link";
    ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
    EXPECT_FALSE(read_secret_file(link, true, &value, &why));
    EXPECT_EQ(why, "a link");
    EXPECT_FALSE(read_secret_file(folder.path, true, &value, &why));
    EXPECT_FALSE(read_secret_file(Write("e", "\nsecond line\n", 0600), true, &value, &why));
    EXPECT_FALSE(read_secret_file(folder / "missing", true, &value, &why));
    if (geteuid() == 0) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(read_secret_file(p, true, &value, &why));
        EXPECT_EQ(why, "owned by another user");
    }
}

TEST(CoreCommandLineTest, SecretsOfTheProgramsCommandLineAreDropped) {
    std::vector<std::string> line =
        core_command_line("/d", {"--password=visible", "--https-cert=PEM", "--password-file=/f", "--http=1"});
    for (const std::string& a : line) {
        EXPECT_NE(a.rfind("--password=", 0), 0u) << a;
        EXPECT_NE(a.rfind("--https-cert=", 0), 0u) << a;
    }
    EXPECT_EQ(std::vector<std::string>(line.end() - 2, line.end()),
              (std::vector<std::string>{"--password-file=/f", "--http=1"}));
}

// ---- ports and addresses ------------------------------------------------------------------------

TEST(WebserverPortsTest, AdjacentPortsMoveByTwoOthersByOne) {
    struct Case {
        uint16_t http, https, movedHttp, movedHttps;
    } cases[] = {
        {10008, 10009, 10010, 10011}, {10009, 10008, 10011, 10010}, {10008, 10020, 10009, 10021}, {80, 443, 81, 444}};
    for (const Case& c : cases) {
        uint16_t http = c.http, https = c.https;
        move_webserver_ports(&http, &https);
        EXPECT_EQ(http, c.movedHttp) << c.http << "," << c.https;
        EXPECT_EQ(https, c.movedHttps) << c.http << "," << c.https;
    }
}

TEST(StartPageTest, WithoutPlainHttpEveryServiceAddressIsSecureWhileTheClientPagesStayPlain) {
    ServiceAddresses a;
    a.https = true;
    a.host = "127.0.0.1";
    a.httpPort = 10008;
    a.httpsPort = 10009;
    EXPECT_EQ(a.Http("/appproxy/ext/"), "https://127.0.0.1:10009/appproxy/ext/");
    EXPECT_EQ(a.Ws("/apirelay/local"), "wss://127.0.0.1:10009/apirelay/local");
    EXPECT_EQ(a.PlainHttp("/client/fixcert.htm"), "http://127.0.0.1:10008/client/fixcert.htm");
    StartPage page;
    page.addresses = a;
    page.appProxy = a.Http("/appproxy/ext/");
    page.servicePassword = "pw";
    EXPECT_EQ(page.Address(), "https://127.0.0.1:10009/client/start.htm?launcherVersion=16r1&launcherBuild=1611053"
                              "&proxy=https%3A%2F%2F127.0.0.1%3A10009%2Fappproxy%2Fext%2F"
                              "&apirelay=wss%3A%2F%2F127.0.0.1%3A10009%2Fapirelay%2Fclient&servicePwd=pw");
}

TEST(StartPageTest, AServerTooLongForTheSpaceLeftIsLeftOut) {
    StartPage page;
    page.addresses.host = "localhost";
    page.addresses.httpPort = 10008;
    page.servicePassword = "pw";
    const std::string base = page.Address();
    const size_t third = (StartPage::SPACE - base.size()) / 3;
    page.server = std::string(third - 1, 'a');
    EXPECT_EQ(page.Address(), base + "&server=" + *page.server);
    page.server = std::string(third, 'a');
    EXPECT_EQ(page.Address(), base);
    // a host that leaves no room: the address stays within its space, the password is not cut into
    page.addresses.host = std::string(2100, 'h');
    EXPECT_LT(page.Address().size(), StartPage::SPACE);
}

// ---- the start-up object on a real loop -----------------------------------------------------------

// Collects the trace lines of the test.
class TraceLines {
public:
    TraceLines() {
        Debug::GetInstance();
        current = this;
        trace_set_writer(&writer);
    }
    ~TraceLines() {
        trace_set_writer(nullptr);
        current = nullptr;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
    // Position of the first line that begins with text, -1 when none.
    int Find(const std::string& text) {
        std::vector<std::string> l = Lines();
        for (size_t i = 0; i < l.size(); i++)
            if (l[i].rfind(text, 0) == 0) return int(i);
        return -1;
    }
    std::string All() {
        std::string out;
        for (const std::string& l : Lines()) out += l + "\n";
        return out;
    }

private:
    static void Line(const char* text) {
        std::lock_guard<std::mutex> lock(current->m);
        current->lines.push_back(text ? text : "");
    }
    static void Formatted(const char* format, va_list args) {
        char buffer[4096];
        vsnprintf(buffer, sizeof(buffer), format, args);
        Line(buffer);
    }
    static inline TraceLines* current = nullptr;
    TraceWriter writer{Line, Formatted};
    std::mutex m;
    std::vector<std::string> lines;
};

class AppClientMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TABULO_DATA_DIR", (folder / "data").c_str(), 1);
        app_platform_set(&platform);
    }
    void TearDown() override {
        app_platform_set(nullptr);
        unsetenv("TABULO_DATA_DIR");
    }
    std::vector<char*> Argv(std::vector<std::string> extra) {
        arguments = {"client", "--webserver=" + (folder / "data") + "/w", "--apirelay=" + (folder / "data") + "/a",
                     "--http-hostname=127.0.0.1", "--no-update-service"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        return argv;
    }

    TempFolder folder;
    RecordingPlatform platform;
    TraceLines trace;
    std::vector<std::string> arguments;
};

TEST_F(AppClientMainTest, StartsTheServicesInOrderAndDeletesThemAfterTheLoop) {
    TaskLoop loop;
    LoopDriver driver(loop.get());
    std::vector<char*> argv = Argv({"--http=0", "--https=0", "--server=pbx.example"});
    auto main = std::make_unique<AppClientMain>(loop.get(), int(argv.size()), argv.data());
    EXPECT_EQ(AppClientMain::Instance(), main.get());
    EXPECT_EQ(main->AppPassword().size(), 52u);
    EXPECT_EQ(main->ServicePassword().size(), 32u);
    std::string page;
    driver.Play([&] {
        ASSERT_TRUE(driver.Await([&] { return !main->StartPageAddress().empty(); }));
        driver.OnLoop([&] {
            page = main->StartPageAddress();
            const ServiceAddresses& a = main->Addresses();
            EXPECT_NE(a.httpPort, 0);
            EXPECT_NE(a.httpsPort, 0);
            EXPECT_FALSE(main->PortsChanged());
            EXPECT_EQ(page.rfind("http://127.0.0.1:" + std::to_string(a.httpPort) + "/client/start.htm?", 0), 0u);
            EXPECT_NE(page.find("&servicePwd="), std::string::npos);
            EXPECT_EQ(page.find("portsChanged"), std::string::npos);
            EXPECT_NE(page.find("&server=pbx.example"), std::string::npos);
            EXPECT_EQ(app_fix_certificate_page(),
                      "http://127.0.0.1:" + std::to_string(a.httpPort) + "/client/fixcert.htm");
            ASSERT_NE(main->MediaOptions(), nullptr);
            EXPECT_TRUE(main->MediaOptions()->certificate.has_value());
            // The registry's listener is start-up, which hands the current flags to the platform.
            EXPECT_FALSE(platform.With("LogFlagsChanged").empty());
            // The platform's registration check runs start-up's check, which the client main
            // object answers (no client websocket address is known).
            platform.calls.clear();
            phone_ras_registration_check();
            EXPECT_EQ(platform.With("RasRegistrationCheckConfirm").size(), 1u);
        });
    });
    main.reset();
    EXPECT_EQ(AppClientMain::Instance(), nullptr);
    EXPECT_EQ(app_fix_certificate_page(), "");

    const char* order[] = {"start browser",
                           "start webserver",
                           "start client",
                           "start appproxy",
                           "start apirelay",
                           "start launcherapi",
                           "start contactsSearch",
                           "start contactsLookup",
                           "start updateService: Do not check for updates",
                           "start medialib",
                           "start ringer",
                           "start signaling",
                           "set url: ",
                           "shutdown complete, deleting services",
                           "deleting services complete"};
    int last = -1;
    for (const char* line : order) {
        int at = trace.Find(line);
        EXPECT_GT(at, last) << line << "\n" << trace.All();
        last = std::max(last, at);
    }
    // Nothing of these was built into this test: each place is skipped, and nothing is announced.
    EXPECT_GE(trace.Find("medialib not built: skipped"), 0);
    EXPECT_GE(trace.Find("signaling not built: skipped"), 0);
    EXPECT_EQ(trace.All().find("servicePwd="), std::string::npos) << "the query is never traced";
    struct stat st {};
    EXPECT_EQ(stat((folder / "data/notifications").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(stat((folder / "data/appproxy").c_str(), &st), 0);
}

TEST_F(AppClientMainTest, AWebserverWhosePortsAreTakenIsRestartedOnMovedPorts) {
    // In a namespace of its own the fixed ports are free but for the three pairs held here: the
    // webserver moves by two ports three times and then serves.
    NetNs ns;
    REQUIRE_NETNS(ns);
    constexpr uint16_t http = 20008;
    std::vector<int> held;
    for (uint16_t port : {http, uint16_t(http + 2), uint16_t(http + 4)}) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ASSERT_EQ(listen(s, 1), 0);
        held.push_back(s);
    }
    TaskLoop loop;
    LoopDriver driver(loop.get());
    std::vector<char*> argv = Argv({"--http=" + std::to_string(http), "--https=" + std::to_string(http + 1)});
    auto main = std::make_unique<AppClientMain>(loop.get(), int(argv.size()), argv.data());
    driver.Play([&] {
        ASSERT_TRUE(driver.Await([&] { return !main->StartPageAddress().empty(); })) << trace.All();
        driver.OnLoop([&] {
            EXPECT_TRUE(main->PortsChanged());
            EXPECT_EQ(main->Restarts(), 3u);
            EXPECT_EQ(main->Addresses().httpPort, http + 6);
            EXPECT_EQ(main->Addresses().httpsPort, http + 7);
        });
    });
    for (unsigned moved : {2u, 4u, 6u})
        EXPECT_GE(trace.Find("start webserver again with ports " + std::to_string(http + moved) + "," +
                             std::to_string(http + moved + 1)),
                  0)
            << trace.All();
    main.reset();
    for (int s : held) close(s);
    EXPECT_GE(trace.Find("deleting services complete"), 0);
}

TEST_F(AppClientMainTest, AWebserverWithoutItsSocketSaysWhyAndEndsWithoutMovingPorts) {
    // Other ports cannot help when the plug-in socket cannot be made: no restart, the cause once.
    TaskLoop loop;
    kolt_test::WriteFile(folder / "a-file", "not a folder");
    std::vector<char*> argv = Argv({"--http=0", "--https=0", "--webserver=" + (folder / "a-file") + "/w"});
    auto main = std::make_unique<AppClientMain>(loop.get(), int(argv.size()), argv.data());
    loop.Run(); // the client ends its loop itself
    ASSERT_FALSE(loop.TimedOut()) << trace.All();
    EXPECT_EQ(main->ExitStatus(), 1);
    EXPECT_EQ(main->Restarts(), 0u);
    EXPECT_FALSE(main->PortsChanged());
    EXPECT_EQ(main->StartPageAddress(), "");
    const std::string all = trace.All();
    const std::string cause =
        "webserver could not start: cannot make its socket " + (folder / "a-file") + "/w: Not a directory";
    EXPECT_GE(trace.Find(cause), 0) << all;
    EXPECT_EQ(all.find("webserver could not start", all.find("webserver could not start") + 1), std::string::npos)
        << "said once";
    EXPECT_EQ(trace.Find("start webserver again"), -1);
    EXPECT_EQ(trace.Find("start client"), -1);
    main.reset();
}

// A connection made through start-up's TCP provider.
class Connection : public USocket {
public:
    void SocketConnectComplete(ISocket*) override { connected = true; }
    void SocketShutdown(ISocket*, socket_shutdown_reason_t r) override {
        shut = true;
        reason = r;
    }
    void SocketRecvCanceled(ISocket*, void*) override {}
    bool connected = false, shut = false;
    socket_shutdown_reason_t reason = SSR_NORMAL;
};

TEST_F(AppClientMainTest, TheRegistrationCheckEndsConnectionsWhoseLocalAddressIsGone) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    if (!ns.AddLinkUp("t0") || !ns.Ip("addr add 10.9.0.1/24 dev t0")) GTEST_SKIP() << "no test interface here";
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "10.9.0.1", &a.sin_addr);
    socklen_t len = sizeof(a);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string to = "10.9.0.1:" + std::to_string(ntohs(a.sin_port));

    TaskLoop loop;
    LoopDriver driver(loop.get());
    std::vector<char*> argv = Argv({"--http=0", "--https=0"});
    auto main = std::make_unique<AppClientMain>(loop.get(), int(argv.size()), argv.data());
    Connection c;
    ISocket* s = nullptr;
    int accepted = -1;
    driver.Play([&] {
        ASSERT_TRUE(driver.Await([&] { return !main->StartPageAddress().empty(); }));
        driver.OnLoop([&] {
            s = main->TcpProvider()->CreateSocket(loop.get(), &c, nullptr);
            s->Connect(to.c_str());
        });
        ASSERT_TRUE(driver.Await([&] { return c.connected; }));
        accepted = accept(listener, nullptr, nullptr);
        // While the address is there the check leaves the connection alone.
        driver.OnLoop([&] { phone_ras_registration_check(); });
        driver.OnLoop([&] { EXPECT_FALSE(c.shut); });
        ASSERT_TRUE(ns.Ip("addr del 10.9.0.1/24 dev t0"));
        driver.OnLoop([&] {
            platform.calls.clear(); // the platform is the loop's
            phone_ras_registration_check();
        });
        EXPECT_TRUE(driver.Await([&] { return c.shut; }));
        driver.OnLoop([&] {
            // the rest of the check ran as well
            EXPECT_EQ(platform.With("RasRegistrationCheckConfirm").size(), 1u);
            delete s;
            s = nullptr;
        });
    });
    main.reset();
    EXPECT_EQ(c.reason, SSR_SOCKET_ERROR);
    if (accepted >= 0) close(accepted);
    close(listener);
}

} // namespace
