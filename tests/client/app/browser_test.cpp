#include "client/app/browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "client/app/appclient_media_api.h"
#include "client/app/localstorage.h"
#include "client/app/webserver_get_tasks.h"
#include "client/appplatform/appservice/instance_log_flags.h"
#include "client/core/base64.h"
#include "client/core/language.h"
#include "platform/credstore/credstore.h"
#include "tests/support/fake_launcher.h"
#include "tests/support/fake_platform.h"
#include "tests/support/files.h"
#include "tests/support/loop_driver.h"
#include "tests/support/task_loop.h"

namespace {

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

class FakeProxy : public IAppProxy {
public:
    void Cacheable(const char* url, const char* file) override { calls.push_back(std::string(url) + " " + file); }
    void ReportConnections(bool on) override { calls.push_back(on ? "report on" : "report off"); }
    std::vector<std::string> calls;
};

class NotificationUser : public UNotifications {
public:
    void NotificationAction(const char* key, int action, const char*) override {
        actions.push_back(std::string(key) + "," + std::to_string(action));
    }
    std::vector<std::string> actions;
};

// The client service as the client main object sees it: what it is told, written down. A change it
// is told of can make one more (onChange, once): the Browser tells it right after starting that
// change's write, on the loop, so the write is still running then whatever the machine's load (a
// script that looks for the running write can miss it).
class RecordingClient : public IClient {
public:
    void RequestDone(void*) override { done++; }
    void ClientConfigChanged(UClient* writer, std::unique_ptr<ClientConfigOrigin> origin) override {
        changes.push_back(origin ? std::to_string(origin->session) + ":" + origin->src : "-");
        (void)writer;
        if (auto once = std::exchange(onChange, nullptr)) once();
    }
    void ClientStatusChanged(const char*, int) override {}
    void ClientStatusChanged(const char*, const char*) override {}
    int done = 0;
    std::vector<std::string> changes;
    std::function<void()> onChange;
};

// A Browser over a temporary data folder with a recording platform, on a loop driven by a script.
class BrowserTest : public ::testing::Test {
protected:
    BrowserTest() : mux(IIoMux::Create(0)), driver(mux.get()) {}
    ~BrowserTest() override {
        browser.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder.path, ignored);
    }

    Browser& Make() {
        browser = std::make_unique<Browser>(mux.get(), &platform, &logFlags, folder.path);
        return *browser;
    }
    // Runs the script against the loop until the configuration writes have settled.
    void Play(std::function<void()> script) {
        driver.Play(std::move(script), [this] { return !browser || browser->WriteIdle(); });
    }
    std::string File(const char* name) { return folder / name; }

    TempFolder folder;
    std::unique_ptr<IIoMux> mux;
    LoopDriver driver;
    RecordingPlatform platform;
    InstanceLogFlags logFlags;
    std::unique_ptr<Browser> browser;
};

TEST_F(BrowserTest, InvalidConfigFallsBackToTheCopy) {
    kolt_test::WriteFile(File("config.json"), R"({"offline":{"value":)");
    kolt_test::WriteFile(File("config_.json"), R"({"offline":{"value":1234},"signalingApp":{"value":false}})");
    Browser& b = Make();
    EXPECT_EQ(b.Config().autoOffline.Value(), 1234u);
    EXPECT_FALSE(b.SignalingAppOn());
    EXPECT_EQ(platform.With("SetOffline"), std::vector<std::string>{"SetOffline 1234"});
}

TEST_F(BrowserTest, EmptyConfigFallsBackAndNeitherFileKeepsDefaults) {
    kolt_test::WriteFile(File("config.json"), "");
    kolt_test::WriteFile(File("config_.json"), R"({"docking":{"value":true}})");
    EXPECT_TRUE(Make().Config().docking.Value());
    browser.reset();
    kolt_test::WriteFile(File("config.json"), "[1,2]");
    kolt_test::WriteFile(File("config_.json"), std::string("{\"docking\":{\"value\":true}}\0", 27));
    Browser& b = Make();
    EXPECT_FALSE(b.Config().docking.Value());
    EXPECT_TRUE(b.SignalingAppOn());
    EXPECT_EQ(b.Config().autoOffline.Value(), 300000u);
}

TEST_F(BrowserTest, ConstructionPutsTheConfigurationInForce) {
    kolt_test::WriteFile(File("config.json"),
                         R"({"activeAfterCloseAsked":true,"pushNotifications":1,"logFlags":{"value":"0x40000001"},)"
                         R"("noHexdump":{"value":true}})");
    Make();
    EXPECT_EQ(platform.With("SetActiveAfterCloseAsked"), std::vector<std::string>{"SetActiveAfterCloseAsked 1"});
    EXPECT_EQ(platform.With("SetPushNotifications"), std::vector<std::string>{"SetPushNotifications 1"});
    EXPECT_EQ(logFlags.CurrentFlags() & 0x40000001ull, 0x40000001ull);
    EXPECT_TRUE(logFlags.HexdumpsDisabled());
}

TEST_F(BrowserTest, TwoChangesInOnePassWriteEachFileOnce) {
    Browser& b = Make();
    Play([&] {
        driver.OnLoop([&] {
            b.Config().noHexdump.Set(true);
            b.Config().autostart.Set(true);
        });
        ASSERT_TRUE(driver.Await([&] { return b.WriteIdle() && b.Writes().fallbackWritten == 1; }));
    });
    EXPECT_EQ(b.Writes().configWritten, 1u);
    EXPECT_EQ(b.Writes().fallbackWritten, 1u);
    std::string text = kolt_test::ReadFile(File("config.json"));
    EXPECT_EQ(text, kolt_test::ReadFile(File("config_.json")));
    EXPECT_NE(text.find(R"("autostart":{"set":true,"force":false,"value":true})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("signalingApp":{"value":true,"force":false})"), std::string::npos);
    EXPECT_EQ(mode_of(File("config.json")), 0600u);
    EXPECT_EQ(mode_of(File("config_.json")), 0600u);
}

TEST_F(BrowserTest, AChangeDuringTheWriteMakesOneMoreCycle) {
    Browser& b = Make();
    // the second change lands while "config.json" is still being written
    RecordingClient second;
    second.onChange = [&] {
        EXPECT_TRUE(b.WriteRunning());
        EXPECT_EQ(b.Writes().configWritten, 0u);
        b.Config().docking.Set(false);
    };
    b.SetClient(&second);
    Play([&] {
        driver.OnLoop([&] { b.Config().docking.Set(true); });
        ASSERT_TRUE(driver.Await([&] { return b.WriteIdle() && b.Writes().fallbackWritten >= 1; }));
    });
    b.SetClient(nullptr);
    EXPECT_EQ(b.Writes().configWritten, 2u);
    EXPECT_EQ(b.Writes().fallbackWritten, 1u);
    EXPECT_NE(kolt_test::ReadFile(File("config.json")).find(R"("docking":{"set":true,"force":false,"value":false})"),
              std::string::npos);
    EXPECT_EQ(kolt_test::ReadFile(File("config.json")), kolt_test::ReadFile(File("config_.json")));
}

// Shutdown begins while a write runs and a later change waits: the change is written before the
// shutdown ends.
TEST_F(BrowserTest, AChangeWaitingForTheWriteIsWrittenWhenShutdownBegins) {
    Browser& b = Make();
    RecordingClient second;
    second.onChange = [&] {
        EXPECT_TRUE(b.WriteRunning());
        EXPECT_EQ(b.Writes().configWritten, 0u);
        b.Config().docking.Set(false);
        b.Shutdown();
    };
    b.SetClient(&second);
    Play([&] {
        driver.OnLoop([&] { b.Config().docking.Set(true); });
        ASSERT_TRUE(driver.Await([&] { return b.WriteIdle(); }));
    });
    b.SetClient(nullptr);
    EXPECT_EQ(b.Writes().configWritten, 2u);
    EXPECT_NE(kolt_test::ReadFile(File("config.json")).find(R"("docking":{"set":true,"force":false,"value":false})"),
              std::string::npos);
}

TEST_F(BrowserTest, SeventyKilobytesOfExternalAppsRoundTrip) {
    Browser& b = Make();
    std::vector<ExternalApp> expected;
    Play([&] {
        driver.OnLoop([&] {
            for (uint32_t id = 1; id <= 300; id++) {
                std::string name = "app ] " + std::to_string(id) + std::string(100, 'n');
                std::string path = "/opt/apps/" + std::to_string(id) + std::string(100, 'p');
                const char* param = id % 2 ? "--flag \"x\"" : nullptr;
                b.SetExternalApp(id, name.c_str(), path.c_str(), param, id % 3 == 0);
            }
            b.DelExternalApp(7);
            b.SetExternalApp(8, "renamed", "/bin/true", nullptr, true);
            expected = b.ExternalApps();
            b.ScheduleWrite();
        });
        ASSERT_TRUE(driver.Await([&] { return b.WriteIdle() && b.Writes().fallbackWritten == 1; }));
    });
    ASSERT_EQ(expected.size(), 299u);
    EXPECT_GT(kolt_test::ReadFile(File("config.json")).size(), 70000u);
    browser.reset();
    // the copy alone brings all of them back
    std::filesystem::remove(File("config.json"));
    Browser& again = Make();
    EXPECT_EQ(again.ExternalApps(), expected);
    // the list for the external apps client is complete in spite of the "]" in every name
    auto json = std::make_unique<json_io>(std::string(again.ExternalAppsText()).data());
    std::string text = again.ExternalAppsText();
    json = std::make_unique<json_io>(text.data());
    ASSERT_TRUE(json->read());
    EXPECT_EQ(read_external_apps(*json, 0), expected);
}

TEST_F(BrowserTest, ClearSecretsOfAnOlderFileMoveToTheCredentialStore) {
    kolt_test::WriteFile(
        File("config.json"),
        R"({"pushPassword":"p-secret","localStorage":{"SignalingServicePwd":"s-secret","SignalingServiceUsr":"u"}})");
    Browser& b = Make();
    EXPECT_EQ(platform.With("SetPushPassword"), std::vector<std::string>{"SetPushPassword p-secret"});
    Play([&] { driver.OnLoop([&] { b.ScheduleWrite(); }); });
    for (const char* name : {"config.json", "config_.json"}) {
        std::string text = kolt_test::ReadFile(File(name));
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("SignalingServiceUsr":"u")"), std::string::npos) << text;
    }
    EXPECT_EQ(mode_of(File("credentials")), 0600u);
    browser.reset();
    Browser& again = Make();
    EXPECT_STREQ(again.Config().pushPassword.Value(), "p-secret");
    EXPECT_EQ(again.LocalStorageGet("SignalingServicePwd"), std::optional<std::string>("s-secret"));
}

TEST_F(BrowserTest, LocalStorageFunctionsUseTheConfigurationWhileTheBrowserLives) {
    Browser& b = Make();
    Play([&] {
        driver.OnLoop([&] {
            local_storage_set("audioSelectedDevices", "a,b");
            std::unique_ptr<char, decltype(&free)> v(local_storage_get("audioSelectedDevices"), free);
            EXPECT_STREQ(v.get(), "a,b");
        });
        ASSERT_TRUE(driver.Await([&] { return b.WriteIdle() && b.Writes().fallbackWritten == 1; }));
    });
    EXPECT_NE(kolt_test::ReadFile(File("config.json")).find(R"("localStorage":{"audioSelectedDevices":"a,b"})"),
              std::string::npos);
    browser.reset();
    EXPECT_EQ(local_storage_get("audioSelectedDevices"), nullptr); // no store open without the browser
}

TEST_F(BrowserTest, ShutdownWaitsForAPostedWriteAndItsCopy) {
    Browser& b = Make();
    Play([&] { driver.OnLoop([&] { b.Config().ringInHeadset.Set(true); }); });
    EXPECT_EQ(b.Writes().configWritten, 1u);
    EXPECT_EQ(b.Writes().fallbackWritten, 1u);
    EXPECT_NE(kolt_test::ReadFile(File("config_.json")).find(R"("ringInHeadset":{"set":true)"), std::string::npos);
}

TEST_F(BrowserTest, AdministratorSettingsReactAndLock) {
    Browser& b = Make();
    std::string text =
        R"({"orientationAdaptationOff":{"force":true,"value":true},"offline":{"force":true,"value":60000},)"
        R"("hotkeyAppLink1":{"force":true,"value":"F5","appLink":"app1"},"displayOnIfCharging":{"value":"Dimmed"},)"
        R"("activeAfterClose":{"force":true,"value":true},"signalingApp":{"value":false}})";
    auto json = std::make_unique<json_io>(text.data());
    ASSERT_TRUE(json->read());
    Play([&] { driver.OnLoop([&] { b.LauncherApiSetAdminSettings(*json, 0, nullptr); }); });
    EXPECT_EQ(platform.With("SetOrientationAdaptationOff"), std::vector<std::string>{"SetOrientationAdaptationOff 1"});
    EXPECT_EQ(platform.With("SetOffline"), std::vector<std::string>{"SetOffline 60000"});
    EXPECT_EQ(platform.With("SetHotkey"), std::vector<std::string>{"SetHotkey 4,F5"});
    EXPECT_EQ(platform.With("SetDisplayOnIfCharging"), std::vector<std::string>{"SetDisplayOnIfCharging 1"});
    EXPECT_FALSE(b.SignalingAppOn());
    EXPECT_EQ(b.Writes().configWritten, 1u);
    // the platform's own setter is refused while the administrator locks the item
    EXPECT_FALSE(b.Config().activeAfterClose.Set(false));
    EXPECT_NE(kolt_test::ReadFile(File("config.json")).find(R"("signalingApp":{"value":false,"force":false})"),
              std::string::npos);
}

TEST_F(BrowserTest, ClientConfigMessageEditsExternalAppsAndItems) {
    Browser& b = Make();
    std::string add =
        R"({"mt":"ClientConfig","externalAppId":5,"externalAppName":"Editor","externalAppPath":"/usr/bin/ed",)"
        R"("externalAppParam":"-p x","externalAutostartApp":true,"adminSettings":{"docking":{"value":true}}})";
    std::string del = R"({"mt":"ClientConfig","externalAppId":5,"autostart":{"value":true}})";
    auto a = std::make_unique<json_io>(add.data());
    auto d = std::make_unique<json_io>(del.data());
    ASSERT_TRUE(a->read() && d->read());
    Play([&] {
        driver.OnLoop([&] {
            b.ClientConfigMessage(*a, 0);
            ASSERT_EQ(b.ExternalApps().size(), 1u);
            EXPECT_EQ(b.ExternalApps()[0].param, std::optional<std::string>("-p x"));
            EXPECT_TRUE(b.ExternalApps()[0].autostart);
            EXPECT_EQ(
                b.ExternalAppsText(),
                R"({"externalApps":[{"id":5,"name":"Editor","path":"/usr/bin/ed","param":"-p x","autostart":true}]})");
            EXPECT_TRUE(b.Config().docking.Value());
            b.ClientConfigMessage(*d, 0);
            EXPECT_TRUE(b.ExternalApps().empty());
            EXPECT_TRUE(b.Config().autostart.Value());
        });
    });
    EXPECT_EQ(kolt_test::ReadFile(File("config.json")).find("externalApps"), std::string::npos);
}

TEST_F(BrowserTest, RegistrationCheckWaitsOnlyForAKnownClientWebsocket) {
    Browser& b = Make();
    FakeProxy proxy;
    b.SetAppProxy(&proxy, "http://127.0.0.1:10008/appproxy/ext/");
    b.RegistrationCheck();
    EXPECT_EQ(platform.With("RasRegistrationCheckConfirm").size(), 1u);

    b.LauncherApiClientUrl("http://127.0.0.1:10008/appproxy/ext/pbx.example/app/client/index.htm");
    ASSERT_TRUE(b.ClientWebsocketUrl().has_value());
    EXPECT_EQ(*b.ClientWebsocketUrl(), "ws://pbx.example/app/client/websocket");
    EXPECT_EQ(proxy.calls, std::vector<std::string>{"report on"});
    b.RegistrationCheck();
    b.RegistrationCheck();
    EXPECT_EQ(platform.With("RasRegistrationCheckConfirm").size(), 1u);
    b.AppProxyConnectionState("ws://other/websocket", true);
    EXPECT_EQ(platform.With("RasRegistrationCheckConfirm").size(), 1u);
    b.AppProxyConnectionState("ws://pbx.example/app/client/websocket", false);
    EXPECT_EQ(platform.With("RasRegistrationCheckConfirm").size(), 3u);
    // for 2000 ms after the report a check is answered even while the websocket is down
    b.RegistrationCheck();
    EXPECT_EQ(platform.With("RasRegistrationCheckConfirm").size(), 4u);

    // an address outside the app proxy leaves no client websocket
    b.LauncherApiClientUrl("https://elsewhere.example/client/");
    EXPECT_FALSE(b.ClientWebsocketUrl().has_value());
    b.SetAppProxy(&proxy, "https://127.0.0.1:10009/appproxy/ext/");
    b.LauncherApiClientUrl("https://127.0.0.1:10009/appproxy/ext/pbx/c/");
    EXPECT_EQ(b.ClientWebsocketUrl(), std::optional<std::string>("wss://pbx/c/websocket"));
    EXPECT_EQ(proxy.calls.back(), "report on");
    b.LauncherApiClientUrl(nullptr);
    EXPECT_EQ(proxy.calls.back(), "report off");
}

// The media service hears the settings when it joins, and the language as a row of the table.
TEST_F(BrowserTest, TheMediaServiceGetsTheSettingsAndTheLanguageRow) {
    struct RecordingMedia : IAppClientMedia {
        std::vector<std::string> calls;
        void SetExcludeInterfaces(const char* text) override {
            calls.push_back(std::string("exclude ") + (text ? text : "-"));
        }
        void SetNoVpnAddresses(bool on) override { calls.push_back(std::string("novpn ") + (on ? "1" : "0")); }
        void SetCurrentUserSip(const char* sip) override { calls.push_back(std::string("sip ") + (sip ? sip : "-")); }
        void SetRecordingAddress(const char* address, bool force) override {
            calls.push_back(std::string("recording ") + (address ? address : "-") + (force ? " forced" : ""));
        }
        void SetLanguage(int row) override { calls.push_back("language " + std::to_string(row)); }
        bool NoPlatformAudio() const override { return false; }
        IVideoIo* VideoDevices() const override { return nullptr; }
        IAudioIo* AudioDevices() const override { return nullptr; }
        void RefreshDevices(bool) override {}
        void SetNoPlatformAudio(bool) override {}
        void SetOptionValue(unsigned, uint32_t) override {}
        void SetOptionFlag(bool) override {}
    } media;
    Browser& b = Make();
    b.SetMediaService(&media);
    ASSERT_EQ(media.calls.size(), 4u);
    EXPECT_EQ(media.calls[0].rfind("novpn ", 0), 0u);
    EXPECT_EQ(media.calls[1].rfind("sip ", 0), 0u);
    EXPECT_EQ(media.calls[2].rfind("recording ", 0), 0u);
    EXPECT_EQ(media.calls[3], "language " + std::to_string(client_language()));
    b.SetLanguage("deu");
    EXPECT_EQ(media.calls.back(), "language 11");
    b.SetMediaService(nullptr);
    b.SetLanguage("xx");
    EXPECT_EQ(media.calls.back(), "language 11");
    // a service that joins later hears the row chosen meanwhile
    b.SetLanguage("fr");
    b.SetMediaService(&media);
    EXPECT_EQ(media.calls.back(), "language 10");
    b.SetMediaService(nullptr);
    b.SetLanguage(nullptr); // the program-wide row back to English for the other tests
}

TEST_F(BrowserTest, LanguageCodesSelectTheirRow) {
    Browser& b = Make();
    struct {
        const char* lang;
        unsigned row;
    } cases[] = {{"de", 11}, {"deu", 11}, {"DE", 6}, {"ba", 0}, {"bos", 0}, {"xx", 6}, {nullptr, 6}, {"tur", 27}};
    for (const auto& c : cases) {
        b.SetLanguage(c.lang);
        EXPECT_EQ(client_language(), c.row) << (c.lang ? c.lang : "none");
        EXPECT_EQ(platform.calls.back(), "ChangeLocalizedText " + std::to_string(c.row));
    }
    b.LauncherApiSetLangId("deu");
    EXPECT_EQ(client_language(), 11u);
    b.LauncherApiSetLangId("xx");
    EXPECT_EQ(client_language(), 6u);
}

TEST_F(BrowserTest, NotificationsHotkeysAndClientReady) {
    Browser& b = Make();
    RecordingLauncher launcher;
    NotificationUser signaling;
    b.AddLauncherApi(&launcher);
    b.AddNotificationUser(&b);
    b.AddNotificationUser(&b);
    b.AddNotification("k1", 1, "t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "reply", "l",
                      &signaling);
    b.AddNotification("k2", 1, "t", "x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      &signaling);
    EXPECT_EQ(b.NotificationUsers().size(), 2u);
    EXPECT_EQ(platform.With("AddLocalNotification").front(), "AddLocalNotification k1,1,t,-,-,-,-,-,-,-,l");
    b.NotificationAction("k1", 2, nullptr);
    EXPECT_EQ(launcher.calls.back(), "LocalNotificationClicked k1,2,-");

    std::string text = R"({"hotkeyAppLink2":{"value":"F8","appLink":"com.example.app"}})";
    auto json = std::make_unique<json_io>(text.data());
    ASSERT_TRUE(json->read());
    b.Config().registry.Read(*json, 0, false);
    b.Hotkey(0, "123");
    b.Hotkey(2, nullptr);
    b.Hotkey(5, "ignored");
    b.Hotkey(9, "nothing");
    EXPECT_EQ(launcher.calls[1], "CallControl 0,123");
    EXPECT_EQ(launcher.calls[2], "CallControl 2,-");
    EXPECT_EQ(launcher.calls[3], "ShowApp com.example.app");
    EXPECT_EQ(launcher.calls.size(), 4u);

    b.SetUrls("http://h/client/start.htm?servicePwd=x", "http://h/client", "pw", "http://h/fix", nullptr, 0);
    b.AppProxyReady(nullptr, "/appproxy/ext", 0);
    EXPECT_EQ(platform.calls.back(),
              "WebserverStarted http://h/client/start.htm?servicePwd=x,http://h/client,http://h/fix");
    b.LauncherApiClosed(&launcher);
    b.Hotkey(0, "1");
    EXPECT_EQ(launcher.calls.size(), 4u);
}

TEST_F(BrowserTest, FixCertificateSendsTheCertificateWithoutItsKey) {
    Browser& b = Make();
    std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
                      "-----BEGIN PRIVATE KEY-----\nSECRETKEY\n-----END PRIVATE KEY-----\n";
    b.SetUrls("s", "c", "pw", "http://h/fix", reinterpret_cast<const uint8_t*>(pem.data()), pem.size());
    b.ClientFixCert();
    std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    ASSERT_EQ(platform.With("FixCertificate").size(), 1u);
    EXPECT_EQ(platform.With("FixCertificate")[0], "FixCertificate http://h/fix," + cert);
    std::string key = platform.With("SetCertificate")[0];
    EXPECT_EQ(key.find("SECRET"), std::string::npos);
    EXPECT_EQ(key, "SetCertificate " + base64_encode(cert.data(), cert.size()));
}

TEST_F(BrowserTest, PushNotificationRaisesTheSettingOnce) {
    Browser& b = Make();
    Play([&] {
        driver.OnLoop([&] {
            b.PushNotificationArrived();
            b.PushNotificationArrived();
        });
    });
    EXPECT_EQ(b.Config().pushNotifications.Value(), 3);
    EXPECT_EQ(platform.With("SetPushNotifications"),
              (std::vector<std::string>{"SetPushNotifications 0", "SetPushNotifications 3"}));
}

} // namespace

namespace {

class FakeExternalApps : public IExternalApps {
public:
    explicit FakeExternalApps(std::vector<std::string>* log) : log(log) {}
    void UpdateExternalApps(const char* json) override { log->push_back(std::string("update ") + json); }
    void Close() override { log->push_back("close"); }
    std::vector<std::string>* log;
};

// Runs a function on the loop after a delay.
class Later : public UTimer {
public:
    Later(IIoMux* mux, unsigned ms, std::function<void()> fn) : timer(mux, this), fn(std::move(fn)) { timer.Start(ms); }
    void TimerOnTimeout(ITimer*) override { fn(); }
    ITimer timer;
    std::function<void()> fn;
};

TEST_F(BrowserTest, ShutdownEndsOnlyWhenTheExternalAppsClientHasClosed) {
    kolt_test::WriteFile(File("config.json"),
                         R"({"externalApps":[{"id":1,"name":"n","path":"/bin/true"},{"id":2,"name":"x"}]})");
    Browser& b = Make();
    std::vector<std::string> log;
    auto apps = std::make_unique<FakeExternalApps>(&log);
    IExternalApps* client = apps.get();
    b.StartExternalApps(std::move(apps));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], R"(update {"externalApps":[{"id":1,"name":"n","path":"/bin/true","autostart":false}]})");
    // the loop cannot end before the client reports its close, 50 ms after it was asked
    Later close(mux.get(), 1, [&] { mux->Shutdown(); });
    Later closed(mux.get(), 50, [&] {
        ASSERT_EQ(log.back(), "close");
        b.ExternalAppsApiClientCloseComplete(client);
        log.push_back("complete");
    });
    Later watchdog(mux.get(), 10000, [&] {
        ADD_FAILURE() << "the loop did not end";
        mux->ShutdownTimeout();
    });
    mux->Run();
    EXPECT_EQ(log.back(), "complete");
}

} // namespace

TEST_F(BrowserTest, GetRequestsOfTheClientServiceByPath) {
    Browser& b = Make();
    RecordingClient client;
    EXPECT_EQ(b.ClientHttpGet("/1611053/cert.mobileconfig"), nullptr) << "no client service yet";
    b.SetClient(&client);
    enum Kind { NONE, PROFILE, PLATFORM };
    const struct {
        const char* path;
        Kind kind;
    } table[] = {
        {"/1611053/cert.mobileconfig", PROFILE},
        {"/1611053/CERT.MOBILECONFIG", PROFILE},
        {"/1611053/cert.mobileconfig?x=1", PROFILE},
        {"/16110534/cert.mobileconfig", NONE},
        {"/1611053/cert.mobile", NONE},
        {"/cert.mobileconfig", NONE},
        {"/contactsphoto12", PLATFORM},
        {"/ContactsPhoto/12.png", PLATFORM},
        {"/contacts/12.png", NONE},
        {"/1611053/start.htm", NONE},
    };
    int made = 0;
    for (const auto& row : table) {
        std::unique_ptr<UWebserverGet> get(b.ClientHttpGet(row.path));
        Kind kind = !get                                                ? NONE
                    : dynamic_cast<TaskGetCertMobileconfig*>(get.get()) ? PROFILE
                    : dynamic_cast<TaskWebserverGet*>(get.get())        ? PLATFORM
                                                                        : NONE;
        EXPECT_EQ(kind, row.kind) << row.path;
        if (kind == PLATFORM) {
            auto* task = static_cast<TaskWebserverGet*>(get.get());
            EXPECT_EQ(TaskWebserverGet::Find(task->RequestId().c_str()), task) << "findable by its id";
        }
        if (get) made++;
    }
    // every request object tells the client service of its end
    EXPECT_EQ(client.done, made);
    b.SetClient(nullptr);
}

TEST_F(BrowserTest, AConfigurationMessageGoesBackWithItsOrigin) {
    Browser& b = Make();
    RecordingClient client;
    b.SetClient(&client);
    std::string text = R"({"mt":"ClientConfig","src":"ui","docking":{"value":true}})";
    auto json = std::make_unique<json_io>(text.data());
    ASSERT_TRUE(json->read());
    std::string plain = R"({"mt":"ClientConfig","docking":{"value":false}})";
    auto second = std::make_unique<json_io>(plain.data());
    ASSERT_TRUE(second->read());
    Play([&] {
        driver.OnLoop([&] {
            auto origin = std::make_unique<ClientConfigOrigin>();
            origin->session = 7;
            origin->src = "ui";
            b.ClientConfigMessage(*json, 0, std::move(origin));
        });
        ASSERT_TRUE(driver.Await([&] { return b.WriteIdle(); }));
        driver.OnLoop([&] { b.ClientConfigMessage(*second, 0); });
    });
    // the session's change carries its origin; a change of no session none
    EXPECT_EQ(client.changes, (std::vector<std::string>{"7:ui", "-"}));
    b.SetClient(nullptr);
}
