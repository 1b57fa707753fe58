// The launcher API instance on the API bus's local stream socket, against a relay end the test
// scripts: the model it publishes, the messages it sends the web applications, the requests and
// API updates it turns into callbacks of a recording user, and its shutdown.
#include "client/app/launcher_api_handler.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/random.h"
#include "client/service/clientsockets.h"
#include "tests/support/api_relay_end.h"
#include "tests/support/loop_driver.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace {

const char PHONE[] = "com.quorvalinde.phone";
const char CLIENT[] = "com.quorvalinde.client";

std::string s(const char* text) {
    return text ? text : "-";
}

std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "|") + p;
    return out;
}

// A native user of the launcher API that writes down every callback.
class LauncherApiRecorder : public ULauncherApi {
public:
    void LauncherApiClosed(ILauncherApi*) override { Note({"Closed"}); }
    void LauncherApiDisablePowerSaving(bool active) override { Note({"DisablePowerSaving", b(active)}); }
    void LauncherApiSetDocked(bool docked) override { Note({"SetDocked", b(docked)}); }
    void LauncherApiFocus(const char* app, const char* title) override { Note({"Focus", s(app), s(title)}); }
    void LauncherApiPosition(const char* object, int x, int y, int width, int height, int screenX,
                             int screenY) override {
        Note({"Position", s(object), n(x), n(y), n(width), n(height), n(screenX), n(screenY)});
    }
    void LauncherApiAppWindowOpened(const char* app, const char* title) override {
        Note({"AppWindowOpened", s(app), s(title)});
    }
    void LauncherApiResize(const char* title, int width, int height) override {
        Note({"Resize", s(title), n(width), n(height)});
    }
    void LauncherApiMaximizeWindow(const char* title, bool on) override { Note({"MaximizeWindow", s(title), b(on)}); }
    void LauncherApiRegistrationState(bool up) override { Note({"RegistrationState", b(up)}); }
    void LauncherApiDialGsm(const char* number) override { Note({"DialGsm", s(number)}); }
    void LauncherApiShowIfLocked(const char* key, bool show) override { Note({"ShowIfLocked", s(key), b(show)}); }
    void LauncherApiShowUnlock() override { Note({"ShowUnlock"}); }
    void LauncherApiAddNotification(const char* key, int type, const char* title, const char* text,
                                    const char* smallIcon, const char* largeIcon, const char* sound,
                                    const char* buttonTitle, const char* acceptTitle, const char* rejectTitle,
                                    const char* replyTitle, const char* link, void* user) override {
        Note({"AddNotification", s(key), n(type), s(title), s(text), s(smallIcon), s(largeIcon), s(sound),
              s(buttonTitle), s(acceptTitle), s(rejectTitle), s(replyTitle), s(link), user ? "user" : "-"});
    }
    void LauncherApiRemoveNotification(const char* key) override { Note({"RemoveNotification", s(key)}); }
    void LauncherApiSetBadgeCount(const char* key, int count, const char* text) override {
        Note({"SetBadgeCount", s(key), n(count), s(text)});
    }
    void LauncherApiSetStatusBar(bool present, bool light, uint32_t colour) override {
        Note({"SetStatusBar", b(present), b(light), std::to_string(colour)});
    }
    void LauncherApiCacheable(const char* address, const char* fileName) override {
        Note({"Cacheable", s(address), s(fileName)});
    }
    void LauncherApiSetPushPassword(const char* password) override { Note({"SetPushPassword", s(password)}); }
    void LauncherApiNoPushAutostart(bool on) override { Note({"NoPushAutostart", b(on)}); }
    void LauncherApiClose() override { Note({"Close"}); }
    void LauncherApiSetLangId(const char* language) override { Note({"SetLangId", s(language)}); }
    void LauncherApiSetAdminSettings(json_io& json, uint16_t settings, const char* sender) override {
        char text[512] = {};
        char* out = text;
        bool written = json.write(settings, out, text + sizeof(text) - 1);
        *out = 0;
        Note({"SetAdminSettings", written ? text : "?", s(sender)});
    }
    void LauncherApiSetUser(const char* sip) override { Note({"SetUser", s(sip)}); }
    void LauncherApiLocked(bool locked) override { Note({"Locked", b(locked)}); }
    void LauncherApiClientUrl(const char* address) override { Note({"ClientUrl", s(address)}); }
    void LauncherApiRccAppConnected(bool up) override { Note({"RccAppConnected", b(up)}); }
    void LauncherApiCheckPin(const char* client, const char* consumer, const char* src, json_io& json,
                             uint16_t msg) override {
        Note({"CheckPin", s(client), s(consumer), s(src), s(json.get_string(msg, "pin"))});
    }
    void LauncherApiConnInfo(bool up, bool standby, const char* current, const char* primary, const char* secondary,
                             bool master) override {
        Note({"ConnInfo", b(up), b(standby), s(current), s(primary), s(secondary), b(master)});
    }

    std::vector<std::string> calls;

private:
    static std::string b(bool v) { return v ? "1" : "0"; }
    static std::string n(int v) { return std::to_string(v); }
    void Note(std::initializer_list<std::string> parts) { calls.push_back(join(parts)); }
};

std::vector<std::string> trace_with(const std::string& what) {
    return TraceKeeper::With(what);
}

// One launcher API instance connected to a relay end that logs it in as "@local-1" and announces
// a provider of every API the instance consumes.
class LauncherApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        path = folder.path + "/a";
        relay = std::make_unique<RelayEnd>(loop.get(), ud.get(), &log, path);
        relay->onAccept = [this] {
            relay->Send(R"({"mt":"Info","name":"@local-1"})");
            relay->Send(R"({"mt":"ApiUpdate","apis":{"com.quorvalinde.phone":{},"com.quorvalinde.chat":{},)"
                        R"("com.quorvalinde.events":{},"com.quorvalinde.client":{},)"
                        R"("com.quorvalinde.notificationhandler":{}}})");
        };
        LauncherApiHandlerService::Settings settings;
        settings.password = "pw";
        settings.title = "tabulo test";
        settings.localPath = path.c_str();
        service = std::make_unique<LauncherApiHandlerService>(loop.get(), ud.get(), &args, settings);
        AppStartInfo info;
        info.appName = "launcherapi";
        info.appDomain = "";
        info.logFlags = LOG_APP;
        service->AppStart(info);
        handler = service->Handler();
        ASSERT_NE(handler, nullptr);
        handler->AddUser(&user);
    }

    void TearDown() override {
        TraceKeeper::Stop();
        if (service) {
            EXPECT_FALSE(service->HasInstances()) << "the instance did not finish its shutdown";
        }
        service.reset();
        relay.reset();
    }

    // Runs script against the running loop; then the relay end closes and the loop shuts down,
    // which stops the instance.
    void Play(std::function<void()> script) { play_then_close_relay(driver, *relay, script); }
    bool AwaitRelay(const std::string& what) {
        return driver.Await([&] { return relay->Saw(what); });
    }
    // Logged in and the consumed APIs announced: requests go out at once.
    void AwaitReady() {
        ASSERT_TRUE(AwaitRelay("ApiModel"));
        driver.OnLoop([&] { user.calls.clear(); });
    }
    void FromWeb(const std::string& text) {
        driver.OnLoop([&] { relay->Send(text); });
    }
    std::vector<std::string> Calls() {
        std::vector<std::string> copy;
        driver.OnLoop([&] { copy = user.calls; });
        return copy;
    }
    std::string Received() {
        std::string copy;
        driver.OnLoop([&] { copy = relay->received; });
        return copy;
    }

    TaskLoop loop;
    LoopDriver driver{loop.get()};
    TestInstanceLog log{"launcher_api_test"};
    TempFolder folder;
    std::unique_ptr<ISocketProvider> ud{CreateUDSocketProvider()};
    std::string path;
    std::unique_ptr<RelayEnd> relay;
    AppServiceStartArgs args;
    std::unique_ptr<LauncherApiHandlerService> service;
    LauncherApiHandler* handler = nullptr;
    LauncherApiRecorder user;
};

std::string model_start() {
    char host[257] = {}, name[257] = {};
    std::string m = R"({"version":"16r1","build":"1611053","label":"sr6 ")";
    if (get_host_name(host, sizeof(host))) m += R"(,"computername":")" + std::string(host) + "\"";
    if (get_user_name(name, sizeof(name))) m += R"(,"username":")" + std::string(name) + "\"";
    return m;
}

TEST_F(LauncherApiTest, ModelIsRegisteredAndEverySetterSendsAllOfIt) {
    const std::string start = model_start();
    const std::string prefix = R"({"mt":"ApiModel","apiId":"com.quorvalinde.launcher","provider":"@local-1","model":)";
    Play([&] {
        ASSERT_TRUE(AwaitRelay(R"({"mt":"RegisterApi","apiId":"com.quorvalinde.launcher","provider":"@local-1"})"));
        ASSERT_TRUE(AwaitRelay(prefix + start + "}}"));
        // GSM 5 is no state of its own: "Idle"; the next setter sends the GSM state again
        driver.OnLoop([&] { handler->SetGsmState(true, 5); });
        ASSERT_TRUE(AwaitRelay(prefix + start + R"(,"gsm":{"state":"Idle"}}})"));
        driver.OnLoop([&] { handler->SetClose(true); });
        ASSERT_TRUE(AwaitRelay(prefix + start + R"(,"close":true,"gsm":{"state":"Idle"}}})"));
        driver.OnLoop([&] {
            handler->SetGsmState(true, 2);
            handler->SetPushToken("tok\"en");
            handler->SetDocking(true, true);
            handler->SetAutoOffline(true, false);
            handler->SetAutostart(true, true);
            handler->SetDetach(true);
            handler->SetConfigApp("c");
            handler->SetStatusHeader("s");
            handler->SetRingerService("r");
            handler->SetAudioService("a");
            handler->SetVideoService("v");
            handler->SetAppSharingService("as");
            handler->SetSignalingService("sg");
            handler->SetRemoteControlService("rc");
            handler->SetServicePwd("pw");
            handler->SetExpectTouches(true, true);
            handler->SetRunningClientServer(true);
            handler->SetBusylightHttpPort(8080);
            handler->SetShownLocked(true, false);
            handler->SetProximity(true, true);
            handler->SetNoPushAutostart(true);
            handler->SetLockPin(1234);
            handler->SetLockClock("12:00");
            handler->SetLockTime(30);
            handler->SetEmergency("112");
            handler->SetLock(true);
        });
        ASSERT_TRUE(AwaitRelay(
            prefix + start +
            R"(,"pushToken":"tok\"en","close":true,"docking":{"docked":true},"autoOffline":{"offline":false},)"
            R"("autostart":{"autostart":true},"gsm":{"state":"Offhook"},"detach":true,"configApp":"c",)"
            R"("statusHeader":"s","ringerService":"r","audioService":"a","videoService":"v",)"
            R"("appSharingService":"as","signalingService":"sg","remoteControlService":"rc","servicePwd":"pw",)"
            R"("expectTouches":{"touches":true},"runningClientServer":{"runningClientServer":true},)"
            R"("Busylight":{"httpPort":8080},"shownLocked":{"locked":false},"proximity":{"nearby":true},)"
            R"("noPushAutostart":{},"lock":{"pin":1234,"clock":"12:00","time":30,"emergency":"112"}}})"))
            << Received();
        // absent again: the members go; a lock without clock and emergency has only the numbers
        driver.OnLoop([&] {
            handler->SetGsmState(false, 1);
            handler->SetPushToken(nullptr);
            handler->SetDocking(false, true);
            handler->SetAutoOffline(false, false);
            handler->SetAutostart(false, false);
            handler->SetClose(false);
            handler->SetDetach(false);
            for (auto set :
                 {&ILauncherApi::SetConfigApp, &ILauncherApi::SetStatusHeader, &ILauncherApi::SetRingerService,
                  &ILauncherApi::SetAudioService, &ILauncherApi::SetVideoService, &ILauncherApi::SetAppSharingService,
                  &ILauncherApi::SetSignalingService, &ILauncherApi::SetRemoteControlService,
                  &ILauncherApi::SetServicePwd})
                (handler->*set)(nullptr);
            handler->SetExpectTouches(false, true);
            handler->SetRunningClientServer(false);
            handler->SetBusylightHttpPort(0);
            handler->SetShownLocked(false, true);
            handler->SetProximity(false, true);
            handler->SetNoPushAutostart(false);
            handler->SetLockClock(nullptr);
            handler->SetEmergency(nullptr);
        });
        ASSERT_TRUE(AwaitRelay(prefix + start + R"(,"lock":{"pin":1234,"time":30}}})")) << Received();
        driver.OnLoop([&] { handler->SetGsmState(true, 1); });
        ASSERT_TRUE(AwaitRelay(prefix + start + R"(,"gsm":{"state":"Ringing"},"lock":{"pin":1234,"time":30}}})"));
    });
}

TEST_F(LauncherApiTest, MessagesToTheWebApplications) {
    const std::string eAcute = "\xC3\xA9";   // two bytes
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    std::string ascii300(300, 'x');
    std::string accents;
    for (int i = 0; i < 50; i++) accents += eAcute;
    std::string straddling = std::string(199, 'a') + accents; // byte 200 is the second half of an é
    std::string euros;
    for (int i = 0; i < 100; i++) euros += euro;
    std::string longReply = "a";
    for (int i = 0; i < 21000; i++) longReply += euro; // 63001 bytes; the last € ends at byte 63001
    std::string cutReply = "a";
    for (int i = 0; i < 20999; i++) cutReply += euro;

    struct Case {
        std::function<void(ILauncherApi*)> call;
        std::string api;
        std::string msg;
    };
    std::vector<Case> cases = {
        {[](ILauncherApi* l) { l->StartCall("sip:a@b", "12", "Dn", 0); }, PHONE,
         R"({"mt":"StartCall","num":"12","sip":"sip:a@b","adjust":true,"dn":"Dn"})"},
        {[](ILauncherApi* l) { l->StartCall(nullptr, "13", nullptr, 2); }, PHONE,
         R"({"mt":"StartCall","num":"13","adjust":true,"video":false})"},
        {[](ILauncherApi* l) { l->StartCall(nullptr, "14", nullptr, 1); }, PHONE,
         R"({"mt":"StartCall","num":"14","adjust":true,"video":true})"},
        {[&](ILauncherApi* l) { l->PrepareCall(ascii300.c_str()); }, PHONE,
         R"({"mt":"PrepareCall","text":")" + std::string(200, 'x') + R"(","adjust":true})"},
        {[&](ILauncherApi* l) { l->PrepareCall(straddling.c_str()); }, PHONE,
         R"({"mt":"PrepareCall","text":")" + std::string(199, 'a') + R"(","adjust":true})"},
        {[&](ILauncherApi* l) { l->PrepareCall(euros.c_str()); }, PHONE,
         R"({"mt":"PrepareCall","text":")" + euros.substr(0, 198) + R"(","adjust":true})"},
        {[](ILauncherApi* l) { l->PrepareCall(nullptr); }, PHONE, R"({"mt":"PrepareCall","adjust":true})"},
        {[](ILauncherApi* l) { l->CallControl("ignored", 0, "55"); }, PHONE,
         R"({"mt":"PrepareCall","text":"55","adjust":true})"},
        {[](ILauncherApi* l) { l->CallControl(nullptr, 1, "x"); }, PHONE, R"({"mt":"ConnectCall"})"},
        {[](ILauncherApi* l) { l->CallControl(nullptr, 2, "x"); }, PHONE, R"({"mt":"DisconnectCall"})"},
        {[](ILauncherApi* l) { l->StartChat("sip:c@d"); }, "com.quorvalinde.chat",
         R"({"mt":"StartChat","sip":"sip:c@d"})"},
        {[](ILauncherApi* l) { l->AddEvent(0x1A2B, 3, 1700000000123ull, "t", "d", "h"); }, "com.quorvalinde.events",
         R"({"mt":"AddEvent","type":"error","severity":3,"code":"0x1a2b","date":"1700000000123","host":"h",)"
         R"("source":"tabulo","text":"t","xsl":"fault_apps.xsl","details":"d"})"},
        {[](ILauncherApi* l) { l->Wake(); }, CLIENT, R"({"mt":"Wake","type":"phone","outgoing":false})"},
        {[](ILauncherApi* l) { l->ShowHome(); }, CLIENT, R"({"mt":"ShowApp","app":"@home"})"},
        {[](ILauncherApi* l) { l->Lock(); }, CLIENT, R"({"mt":"Lock"})"},
        {[](ILauncherApi* l) { l->ShowApp("@chat"); }, CLIENT, R"({"mt":"ShowApp","app":"@chat"})"},
    };

    Play([&] {
        AwaitReady();
        for (const Case& c : cases) {
            driver.OnLoop([&] { c.call(handler); });
            std::string request =
                R"({"mt":"ApiRequest","apiId":")" + c.api + R"(","consumer":"@local-1","msg":)" + c.msg + "}";
            EXPECT_TRUE(AwaitRelay(request)) << request;
        }
        // a kind of its own sends nothing; the clicks go to the application named by the key
        driver.OnLoop([&] {
            handler->CallControl(nullptr, 3, "x");
            handler->LocalNotificationClicked("no line feed", 1, nullptr);
            handler->LocalNotificationClicked(" app-1\n r7", 1, nullptr);
            handler->LocalNotificationClicked(" app-1\n r8", 2, "ignored");
            handler->LocalNotificationClicked(" app-2\nr9", 0, nullptr);
            handler->LocalNotificationClicked(" app-2\n r10", 9, "ignored");
            handler->LocalNotificationClicked(" app-3\n r11", 3, longReply.c_str());
            handler->LocalNotificationClicked(" app-3\n r12", 3, nullptr);
        });
        const std::string to = R"({"mt":"ApiRequest","apiId":"com.quorvalinde.notificationhandler","provider":")";
        const std::string from = R"(","consumer":"@local-1","msg":{"mt":"LocalNotificationClicked")";
        for (const std::string& expected : {
                 to + "app-1" + from + R"(,"ref":"r7","action":"accept"}})",
                 to + "app-1" + from + R"(,"ref":"r8","action":"reject"}})",
                 to + "app-2" + from + "}}",
                 to + "app-2" + from + R"(,"ref":"r10"}})",
                 to + "app-3" + from + R"(,"ref":"r11","replyText":")" + cutReply + R"(","action":"reply"}})",
                 to + "app-3" + from + R"(,"ref":"r12","action":"reply"}})",
             })
            EXPECT_TRUE(AwaitRelay(expected)) << expected.substr(0, 200);
        EXPECT_EQ(occurrences(Received(), R"("mt":"ApiRequest")"), cases.size() + 6);
    });
}

TEST_F(LauncherApiTest, RequestsOfTheWebApplicationsBecomeCallbacks) {
    auto request = [](const char* client, const char* consumer, const std::string& msg) {
        return std::string(R"({"mt":"ApiRequest","apiId":"com.quorvalinde.launcher","client":")") + client +
               R"(","consumer":")" + consumer + R"(","src":"s1","msg":)" + msg + "}";
    };
    struct Case {
        const char* consumer;
        std::string msg;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"A", R"({"mt":"SetDocked","docked":true})", {"SetDocked|1"}},
        {"A", R"({"mt":"SetDocked"})", {"SetDocked|0"}},
        {"A", R"({"mt":"DisablePowerSaving","active":true})", {"DisablePowerSaving|1"}},
        {"A", R"({"mt":"AppWindowOpened","app":"chat","windowTitle":"W"})", {"AppWindowOpened|chat|W"}},
        {"A", R"({"mt":"Focus","app":"chat"})", {"Focus|chat|-"}},
        {"A",
         R"({"mt":"Position","obj":"o","x":1,"y":2,"width":3,"height":4,"screenX":-5,"screenY":6})",
         {"Position|o|1|2|3|4|-5|6"}},
        {"A", R"({"mt":"Position","obj":"o"})", {"Position|o|0|0|0|0|-2147483648|-2147483648"}},
        {"A", R"({"mt":"Resize","windowTitle":"W","width":10})", {}},
        {"A", R"({"mt":"Resize","windowTitle":"W","width":10,"height":20})", {"Resize|W|10|20"}},
        {"A", R"({"mt":"MaximizeWindow","windowTitle":"W","on":true})", {"MaximizeWindow|W|1"}},
        {"A", R"({"mt":"RegistrationState","up":true})", {"RegistrationState|1"}},
        {"A", R"({"mt":"DialGsm","number":"+491"})", {"DialGsm|+491"}},
        {"A",
         R"({"mt":"AddLocalNotification","ref":"r1","type":"ChatMessage","title":"T","text":"X","smallIcon":"si",)"
         R"("largeIcon":"li","soundUrl":"su","buttonTitle":"bt","acceptTitle":"at","rejectTitle":"rt",)"
         R"("replyTitle":"pt","link":"ln"})",
         {"AddNotification| A\n r1|4|T|X|si|li|su|bt|at|rt|pt|ln|-"}},
        {"B",
         R"({"mt":"AddLocalNotification","ref":"r1","type":"AppNotify"})",
         {"AddNotification| B\n r1|7|-|-|-|-|-|-|-|-|-|-|-"}},
        {"B", R"({"mt":"AddLocalNotification","type":"Unknown"})", {"AddNotification| B\n|0|-|-|-|-|-|-|-|-|-|-|-"}},
        {"A",
         R"({"mt":"AddNotification","payload":{"ref":"p1","type":"decision","title":"T"}})",
         {"AddNotification|p1|5|T|-|-|-|-|-|-|-|-|-|-"}},
        {"A", R"({"mt":"RemoveLocalNotification","ref":"r1"})", {"RemoveNotification| A\n r1"}},
        {"A", R"({"mt":"RemoveNotification","payload":{"ref":"p1"}})", {"RemoveNotification|p1"}},
        {"A", R"({"mt":"SetBadgeCount","ref":"b","count":3,"text":"3"})", {"SetBadgeCount| A\n b|3|3"}},
        {"A", R"({"mt":"ShowIfLocked","ref":"r1","show":true})", {"ShowIfLocked| A\n r1|1"}},
        {"A", R"({"mt":"ShowUnlock"})", {"ShowUnlock"}},
        {"A", R"({"mt":"SetPushPassword","pwd":"pp"})", {"SetPushPassword|pp"}},
        {"A", R"({"mt":"NoPushAutostart","noPushAutostart":true})", {"NoPushAutostart|1"}},
        {"A", R"({"mt":"Close"})", {"Close"}},
        {"A", R"({"mt":"RccAppConnected","up":true})", {"RccAppConnected|1"}},
        {"A", R"({"mt":"CheckPin","pin":"0000"})", {"CheckPin|c1|A|s1|0000"}},
        {"A", R"({"mt":"NoSuchRequest"})", {}},
        {"C", R"({"nomt":1})", {}},
    };

    Play([&] {
        AwaitReady();
        for (const Case& c : cases) {
            driver.OnLoop([&] { user.calls.clear(); });
            FromWeb(request("c1", c.consumer, c.msg));
            // a marker behind each request: its callback has run once the marker's has
            FromWeb(request("c1", "A", R"({"mt":"ShowUnlock"})"));
            std::vector<std::string> expected = c.calls;
            expected.push_back("ShowUnlock");
            EXPECT_TRUE(driver.Await([&] { return user.calls == expected; }))
                << c.msg << "\n"
                << [&] {
                       std::string all;
                       for (const std::string& call : Calls()) all += call + "\n";
                       return all;
                   }();
        }
        EXPECT_EQ(trace_with("LauncherApiProvider::ApiProviderRecv() Unknown mt: NoSuchRequest").size(), 1u);

        // without a reference of its own a notification gets a new UUID each time
        driver.OnLoop([&] { user.calls.clear(); });
        FromWeb(request("c1", "A", R"({"mt":"AddNotification","payload":{"type":"reply"}})"));
        FromWeb(request("c1", "A", R"({"mt":"AddNotification","payload":{"type":"reply"}})"));
        ASSERT_TRUE(driver.Await([&] { return user.calls.size() == 2; }));
        std::vector<std::string> added = Calls();
        std::string key1 = added[0].substr(16, 36), key2 = added[1].substr(16, 36);
        EXPECT_NE(key1, key2);
        EXPECT_EQ(added[0], "AddNotification|" + key1 + "|6|-|-|-|-|-|-|-|-|-|-|-");
        EXPECT_EQ(std::count(key1.begin(), key1.end(), '-'), 4) << key1;

        // CheckPin is answered to the asking application
        driver.OnLoop([&] { handler->CheckPinResult("c1", "A", "s9", true); });
        EXPECT_TRUE(AwaitRelay(R"({"mt":"ApiResult","src":"s9","apiId":"com.quorvalinde.launcher",)"
                               R"("provider":"@local-1","consumer":"A","client":"c1",)"
                               R"("msg":{"mt":"CheckPinResult","ok":true}})"));

        // A disabled power saving and set a badge; B did neither; C only sent a request without "mt"
        driver.OnLoop([&] { user.calls.clear(); });
        FromWeb(R"({"mt":"ApiConsumerClosed","apiId":"com.quorvalinde.launcher","client":"c1","consumer":"A"})");
        EXPECT_TRUE(driver.Await([&] {
            return user.calls == std::vector<std::string>{"RemoveNotification| A\n", "SetBadgeCount| A\n|0|-",
                                                          "ShowIfLocked| A\n|0", "DisablePowerSaving|0"};
        })) << Calls().size();
        // gone for good: a second notice finds nothing; a notice of every consumer of c1 ends B and C
        driver.OnLoop([&] { user.calls.clear(); });
        FromWeb(R"({"mt":"ApiConsumerClosed","apiId":"com.quorvalinde.launcher","client":"c1","consumer":"A"})");
        FromWeb(R"({"mt":"ApiConsumerClosed","client":"c1"})");
        EXPECT_TRUE(driver.Await([&] {
            return user.calls == std::vector<std::string>{"RemoveNotification| B\n", "SetBadgeCount| B\n|0|-",
                                                          "ShowIfLocked| B\n|0",     "RemoveNotification| C\n",
                                                          "SetBadgeCount| C\n|0|-",  "ShowIfLocked| C\n|0"};
        }));
    });
}

TEST_F(LauncherApiTest, ClientAndCacheableApiUpdates) {
    auto update = [](const std::string& apis) { return R"({"mt":"ApiUpdate","apis":)" + apis + "}"; };
    struct Case {
        std::string apis;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        // an empty "sip": no language, no administrator settings, no user
        {R"({"com.quorvalinde.client":{"p1":{"model":{"scheme":"light"}},"@client":{"url":"https://pbx/c",)"
         R"("model":{"user":{"sip":""},"lang":"de","adminSettings":{"a":1},)"
         R"("connInfo":{"up":true,"standby":false,"cur":"c","pri":"p","sec":"s","master":true},"locked":true}}}})",
         {"SetStatusBar|0|1|16777215", "SetUser|-", "ConnInfo|1|0|c|p|s|1", "Locked|1", "ClientUrl|https://pbx/c"}},
        {R"({"com.quorvalinde.client":{"@client":{"url":"u","model":{"user":{"sip":"alice"},"lang":"deu",)"
         R"("adminSettings":{"signalingApp":{"on":false}},"locked":false}}}})",
         {"SetLangId|deu", R"(SetAdminSettings|{"signalingApp":{"on":false}}|launcherapi)", "SetUser|alice", "Locked|0",
          "ClientUrl|u"}},
        {R"({"com.quorvalinde.client":{"p1":{"model":{"scheme":"dark"}},"@client":{"model":{"user":{"sip":"bob"}}}}})",
         {"SetStatusBar|0|0|1447446", "SetUser|bob", "ClientUrl|-"}},
        {R"({"com.quorvalinde.client":{"@client":{"url":"only"}}})", {"ClientUrl|only"}},
        {R"({"com.quorvalinde.client":{}})", {"ClientUrl|-"}},
        {R"({"com.quorvalinde.cacheable":{"p":{"url":"https://pbx/f.js","info":{"filename":"f.js"}}}})",
         {"Cacheable|https://pbx/f.js|f.js"}},
        {R"({"com.quorvalinde.cacheable":{"p":{"url":"https://pbx/g.js"}}})", {"Cacheable|https://pbx/g.js|-"}},
        {R"({"com.quorvalinde.cacheable":{}})", {}},
    };
    Play([&] {
        AwaitReady();
        for (const Case& c : cases) {
            driver.OnLoop([&] { user.calls.clear(); });
            FromWeb(update(c.apis));
            FromWeb(
                R"({"mt":"ApiRequest","apiId":"com.quorvalinde.launcher","consumer":"m","msg":{"mt":"ShowUnlock"}})");
            std::vector<std::string> expected = c.calls;
            expected.push_back("ShowUnlock");
            EXPECT_TRUE(driver.Await([&] { return user.calls == expected; }))
                << c.apis << "\n"
                << [&] {
                       std::string all;
                       for (const std::string& call : Calls()) all += call + "\n";
                       return all;
                   }();
        }
    });
}

TEST_F(LauncherApiTest, AfterShutdownOnlyEventsAreSentAndTheInstanceEnds) {
    LauncherApiRecorder second;
    bool handlerGone = false;
    Play([&] {
        AwaitReady();
        driver.OnLoop([&] {
            // a user registered twice hears twice; a removed one no more
            handler->AddUser(&user);
            handler->AddUser(&second);
            handler->RemoveUser(&second);
            handler->StartChat("before");
        });
        ASSERT_TRUE(AwaitRelay(R"("msg":{"mt":"StartChat","sip":"before"})"));
        driver.OnLoop([&] {
            user.calls.clear();
            service->AppStop("launcherapi", "");
            EXPECT_EQ(service->Handler(), nullptr);
            EXPECT_EQ(handler->Model(), nullptr);
            handler->StartCall(nullptr, "1", nullptr, 0);
            handler->PrepareCall("x");
            handler->StartChat("after");
            handler->Wake();
            handler->ShowApp("x");
            handler->CallControl(nullptr, 1, nullptr);
            handler->LocalNotificationClicked(" a\n r", 1, nullptr);
            handler->CheckPinResult("c", "a", "s", true);
            handler->SetClose(true);
            handler->SetGsmState(true, 1);
            handler->AddEvent(1, 2, 3, "after shutdown", nullptr, nullptr);
        });
        EXPECT_TRUE(driver.Await([&] { return !service->HasInstances(); })) << "the instance did not end";
        handlerGone = true;
    });
    EXPECT_TRUE(handlerGone);
    EXPECT_EQ(user.calls, (std::vector<std::string>{"Closed", "Closed"}));
    EXPECT_TRUE(second.calls.empty());
    std::vector<std::string> sends = trace_with("::Send ");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_NE(sends[0].find("com.quorvalinde.chat"), std::string::npos) << sends[0];
    EXPECT_NE(sends[1].find("com.quorvalinde.events"), std::string::npos) << sends[1];
    EXPECT_NE(sends[1].find("after shutdown"), std::string::npos) << sends[1];
}

TEST(LauncherText, Utf8PrefixNeverCutsACharacter) {
    struct Case {
        std::string text;
        size_t max;
        size_t expected;
    };
    const std::vector<Case> cases = {
        {"abc", 5, 3},
        {"abc", 3, 3},
        {"abc", 2, 2},
        {"a\xC3\xA9", 2, 1}, // é would be cut
        {"a\xC3\xA9", 3, 3},
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, 3}, // €€
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, 3},
        {"\xF0\x9F\x98\x80x", 3, 0}, // a four-byte character
        {"\xF0\x9F\x98\x80x", 4, 4},
        {"", 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_utf8_prefix(c.text.c_str(), c.max), c.expected) << c.text;
}

TEST(LauncherText, NotificationKeysAndTypes) {
    EXPECT_EQ(launcher_notification_key("app", "r"), " app\n r");
    EXPECT_EQ(launcher_notification_key("app", nullptr), " app\n");
    EXPECT_EQ(launcher_notification_key(nullptr, "r"), "\n r");
    const char* names[] = {"PhoneCall", "HoldPhoneCall", "EndPhoneCall", "ChatMessage",
                           "decision",  "reply",         "AppNotify"};
    for (int i = 0; i < 7; i++) EXPECT_EQ(launcher_notification_type(names[i]), i + 1) << names[i];
    EXPECT_EQ(launcher_notification_type(nullptr), 0);
    EXPECT_EQ(launcher_notification_type("phonecall"), 0);
}

} // namespace
