#include "client/shell/headless_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "client/app/browser.h"
#include "client/app/coremain.h"
#include "client/app/startpage.h"
#include "client/audio/audio_shell.h"
#include "client/audio/ios_dsp.h"
#include "client/core/base64.h"
#include "client/shell/ios_debug.h"
#include "client/shell/ios_main.h"
#include "platform/audio/scripted_system.h"
#include "tests/support/fake_launcher.h"
#include "tests/support/files.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_clock.h"
#include "tests/support/wait_limit.h"

namespace {

TEST(ShellMessageTextTest, MasksSecretsAndQueries) {
    EXPECT_EQ(shell_message_text({"forms_set_forms_property", {"FORMS/PUSH-PASSWORD", "hunter2"}}),
              "forms_set_forms_property FORMS/PUSH-PASSWORD,*******");
    EXPECT_EQ(shell_message_text({"forms_webserver_started",
                                  {"0", "http://127.0.0.1:10008/client/start.htm?servicePwd=abc", "tabulo/1611053"}}),
              "forms_webserver_started 0,http://127.0.0.1:10008/client/start.htm,tabulo/1611053");
    EXPECT_EQ(shell_message_text({"forms_set_offline", {"0", "60000"}}), "forms_set_offline 0,60000");
}

TEST(CertificateProfileTest, LengthIsTheTextPlus1380AndPlistlibReadsIt) {
    std::string body = "MIIBszCCAVmgAwIBAgIUQ0\nZXhhbXBsZQ==\n";
    std::string pem = "-----BEGIN CERTIFICATE-----\n" + body +
                      "-----END CERTIFICATE-----\n"
                      "-----BEGIN PRIVATE KEY-----\nKEY\n-----END PRIVATE KEY-----\n";
    size_t length = ios_main::CertificateProfile(nullptr, pem.data(), pem.size());
    EXPECT_EQ(length, body.size() + 1380);
    std::string profile(length, '\0');
    EXPECT_EQ(ios_main::CertificateProfile(profile.data(), pem.data(), pem.size()), length);
    EXPECT_EQ(profile.find("KEY"), std::string::npos);
    TempFolder folder;
    std::ofstream(folder / "p.mobileconfig") << profile;
    std::string check =
        "/usr/bin/python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
        "p=d['PayloadContent'][0]; assert p['PayloadCertificateFileName']=='cert.pem'; "
        "assert p['PayloadContent'].startswith(b'0\\x82'); assert d['PayloadType']=='Configuration'\" " +
        (folder / "p.mobileconfig");
    EXPECT_EQ(std::system(check.c_str()), 0) << profile;
    // a text without markers gives an empty data element
    EXPECT_EQ(ios_main::CertificateProfile(nullptr, "junk", 4), 1380u);
}

// ---- the program's two threads in process ----------------------------------------------------

class FakeSignalingApp : public ISignalingApp {
public:
    bool StartCall(const char* sip, const char* number, const char* name, int, bool) override {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(std::string(sip ? sip : "-") + "," + (number ? number : "-") + "," + (name ? name : "-"));
        return false; // declined: the launcher API gets the call as well
    }
    void RegistrationCheck() override {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back("RegistrationCheck");
    }
    std::mutex m;
    std::vector<std::string> calls;
};

std::string g_dataDir;
RecordingLauncher* g_launcher = nullptr;
FakeSignalingApp* g_signaling = nullptr;

// The core thread: the platform adapter and a client main object with the fakes.
int core_body(IIoMux* iomux, int, char**) {
    ios_main platform(iomux, g_dataDir);
    auto browser = std::make_unique<Browser>(iomux, &platform, nullptr, g_dataDir);
    browser->AddLauncherApi(g_launcher);
    browser->AddNotificationUser(browser.get());
    browser->SetSignalingApp(g_signaling, nullptr, nullptr);
    browser->LauncherApiSetPushPassword("push-secret-123");
    std::string pem = "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----\n"
                      "-----BEGIN PRIVATE KEY-----\nS0VZLXNlY3JldA==\n-----END PRIVATE KEY-----\n";
    browser->SetUrls("s", "c", "pw", "http://h/fix", reinterpret_cast<const uint8_t*>(pem.data()), pem.size());
    browser->ClientFixCert();
    iomux->Run();
    browser.reset();
    return 0;
}

class Client {
public:
    explicit Client(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~Client() { close(fd); }
    std::string Say(const std::string& line) {
        std::string text = line + "\n";
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) return "send failed";
        std::string answer;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }
    int fd;
    bool connected = false;
};

TEST(HeadlessShellTest, ControlSocketReachesTheCoreAndTheLogKeepsSecrets) {
    TempFolder folder;
    g_dataDir = folder.path;
    RecordingLauncher launcher;
    FakeSignalingApp signaling;
    g_launcher = &launcher;
    g_signaling = &signaling;
    std::string log;
    {
        StderrCapture capture;
        ios_debug_register();
        HeadlessShell shell(folder.path);
        ASSERT_TRUE(shell.Open());
        struct stat st {};
        ASSERT_EQ(stat(shell.SocketPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_TRUE(StartCoreThread({"test"}, HeadlessShell::CoreEnded, core_body));
        std::thread ui([&] { shell.Run(); });
        {
            Client c(shell.SocketPath());
            ASSERT_TRUE(c.connected);
            EXPECT_EQ(c.Say("dial (+49) 123-4"), "ok");
            EXPECT_EQ(c.Say("dial " + std::string(2000, '5')), "ok");
            EXPECT_EQ(c.Say("dial "), "ok");
            EXPECT_EQ(c.Say("click nobody"), "ok");
            EXPECT_EQ(c.Say("hotkey 1"), "ok");
            EXPECT_EQ(c.Say("permalink app://x"), "ok");
            EXPECT_EQ(c.Say("registration-check"), "ok");
            EXPECT_EQ(c.Say("fly away"), "error");
            // links of the program's schemes: emergency numbers and control characters refused
            EXPECT_EQ(c.Say("open tel:112"), "error");
            // in every spelling, and dialled as well: none reaches the core
            for (const char* spelling : {"open tel:1-1-2", "open tel:112%20", "open tel:%39-1-1", "dial 1 1 2",
                                         "dial (999)\tAnn", "dial 112;phone-context=example.com"})
                EXPECT_EQ(c.Say(spelling), "error") << spelling;
            EXPECT_EQ(c.Say("open sip:a%0Ab"), "error");
            EXPECT_EQ(c.Say("open TEL:0%2089"), "ok");
            EXPECT_EQ(c.Say("open com.quorvalinde.tabulo:x+y%20z"), "ok");
            EXPECT_EQ(c.Say("shutdown"), "ok");
        }
        ui.join();
        EXPECT_EQ(StopClientCore(), 0);
        log = capture.Stop();
    }
    EXPECT_EQ(signaling.calls.size(), 4u);
    ASSERT_GE(signaling.calls.size(), 4u);
    EXPECT_EQ(signaling.calls[0], "-,+491234,-");
    EXPECT_EQ(signaling.calls[1], "-," + std::string(1023, '5') + ",-");
    EXPECT_EQ(signaling.calls[2], "RegistrationCheck");
    EXPECT_EQ(signaling.calls[3], "-,089,-");
    for (const char* call : {"StartCall -,089,-,0", "ShowApp x y z"})
        EXPECT_NE(std::find(launcher.calls.begin(), launcher.calls.end(), call), launcher.calls.end()) << call;
    ASSERT_GE(launcher.calls.size(), 6u);
    EXPECT_EQ(launcher.calls[0], "StartCall -,(+49) 123-4,-,0");
    EXPECT_EQ(launcher.calls[1], "StartCall -," + std::string(2000, '5') + ",-,0");
    EXPECT_EQ(launcher.calls[2], "PrepareCall ");
    // the click found only the client main object's own user: it reached the launcher API
    EXPECT_EQ(launcher.calls[3], "LocalNotificationClicked nobody,0,-");
    EXPECT_EQ(launcher.calls[4], "CallControl 1,");
    EXPECT_EQ(launcher.calls[5], "ShowApp app://x");
    EXPECT_NE(log.find("FORMS/PUSH-PASSWORD"), std::string::npos) << log;
    EXPECT_EQ(log.find("push-secret-123"), std::string::npos) << log;
    // the certificate went to the platform, its key did not
    EXPECT_NE(log.find("FORMS/FIX-CERT"), std::string::npos);
    EXPECT_EQ(log.find("S0VZLXNlY3JldA"), std::string::npos);
    EXPECT_EQ(log.find("PRIVATE"), std::string::npos);
    const std::string cert = "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----\n";
    EXPECT_NE(log.find("FORMS/CERTIFICATE," + base64_encode(cert.data(), cert.size()) + "\n"), std::string::npos)
        << log;
    EXPECT_EQ(kolt_test::ReadFile(folder / "cert.pem"),
              "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----\n");
    EXPECT_NE(log.find("PHONE/RAS-REGISTRATION-CHECK-CONFIRM"), std::string::npos);
    // neither configuration file holds the secret
    EXPECT_EQ(kolt_test::ReadFile(folder / "config.json").find("push-secret"), std::string::npos);
}

// The platform audio device's user: device-list answers and hook keys, from the core thread.
class DspUser : public UAudioPhone {
public:
    void AudioFrame(IAudioPhone*) override {}
    void AudioDeviceList(void* context) override { Add(context ? "list context" : "list 0"); }
    void AudioRouteChanged(const char*) override {}
    void HookKeyReceived(const char* id, uint8_t key) override {
        Add("hook " + std::string(id) + " " + std::to_string(key));
    }
    void HookDeviceMsg(const char*, const char*) override {}
    void CloseAudioPhoneComplete() override {}
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}

    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(e);
        cv.notify_all();
    }
    bool AwaitCount(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kolt_test::kWaitLimit, [&] { return events.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
};

platform_audio::ScriptedAudioSystem* g_audio = nullptr;
DspUser* g_dspUser = nullptr;
bool g_startDevice = false;

class AudioLog : public IInstanceLog {
public:
    AudioLog() { logFlags = LOG_AUDIO; }
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "audio"; }
};

// The core thread with the platform audio device on the scripted audio system.
int dsp_core_body(IIoMux* iomux, int, char**) {
    ios_main platform(iomux, g_dataDir);
    auto browser = std::make_unique<Browser>(iomux, &platform, nullptr, g_dataDir);
    browser->AddLauncherApi(g_launcher);
    AudioLog log;
    std::unique_ptr<ios_dsp> dsp = ios_dsp::Create(iomux, &log, 160, g_audio);
    dsp->SetUser(g_dspUser);
    if (g_startDevice) dsp->StartDevice("", AUDIO_PHONE_MODE_COMMUNICATION, 16000, 16000);
    iomux->Run();
    dsp.reset();
    browser.reset();
    return 0;
}

TEST(HeadlessShellTest, DspCommandsReachThePlatformAudioDevice) {
    TempFolder folder;
    g_dataDir = folder.path;
    RecordingLauncher launcher;
    g_launcher = &launcher;
    platform_audio::ScriptedAudioSystem audio;
    platform_audio::Device headset;
    headset.name = "Headset A";
    headset.inputUid = "hs:input";
    headset.outputUid = "hs:output";
    headset.inputChannels = headset.outputChannels = 1;
    headset.transport = platform_audio::kTransportUsb;
    audio.AddDevice(headset);
    audio.Drain();
    g_audio = &audio;
    DspUser user;
    g_dspUser = &user;
    std::string log;
    {
        StderrCapture capture;
        ios_debug_register();
        HeadlessShell shell(folder.path);
        ASSERT_TRUE(shell.Open());
        ASSERT_TRUE(StartCoreThread({"test"}, HeadlessShell::CoreEnded, dsp_core_body));
        std::thread ui([&] { shell.Run(); });
        {
            Client c(shell.SocketPath());
            ASSERT_TRUE(c.connected);
            EXPECT_EQ(c.Say("dsp AUDIO-DEVICES-UPDATED"), "ok");
            EXPECT_EQ(c.Say("dsp HEADSET-HOOK"), "ok");
            EXPECT_TRUE(user.AwaitCount(2));
            // plugged twice with the same value: one enumeration
            EXPECT_EQ(c.Say("dsp HEADSET-PLUGGED 1"), "ok");
            EXPECT_EQ(c.Say("dsp HEADSET-PLUGGED 1"), "ok");
            EXPECT_EQ(c.Say("dsp EARPIECE-PROXIMITY 0"), "ok");
            EXPECT_EQ(c.Say("dsp AUDIO-DEVICES-UPDATED"), "ok");
            EXPECT_TRUE(user.AwaitCount(4));
            // The audio-change counter of the core's request word: the device follows the session.
            ios_post_audio_change();
            EXPECT_EQ(c.Say("dsp AUDIO-DEVICES-UPDATED"), "ok");
            EXPECT_TRUE(user.AwaitCount(5));
            EXPECT_EQ(c.Say("dsp VOLUME 3"), "error");
            EXPECT_EQ(c.Say("shutdown"), "ok");
        }
        ui.join();
        EXPECT_EQ(StopClientCore(), 0);
        log = capture.Stop();
    }
    std::vector<std::string> events = user.events;
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "list 0");
    EXPECT_EQ(events[1], "hook hs:input\nhs:output 129");
    EXPECT_EQ(std::count(events.begin(), events.end(), "list 0"), 4);
    EXPECT_NE(log.find("AUDIO update_dsp(1)"), std::string::npos) << "only the audio change forces";
    g_audio = nullptr;
    g_dspUser = nullptr;
}

TEST(HeadlessShellTest, ExternalAppsStartWithoutAShellAndNotificationsAreKept) {
    TempFolder folder;
    HeadlessShell shell(folder.path);
    std::string out = folder / "out";
    // The parameter is one argument, however it reads to a shell.
    std::string script = folder / "app.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " << out << "\n";
    chmod(script.c_str(), 0700);
    forms_ring().Post({"forms_start_external_app", {"0", script, "a b; touch " + (folder / "pwned")}});
    forms_ring().Post({"forms_add_local_notification", {"0", "k1", "1", "Call from Ann", "via x"}});
    forms_ring().Post({"forms_add_local_notification", {"0", "k2", "1", "Missed", ""}});
    forms_ring().Post({"forms_remove_local_notification", {"0", "k2"}});
    shell.DrainMessages();
    for (int i = 0; i < 500 && kolt_test::ReadFile(out).empty(); i++) usleep(10000);
    EXPECT_EQ(kolt_test::ReadFile(out), "1|a b; touch " + (folder / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
    ASSERT_EQ(shell.Notifications().size(), 1u);
    EXPECT_EQ(shell.Notifications().at("k1"), "Call from Ann\nvia x");
}

// Pushes made by an RC4 of the test's own (tests/client/shell/desktop/push_maker.py) with the salt "s4lt"
// and the password 0a0b0c: a chat message "m1" from Ann, then the withdrawal of every "m..." one.
TEST(HeadlessShellTest, PushesOnTheControlSocketShowAndWithdrawTheirNotifications) {
    const std::string shown =
        R"(push {"type": "notification", "salt": "s4lt", "data": "dd4cdb67e81eef827946646193cb36f6876b6ad56160a53c0e)"
        R"(933ffe76b02c457f49271316439ff1b3970e44ca79dc1e8474e0f5b1045eb7b5edfe52344b3afbe740d14216a05ff27050b43b3879d)"
        R"(5d675bc3f4b"})";
    const std::string obsolete = R"(push {"type": "obsolete", "salt": "s4lt", "data": "dd4cdb67e81eef8279553b"})";
    TempFolder folder;
    HeadlessShell shell(folder.path);
    // Without the password nothing can be read: nothing shown, and a call push without payload is
    // still taken.
    EXPECT_EQ(shell.Command(shown), "ok");
    EXPECT_TRUE(shell.Notifications().empty());
    EXPECT_EQ(shell.Command("push"), "ok");
    std::ofstream(folder / "config.json") << R"({"pushPassword": "0a0b0c"})";
    EXPECT_EQ(shell.Command(shown), "ok");
    ASSERT_EQ(shell.Notifications().size(), 1u);
    EXPECT_EQ(shell.Notifications().at("m1"), "Ann\nhello");
    EXPECT_EQ(shell.Command(R"(push {"type": "badge", "badge": 7})"), "ok");
    EXPECT_EQ(shell.Command(obsolete), "ok");
    EXPECT_TRUE(shell.Notifications().empty());
}

// The next event of the UI-to-core queue; none when it is empty. The queue is process-wide and
// earlier tests moved its read position, so a miss looks the position up once.
std::optional<UiEvent> take_event() {
    static uint32_t at = 0;
    UiEvent e;
    uint32_t next = 0;
    if (event_ring().Take(at, &e, &next)) {
        at = next;
        return e;
    }
    for (uint32_t p = 0; p <= FORMS_POSITION_MASK; p++)
        if (event_ring().Take(p, &e, &next)) {
            at = next;
            return e;
        }
    return std::nullopt;
}

TEST(HeadlessShellTest, PhotosGoOneChunkPerConfirmationOneRequestAfterAnother) {
    TempFolder folder;
    const size_t chunk = HeadlessShell::PHOTO_CHUNK;
    std::string big(150000, '\0'), exact(chunk, 'x');
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 31 + i / 977);
    std::ofstream(folder / "big.png", std::ios::binary) << big;
    std::ofstream(folder / "exact.png", std::ios::binary) << exact;
    std::ofstream(folder / "contacts.json") << R"({"contacts":[{"id":"x@host.example","photo":"big.png"},)"
                                               R"({"id":"8","photo":"exact.png"},{"id":"9","photo":"gone.png"}]})";
    HeadlessShell shell(folder.path);
    while (take_event()) {
    }
    auto ask = [&](const char* name, std::vector<std::string> args) {
        args.insert(args.begin(), "0");
        forms_ring().Post({name, std::move(args)});
        shell.DrainMessages();
    };
    // id, last flag and bytes of the one event the shell has sent
    auto answer = [&]() -> std::vector<std::string> {
        std::optional<UiEvent> e = take_event();
        if (!e) return {"none"};
        EXPECT_EQ(e->number, 16);
        EXPECT_FALSE(take_event()) << "one chunk at a time";
        return e->args;
    };
    // picture addresses carry the record id hex-encoded, dots and all
    using contacts::photo_resource;
    ask("forms_webserver_get", {"a", photo_resource("file/x@host.example")});
    ask("forms_webserver_get", {"b", photo_resource("file/99")}); // waits for the first one
    ask("forms_webserver_get", {"c", photo_resource("file/8").substr(0, photo_resource("file/8").size() - 4)});
    ask("forms_webserver_get", {"d", photo_resource("file/9")});
    ask("forms_webserver_get", {"e", "/contactsphoto../big.png"});
    std::string got;
    const struct {
        const char* last;
        size_t size;
    } chunks[] = {{"0", 64000}, {"0", 64000}, {"1", 22000}};
    for (const auto& c : chunks) {
        std::vector<std::string> a = answer();
        ASSERT_EQ(a.size(), 3u);
        EXPECT_EQ(a[0], "a");
        EXPECT_EQ(a[1], c.last);
        EXPECT_EQ(a[2].size(), c.size);
        got += a[2];
        ask("forms_webserver_get_sent", {"a"});
    }
    EXPECT_EQ(got, big);
    EXPECT_EQ(answer(), (std::vector<std::string>{"b", "1", ""})); // not in the book
    ask("forms_webserver_get_sent", {"b"});
    EXPECT_EQ(answer(), (std::vector<std::string>{"c", "1", exact})); // exactly one chunk is the last
    ask("forms_webserver_get_sent", {"c"});
    EXPECT_EQ(answer(), (std::vector<std::string>{"d", "1", ""})); // its file is missing
    ask("forms_webserver_get_sent", {"d"});
    EXPECT_EQ(answer(), (std::vector<std::string>{"e", "1", ""})); // a path is no id
    ask("forms_webserver_get_sent", {"e"});
    EXPECT_EQ(answer(), (std::vector<std::string>{"none"}));
    // a stray confirmation with nothing pending is ignored; the next request starts at once
    ask("forms_webserver_get_sent", {"e"});
    ask("forms_webserver_get", {"f", photo_resource("file/8")});
    EXPECT_EQ(answer(), (std::vector<std::string>{"f", "1", exact}));
    ask("forms_webserver_get_sent", {"f"});
}

TEST(HeadlessShellTest, TheStartedWebserverIsTheDelegatesState) {
    TempFolder folder;
    HeadlessShell shell(folder.path);
    while (take_event()) {
    }
    PhoneIosDelegate& d = shell.Delegate();
    // the core's messages reach the shell through the delegate's forms object
    EXPECT_EQ(d.forms.get(), &shell.Forms());
    EXPECT_FALSE(d.webserver_started);
    EXPECT_FALSE(d.url_to_load);
    const std::string start = "http://127.0.0.1:10008/client/start.htm?servicePwd=abc";
    forms_ring().Post({"forms_webserver_started", {"0", start, "tabulo/1", "http://127.0.0.1:10008/", ""}});
    shell.DrainMessages();
    EXPECT_TRUE(d.webserver_started);
    EXPECT_EQ(d.url_to_load, start);
    EXPECT_EQ(d.webserver_url, "http://127.0.0.1:10008/");
    std::ifstream file(folder / START_PAGE_FILE);
    std::string line;
    EXPECT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, start);
}

TEST(IosMainTest, ASecondShutdownRestartsTheTimerAndTheLoopEnds) {
    TaskLoop loop;
    TempFolder folder;
    ios_main platform(loop.get(), folder.path);
    platform.ShutdownRequested();
    EXPECT_TRUE(platform.ShutdownTimerRunning());
    platform.ShutdownRequested();
    EXPECT_TRUE(platform.ShutdownTimerRunning());
    loop.Run(); // no handler holds the loop: it ends at once, well before the watchdog
    EXPECT_FALSE(loop.TimedOut());
}

// A service that does not finish its shutdown: only the loop's forced timeout ends it.
class StubbornService : public IShutdownHandler, public UTimer {
public:
    StubbornService(IIoMux* mux, ios_main* platform) : mux(mux), platform(platform), again(mux, this) {
        mux->RegisterShutdownHandler(this);
    }
    void Shutdown() override { shutdowns++; }
    void ShutdownTimeout() override {
        timeouts++;
        elapsed = std::chrono::steady_clock::now() - started;
        mux->UnregisterShutdownHandler(this);
    }
    // The first request, then the second one 1000 ms (test clock) later.
    void Start() {
        started = std::chrono::steady_clock::now();
        platform->ShutdownRequested();
        again.Start(1000);
    }
    void TimerOnTimeout(ITimer*) override {
        secondAt = std::chrono::steady_clock::now() - started;
        platform->ShutdownRequested();
    }

    IIoMux* mux;
    ios_main* platform;
    ITimer again;
    int shutdowns = 0, timeouts = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::duration secondAt{}, elapsed{};
};

TEST(IosMainTest, ASecondShutdownGivesTheServicesTheFull1800MsAgain) {
    // The scenario needs the loop to run the second request (500 ms) before the first timer ends
    // (900 ms); a machine that stalls the loop longer than that gets another try.
    for (int attempt = 0; attempt < 3; attempt++) {
        TaskLoop loop;                              // its 10 s watchdog keeps real time
        TestClock clock(loop.get(), 1000, 2, 2000); // halved
        TempFolder folder;
        ios_main platform(loop.get(), folder.path);
        StubbornService service(loop.get(), &platform);
        service.Start();
        loop.Run();
        EXPECT_FALSE(loop.TimedOut());
        EXPECT_EQ(service.timeouts, 1);
        if (service.secondAt == std::chrono::steady_clock::duration{}) continue; // stalled
        EXPECT_GE(service.shutdowns, 1);
        // The timer was asked for 1800 ms both times, and the forced end came a whole (scaled)
        // 1800 ms after the second request, not 1800 ms after the first (the loop starts a timer
        // from the time its turn began, which a loaded machine puts well before the callback).
        std::vector<unsigned> delays = clock.AllDelays();
        EXPECT_EQ(std::count(delays.begin(), delays.end(), 1800u), 2) << ::testing::PrintToString(delays);
        EXPECT_GE(service.elapsed, service.secondAt + std::chrono::milliseconds(700));
        EXPECT_GE(service.elapsed, std::chrono::milliseconds(1200)); // not the first timer's 900 ms
        EXPECT_FALSE(platform.ShutdownTimerRunning());
        return;
    }
    ADD_FAILURE() << "the loop never ran the second request in time";
}

std::vector<std::string> g_routes;

// The audio layer's route notifications reach the shell's receiver as well (the desktop's hook state
// takes them there).
TEST(IosMainTest, RouteNotificationsReachTheReceiver) {
    TaskLoop loop;
    TempFolder folder;
    ios_main platform(loop.get(), folder.path);
    g_routes.clear();
    ios_main::SetRouteReceiver([](const char* name) { g_routes.push_back(name); });
    ios_call_presentation_start();
    ios_handset_start();
    ios_headset_end();
    ios_main::SetRouteReceiver(nullptr);
    ios_speakerphone_start();
    EXPECT_EQ(g_routes, (std::vector<std::string>{"onCallPresentationStart", "onHandsetStart", "onHeadsetEnd"}));
}

TEST(IosMainTest, SettingsKeysAndPosters) {
    TaskLoop loop;
    TempFolder folder;
    forms_ring().Drain();
    ios_main platform(loop.get(), folder.path);
    platform.SetStatusBarAppearance(1, 1, 50331647);
    platform.SetShowIfLocked("k", false);
    platform.AddLocalNotification("k", 1, "t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string cert = "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----\n";
    platform.FixCertificate("http://h/fix", reinterpret_cast<const uint8_t*>(cert.data()), cert.size());
    std::vector<FormsMessage> m = forms_ring().Drain();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].args, (std::vector<std::string>{"FORMS/STATUS-BAR-APPEARANCE",
                                                   std::to_string((1 << 24) | (1 << 25) | 50331647)}));
    EXPECT_EQ(m[1].args, (std::vector<std::string>{"FORMS/HIDE-IF-LOCKED", "k"}));
    EXPECT_EQ(m[2].args.size(), 12u); // forms id and eleven texts, absent ones empty
    EXPECT_EQ(m[2].args[4], "");
    EXPECT_EQ(m[3].args, (std::vector<std::string>{"FORMS/FIX-CERT", "http://h/fix"}));
    EXPECT_EQ(kolt_test::ReadFile(folder / "cert.pem"), cert);
    struct stat st {};
    ASSERT_EQ(stat((folder / "cert.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The core's microphone mute reaches the shell's mirror (the desktop puts it on the system call
// interface's calls) while one is set.
std::vector<bool> mirroredMutes;

TEST(IosMainTest, TheCoresMicrophoneMuteReachesTheShellsMirror) {
    TaskLoop loop;
    TempFolder folder;
    ios_main platform(loop.get(), folder.path);
    mirroredMutes.clear();
    ios_main::SetMicrophoneMuteHook([](bool mute) { mirroredMutes.push_back(mute); });
    ios_set_microphone_mute(true);
    ios_set_microphone_mute(false);
    ios_main::SetMicrophoneMuteHook(nullptr);
    ios_set_microphone_mute(true);
    EXPECT_EQ(mirroredMutes, (std::vector<bool>{true, false}));
}

} // namespace

// The core's camera messages reach the shell's cameras: the list (front camera first, then the
// answer) and a started camera's pictures as event 11.
TEST(HeadlessShellTest, CameraMessagesAnsweredWithEventsAndPictures) {
    TempFolder folder;
    setenv("TABULO_CAMERAS",
           R"({"devices": [{"id": "desk", "name": "Desk", "formats": [{"width": 640, "height": 480, "code": "420v",
               "ranges": [[1, 30]]}], "count": 1},
               {"id": "lid", "name": "Lid", "front": true, "formats": [{"width": 640, "height": 480, "code": "y420",
               "ranges": [[1, 30]]}]}]})",
           1);
    HeadlessShell shell(folder.path);
    while (take_event()) {
    }
    std::thread ui([&] { shell.Run(); });
    forms_ring().Post({"forms_detect_webcams", {"0", "0x1f"}});
    forms_ring().Post({"forms_start_webcam", {"0", "desk", "(nil)", "640", "360", "0"}});
    HeadlessShell::Wake();
    std::vector<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<UiEvent> e = take_event()) {
            std::string line = std::to_string(e->number);
            // a picture as its id, time, offset, length and shape
            for (size_t i = 0; i < e->args.size(); i++)
                if (e->number != 11 || i != 4) line += "|" + e->args[i];
            got.push_back(line);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    HeadlessShell::CoreEnded();
    ui.join();
    unsetenv("TABULO_CAMERAS");
    EXPECT_EQ(got, (std::vector<std::string>{"6|lid|1|0|0x1f|Lid", "6|desk|0|0|0x1f|Desk", "8|0x1f",
                                             "11|desk|0|0|345600|640|360|640|7"}));
}

namespace headless_shell_pause_test {

int Count(platform_audio::ScriptedAudioSystem& audio, const std::string& call) {
    int n = 0;
    for (const std::string& c : audio.Calls()) n += c.rfind(call, 0) == 0;
    return n;
}

// "pause" and "resume" on the control socket reach the running device through the shell's run flag:
// its units stop and start again; a failure is written to the system log.
TEST(HeadlessShellTest, PauseAndResumeStopAndRestartTheAudioUnits) {
    TempFolder folder;
    g_dataDir = folder.path;
    RecordingLauncher launcher;
    g_launcher = &launcher;
    platform_audio::ScriptedAudioSystem audio;
    platform_audio::Device headset;
    headset.name = "Headset A";
    headset.inputUid = "hs:input";
    headset.outputUid = "hs:output";
    headset.inputChannels = headset.outputChannels = 1;
    headset.inputRate = headset.outputRate = 16000;
    headset.transport = platform_audio::kTransportUsb;
    uint32_t id = audio.AddDevice(headset);
    audio.SetDefaultDevice(platform_audio::Scope::Input, id);
    audio.SetDefaultDevice(platform_audio::Scope::Output, id);
    audio.Drain();
    g_audio = &audio;
    DspUser user;
    g_dspUser = &user;
    g_startDevice = true;
    std::string log;
    {
        StderrCapture capture;
        ios_debug_register();
        HeadlessShell shell(folder.path);
        ASSERT_TRUE(shell.Open());
        ASSERT_TRUE(StartCoreThread({"test"}, HeadlessShell::CoreEnded, dsp_core_body));
        std::thread ui([&] { shell.Run(); });
        {
            Client c(shell.SocketPath());
            ASSERT_TRUE(c.connected);
            // The start thread starts, cycles and starts the units again.
            auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
            while (Count(audio, "Start") < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            int stops = Count(audio, "Stop"), starts = Count(audio, "Start");
            ASSERT_GE(starts, 2);
            audio.Fail("Stop", -7, 1);
            EXPECT_EQ(c.Say("pause"), "ok");
            while (Count(audio, "Stop") == stops && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_GT(Count(audio, "Stop"), stops);
            EXPECT_EQ(Count(audio, "Start"), starts);
            EXPECT_EQ(c.Say("resume"), "ok");
            while (Count(audio, "Start") == starts && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_GT(Count(audio, "Start"), starts);
            EXPECT_EQ(c.Say("shutdown"), "ok");
        }
        ui.join();
        EXPECT_EQ(StopClientCore(), 0);
        log = capture.Stop();
    }
    EXPECT_NE(log.find("system log: AUDIO couldn't pause audio unit -7"), std::string::npos) << log;
    g_startDevice = false;
    g_audio = nullptr;
    g_dspUser = nullptr;
}

} // namespace headless_shell_pause_test
