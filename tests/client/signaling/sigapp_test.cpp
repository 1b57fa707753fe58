// The signaling app over the real signaling object registered at the Python test PBX: credentials
// in local storage, early calls, call reports as notifications and their clicks, and the PBX's
// phone, lookup and avatar APIs played by the relay's end of the API bus's local socket.

#include <openssl/evp.h>

#include <map>
#include <regex>

#include "client/app/launcher_api_handler.h"
#include "client/app/localstorage.h"
#include "client/signaling/signaling_api_avatar_consumer.h"
#include "client/signaling/signaling_app.h"
#include "tests/client/signaling/call_testbed.h"
#include "tests/support/api_relay_end.h"
#include "tests/support/trace_keeper.h"

namespace {

// What the app shows: one line per notification added or removed.
class RecordingNotifications : public INotifications {
public:
    // Each added notification becomes one line in the order
    // key|type|title|text|button|accept|reject, so a test can compare a whole notification with a
    // single string. The large icon is kept apart in "pictures", by key, because its URL carries a
    // salt and would spoil such fixed comparisons; a replaced notification overwrites its picture
    // but adds a second line.
    void AddNotification(const char* key, int type, const char* title, const char* text, const char*,
                         const char* largeIcon, const char*, const char* buttonTitle, const char* acceptTitle,
                         const char* rejectTitle, const char*, const char*, UNotifications*) override {
        lines.push_back("add " + T(key) + "|" + std::to_string(type) + "|" + T(title) + "|" + T(text) + "|" +
                        T(buttonTitle) + "|" + T(acceptTitle) + "|" + T(rejectTitle));
        pictures[key ? key : ""] = T(largeIcon);
    }
    void RemoveNotification(const char* key) override { lines.push_back("remove " + T(key)); }
    void ShowMessage(const char*, const char*, bool) override {}

    // The four characters "add " are cut off and the order of arrival is kept. A notification that
    // was replaced is counted twice and one that was removed later is still listed; a removal is
    // checked with Has("remove " + key).
    std::vector<std::string> Added() const {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.compare(0, 4, "add ") == 0) out.push_back(l.substr(4));
        return out;
    }
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    std::vector<std::string> lines;
    std::map<std::string, std::string> pictures;

private:
    // A null pointer becomes "-", which keeps it apart from an empty string. For example
    // "c1|1|Call from 300||Show|Connect|Reject" has an empty text, while "|-|Call back|-" has no
    // first and no last button.
    static std::string T(const char* s) { return s ? s : "-"; }
};

// MakeApp passes the same object as the app's user and as the launcher's user, so both kinds of
// callbacks land in one list in the order they came. A check of lines.back() therefore looks at
// the latest callback of either interface.
class RecordingAppUser : public USignalingApp, public ULauncherApi {
public:
    void SignalingRegistrationState(bool up) override { lines.push_back(std::string("regstate ") + (up ? "1" : "0")); }
    void SignalingShowIfLocked(bool show) override {
        lines.push_back(std::string("showIfLocked ") + (show ? "1" : "0"));
    }
    void LauncherApiFocus(const char* app, const char* title) override {
        lines.push_back(std::string("focus ") + (app ? app : "-") + " " + (title ? title : "-"));
    }
    std::vector<std::string> lines;
};

// Writes the requests down and does not answer them: a confirmation from the system has to be
// played by the test itself, as RingingWaitsForTheSystemsIncomingCallUi does with
// CxShowIncomingCallUi. The uuid is appended without a null check, so it must be a valid string in
// the methods that record it, whereas a null display name is shown as "-".
class RecordingCallKit : public ICallKit {
public:
    void UseCallKit(bool, const char*, bool, int, int) override { lines.push_back("use"); }
    void ReportNewIncomingCall(const char* uuid, const char*, const char* display, const char*, const char*, bool, bool,
                               bool, bool, bool) override {
        lines.push_back(std::string("incoming ") + uuid + " " + (display ? display : "-"));
    }
    void ReportOutgoingCallConnecting(const char* uuid) override { lines.push_back(std::string("connecting ") + uuid); }
    void ReportOutgoingCallConnected(const char* uuid) override { lines.push_back(std::string("connected ") + uuid); }
    void ReportCallUpdated(const char* uuid, const char*, const char*, const char*, const char*, bool, bool, bool, bool,
                           bool) override {
        lines.push_back(std::string("updated ") + uuid);
    }
    void ReportCallEnded(const char* uuid, int reason) override {
        lines.push_back(std::string("ended ") + uuid + " " + std::to_string(reason));
    }
    void RequestStartCall(const char* uuid, const char*, const char*, bool) override {
        lines.push_back(std::string("start ") + uuid);
    }
    // The empty overrides leave no line, so ending, muting, grouping or DTMF requests cannot be
    // seen in a comparison of the whole list.
    void RequestEndCall(const char*) override {}
    void RequestSetHeldCall(const char* uuid, bool held) override {
        lines.push_back(std::string("held ") + uuid + " " + (held ? "1" : "0"));
    }
    void RequestSetMutedCall(const char*, bool) override {}
    void RequestSetGroupCall(const char*, const char*) override {}
    void RequestPlayDtmf(const char*, const char*) override {}
    std::vector<std::string> lines;
};

// Notes the source and the number of each request as "src number" and returns no result, so a
// caller stays without a name after being looked up. A test can then see from "asked" alone which
// numbers the app found worth asking for, and in what order.
class FakeContactSearch : public ISearchContact {
public:
    void LookUp(const char* src, const char* number, const char*, const char*, const char*, const char*, const char*,
                const char*) override {
        asked.push_back(std::string(src ? src : "-") + " " + (number ? number : "-"));
    }
    void Close() override { closed = true; }
    std::vector<std::string> asked;
    bool closed = false;
};

// Gives the digest as lower-case hex, two digits for each byte with a leading zero: the 32 bytes
// of SHA-256 become 64 characters, and a byte of 10 becomes "0a". The buffer "two" needs its third
// place for the terminating null of snprintf.
std::string sha256_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

} // namespace

// Puts the app between two played partners: the test PBX below the signaling object, and the
// relay's end of the API bus. What the app does upwards is collected in "notes" and "appUser". A
// typical script stores credentials, makes the app on the loop, waits for Registered() and then
// drives either partner, reaching the app's state through OnLoop and Await.
class SignalingAppTest : public CallTestbed {
protected:
    void SetUp() override {
        CallTestbed::SetUp();
        // the start-call steps of 200 ms run on the test clock too
        clock.reset();
        // The previous clock is already destroyed here; a plain assignment would build the new one
        // first and have both on the mux for a moment. With these values a step of 200 ms runs in
        // 10 ms, so the ten steps of a waiting StartCall take about 100 ms instead of 2000.
        clock = std::make_unique<TestClock>(mux.get(), 200, 20);
        relayPath = dataDir + "/relay";
        // Created before any app, at the same path that MakeApp hands over as relayLocalPath, so
        // that an app finds its partner when it connects.
        relay = std::make_unique<RelayEnd>(mux.get(), ud.get(), &relayLog, relayPath);
        TraceKeeper::Start();
    }

    // Goes backwards through SetUp. The app goes first because it holds plain pointers to the mux,
    // the local provider and the recorders; the relay holds the mux and the provider too, so both
    // must be gone before the base class takes the test bed down.
    void TearDown() override {
        TraceKeeper::Stop();
        app.reset();
        relay.reset();
        CallTestbed::TearDown();
    }

    // On the loop: the app over the relay's end, bound to the signaling object.
    void MakeApp(bool bind = true, ICallKit* callKit = nullptr) {
        // The settings carry plain pointers to members of the fixture, which stay the fixture's
        // own. "launcher" is read at this moment, so a test that wants one has to set it before it
        // makes the app.
        SignalingAppSettings s;
        s.callKit = callKit;
        s.launcher = launcher;
        s.iomux = mux.get();
        s.launcherUser = &appUser;
        s.notifications = &notes;
        s.user = &appUser;
        s.notificationsFolder = dataDir + "/notifications/";
        s.localProvider = ud.get();
        s.relayLocalPath = relayPath;
        s.password = "service";
        app = std::make_unique<SignalingApp>(s);
        // Without binding, the app has no signaling object and registers nowhere. Tests that call
        // the Report... methods directly use this, so that no PBX call mixes its own reports into
        // the recorded lines.
        if (!bind) return;
        // The link has two directions and both are needed: the signaling object reports to the app
        // as its user, and the app dials and answers through the signaling object.
        signaling->SetSignalingUser(app.get());
        app->SetSignaling(signaling);
    }

    // The PBX's answer to registrations, then the stored credentials of a configured softphone.
    void StoreCredentials(const char* hwValue = "hw-0001") {
        // ASSERT_TRUE leaves just this helper, not the test that called it. After a failure here
        // the script goes on and will usually stop at its own wait for the registration.
        ASSERT_TRUE(pbx.Start(PASSWORD));
        // These values decide how numbers are dialled in the tests. Internal numbers have up to 4
        // digits and the external-line prefix is "0", so an external "12345" with its 5 digits
        // goes out as "012345".
        ASSERT_TRUE(pbx.Command(R"({"cmd": "registration", "result": {"addr": "192.0.2.7", "prefixIntl": "000",
            "prefixNtl": "00", "prefixSubs": "0", "country": "49", "maxIntern": 4, "tones": 0}})"));
        OnLoop([&] {
            local_storage_set("SignalingServiceUrl", pbx.Uri().c_str());
            local_storage_set("SignalingServicePhys", "phone-1");
            local_storage_set("SignalingServiceApp", "sip-app");
            local_storage_set("SignalingServiceUsr", "usr-1");
            local_storage_set("SignalingServicePwd", PASSWORD);
            local_storage_set("SignalingServiceDomain", "example.test");
            // Null leaves the key unset, which Stored() shows as "(none)". The default value is
            // the id under which PhoneAppsAreListedOnceAndADeskPhoneReleasesTheSoftphone announces
            // the softphone on the API bus.
            if (hwValue) local_storage_set("SignalingServiceHw", hwValue);
        });
    }

    // Waits for both ends of the report: the signaling object's registration is up and the app has
    // been told. The first test guards the others, as there is no registration object until the
    // client has made one.
    bool Registered() {
        return Await([&] { return Registration() && Registration()->Registered() && app->Registered(); });
    }

    // The relay greets the app and sends an update.
    void Bus(const std::string& objects) {
        // The app connects to the bus in its own time, so sending has to wait for the connection.
        // "objects" may hold several JSON objects one right after the other, as the callers do
        // with an "Info" followed by an "ApiUpdate".
        ASSERT_TRUE(Await([&] { return relay->connection != nullptr; }));
        OnLoop([&] { relay->Send(objects); });
    }

    // Tells a key that was never written, "(none)", from one that was emptied, "". The tests rely
    // on the difference: credentials not yet persisted give the first, those of a released
    // softphone give the second. The string from local_storage_get belongs to the caller and is
    // freed here after the copy.
    std::string Stored(const char* key) {
        std::string value = "(none)";
        OnLoop([&] {
            if (char* v = local_storage_get(key)) {
                value = v;
                std::free(v);
            }
        });
        return value;
    }

    // Runs the script; the loop ends once the signaling object's clients and the relay's end are gone.
    void PlayApp(std::function<void()> script) {
        driver->Play(
            [&] {
                // A failed ASSERT in the script returns from the script alone, so the shutdown
                // below still runs and the loop can end. That is also why "app" is tested for
                // null: the script may have stopped before it made one.
                script();
                // the app's bus closes first, so that it cannot connect again while the relay goes
                OnLoop([&] {
                    if (app) app->Shutdown();
                    relay->Shutdown();
                });
            },
            [this] { return provider->Clients().empty() && relay->Gone(); });
        // Play has returned and the loop has ended, so the pointer is cleared to keep later code
        // from reaching the signaling object through it.
        signaling = nullptr;
    }

    // The conference id is the text by which the app knows a call: it is the key of an incoming
    // call's notification and the source of its lookups. The result is empty if there is no call
    // with this id, so it has to be read while the call still exists.
    std::string Conf(int id) {
        std::string conf;
        OnLoop([&] {
            if (SignalingCall* c = Call(id)) conf = c->ConferenceIdText();
        });
        return conf;
    }

    std::string relayPath;
    // Passed to the relay's end by address, so it is a member and lives as long as the relay does.
    struct RelayLog : IInstanceLog {
        const char* GetAppName() const override { return "relay"; }
        const char* GetAppDomain() const override { return ""; }
    } relayLog;
    std::unique_ptr<RelayEnd> relay;
    RecordingNotifications notes;
    RecordingAppUser appUser;
    std::unique_ptr<SignalingApp> app;
    ILauncherApi* launcher = nullptr; // given to the apps made
};

// Each refusal is tried alone, from no URL at all to a usable URL with nothing to call. The checks
// share one turn of the loop, and the later ones build on the URL stored before them.
TEST_F(SignalingAppTest, StartCallRefusesWithoutAStoredSoftphone) {
    PlayApp([&] {
        OnLoop([&] {
            MakeApp();
            // The first three arguments are the SIP name, the number and the display name. At
            // least one of the first two must be there for a call.
            EXPECT_FALSE(app->StartCall(nullptr, "12345", nullptr, 0, false));
            local_storage_set("SignalingServiceUrl", "x");
            EXPECT_FALSE(app->StartCall(nullptr, "12345", nullptr, 0, false)) << "a URL of one character";
            local_storage_set("SignalingServiceUrl", "ws://pbx/");
            EXPECT_FALSE(app->StartCall(nullptr, nullptr, nullptr, 0, false)) << "nothing to call";
            // True means that the call was accepted, not that it was dialled: no registration is
            // up at this point.
            EXPECT_TRUE(app->StartCall(nullptr, "12345", nullptr, 0, false));
        });
    });
}

TEST_F(SignalingAppTest, AStoredSoftphoneRegistersAndAnEarlyCallIsDialledOnRegistration) {
    // The fixture's fast steps would give up waiting after 100 ms, before a loaded machine has
    // registered; here the ten steps take 20 s, so the call can only go out on the registration.
    struct SlowSteps : IIoClockHook {
        // A delay of exactly 200 ms is stretched to 2000, and ten of them make the 20 s; other
        // delays pass unchanged, so the registration itself is not slowed down.
        unsigned TimerDelay(ITimer*, unsigned ms) override { return ms == 200 ? 2000 : ms; }
    } slowSteps;
    PlayApp([&] {
        StoreCredentials();
        OnLoop([&] {
            // The order counts: the fixture's fast clock goes, then the slow steps are set as the
            // hook, and only then is the app made, so that no step of the early call is timed by
            // the fast clock.
            clock.reset();
            static_cast<IoMux*>(mux.get())->SetClockHook(&slowSteps);
            MakeApp();
            // asked before the registration is up: kept and dialled once it is
            EXPECT_TRUE(app->StartCall(nullptr, "12345", nullptr, 0, false));
            // Still the same turn of the loop as StartCall, which proves that the call was
            // accepted before the registration and had to be kept.
            EXPECT_FALSE(app->Registered());
        });
        ASSERT_TRUE(Registered());
        EXPECT_NE(pbx.Event("REGISTER 1 ok"), "");
        CompleteSessions();
        // The first call that the softphone dials in these scripts has the id 4; the next one gets
        // 5, as the call-back test shows.
        ASSERT_TRUE(Await([&] { return Call(4) != nullptr; }));
        CompleteSessions();
        std::string setup = Sent(4, "setup");
        // external (longer than the 4 digits of internal numbers): the external-line prefix first
        EXPECT_NE(setup.find(R"("cd":{"num":"012345")"), std::string::npos) << setup;
        OnLoop([&] {
            // front() rather than back(): the registration has to be the very first thing the
            // app's user hears, whatever the call reports later.
            EXPECT_EQ(appUser.lines.front(), "regstate 1");
            EXPECT_TRUE(TraceKeeper::With(PASSWORD).empty()) << "the password is never traced";
            EXPECT_FALSE(TraceKeeper::Has("registered=0")) << "dialled on the registration";
        });
    });
    // slowSteps is a local variable of this test, so the mux must drop its pointer to it before
    // the function returns and TearDown goes on using the mux.
    static_cast<IoMux*>(mux.get())->SetClockHook(nullptr); // the loop has ended: this is its thread
}

// The counterpart of the test before: here the registration is kept from coming up, so the waiting
// steps run out and the call is dialled regardless. The trace line with "registered=0" tells the
// two ways apart.
TEST_F(SignalingAppTest, AnEarlyCallIsDialledAfter2000MsWithoutRegistration) {
    PlayApp([&] {
        StoreCredentials();
        // Eight refusals in a row keep the registration down while the ten shortened steps run.
        // They have to be queued after StoreCredentials has started the PBX and before the app
        // makes its first attempt.
        ASSERT_TRUE(pbx.Command(R"({"cmd": "register_errors", "results": [{"err": "busy"}, {"err": "busy"},
            {"err": "busy"}, {"err": "busy"}, {"err": "busy"}, {"err": "busy"}, {"err": "busy"}, {"err": "busy"}]})"));
        OnLoop([&] {
            MakeApp();
            EXPECT_TRUE(app->StartCall(nullptr, "12345", nullptr, 0, false));
        });
        ASSERT_TRUE(Await([&] { return TraceKeeper::Has("StartCall dials after"); }));
        OnLoop([&] {
            EXPECT_TRUE(TraceKeeper::Has("StartCall dials after 2000 ms registered=0"));
            // The clock notes the delays that were asked for, not the shortened ones: 10 times 200
            // ms gives the 2000 ms of the trace line, though much less time has passed.
            EXPECT_EQ(clock->DelaysWithin(200, 200).size(), 10u) << "ten steps of 200 ms";
            EXPECT_TRUE(TraceKeeper::Has("PhoneDialNumber number: 12345(1)"));
        });
    });
}

// Credentials and registration arrive separately. The app holds the credentials in memory, and
// storage is written once a registration names the hardware id that the API bus has announced as
// the default provider. The test makes the same SaveRegistration call before and after that
// announcement to show the difference.
TEST_F(SignalingAppTest, CredentialsAreKeptWhenCompletePersistedForTheDefaultProviderAndCounted) {
    PlayApp([&] {
        OnLoop([&] {
            local_storage_set("SignalingServiceHw", "   ");
            MakeApp();
            EXPECT_EQ(app->Hw(), nullptr) << "blanks are no hardware id";
            EXPECT_FALSE(app->HasCredentials());
            // The arguments reach these keys in order: Url, Sec, Phys, App, Usr, Pwd, Domain,
            // AppDomain and Timeout. The null for AppDomain leaves its key unwritten, and the 7 is
            // stored as text.
            app->SaveCredentials("ws://a/", "s", "p", "app", "usr", "secret-1", "dom", nullptr, 7);
            // without domain: the kept ones stay
            app->SaveCredentials("ws://b/", nullptr, nullptr, "app2", "usr2", "secret-2", nullptr, nullptr, 8);
            // a registration of a hw that is not the default provider persists nothing
            app->SaveRegistration("hw-9", "p2", 3);
        });
        // At this point both SaveCredentials calls and one SaveRegistration have been made, and
        // storage is still untouched.
        EXPECT_EQ(Stored("SignalingServiceUrl"), "(none)");
        // The bus names the provider "dev:hw-9", the registration below says "hw-9": the app has
        // to match the two without the "dev:". As no hardware id is stored, this provider stays
        // pending until such a registration comes.
        Bus(R"({"mt":"Info","name":"app"}{"mt":"ApiUpdate","apis":{"com.quorvalinde.phone":{"dev:hw-9":{"title":"Soft",
            "info":{"type":"softphone"}}}},"defaultApiProviders":{"com.quorvalinde.phone":"dev:hw-9"}})");
        ASSERT_TRUE(Await([&] { return app->PendingDefaultProvider() != nullptr; }));
        // Exactly the call that had no effect before; now its hardware id is that of the pending
        // default provider, so everything kept in memory is persisted with it.
        OnLoop([&] { app->SaveRegistration("hw-9", "p2", 3); });
        EXPECT_EQ(Stored("SignalingServiceHw"), "hw-9");
        EXPECT_EQ(Stored("SignalingServiceHwTimeout"), "3");
        EXPECT_EQ(Stored("SignalingServiceUrl"), "ws://a/");
        EXPECT_EQ(Stored("SignalingServiceSec"), "s");
        // The registration's "p2" wins over the "p" given with the credentials, as it came later
        // and from the registration itself.
        EXPECT_EQ(Stored("SignalingServicePhys"), "p2");
        EXPECT_EQ(Stored("SignalingServiceApp"), "app");
        EXPECT_EQ(Stored("SignalingServiceUsr"), "usr");
        EXPECT_EQ(Stored("SignalingServicePwd"), "secret-1");
        EXPECT_EQ(Stored("SignalingServiceDomain"), "dom");
        EXPECT_EQ(Stored("SignalingServiceAppDomain"), "(none)");
        EXPECT_EQ(Stored("SignalingServiceTimeout"), "7");
        OnLoop([&] {
            EXPECT_TRUE(app->HasCredentials());
            EXPECT_TRUE(TraceKeeper::With("secret-1").empty());
            EXPECT_TRUE(TraceKeeper::With("secret-2").empty());
            // the softphone was told to configure itself
            EXPECT_TRUE(relay->Saw(R"("provider":"dev:hw-9")")) << relay->received;
            EXPECT_TRUE(relay->Saw("ConfigureSoftphone")) << relay->received;
        });
    });
}

// Two rules in one run: the list of phone apps drops duplicates and entries without info, and a
// softphone that is no longer the default provider is released only when nobody uses it. The open
// user session is what delays the release here; in
// TheLastCallEndsAReleasedSoftphoneAfterTheDefaultProviderTimer it is a call.
TEST_F(SignalingAppTest, PhoneAppsAreListedOnceAndADeskPhoneReleasesTheSoftphone) {
    PlayApp([&] {
        StoreCredentials();
        OnLoop([&] { MakeApp(); });
        ASSERT_TRUE(Registered());
        const std::string apps = R"({"mt":"ApiUpdate","apis":{"com.quorvalinde.phone":{
            "hw-0001":{"title":"Soft","url":"u","info":{"type":"softphone"}},
            "desk":{"title":"Desk","info":{"type":"phone"}},"noinfo":{"title":"x"}}}})";
        Bus(R"({"mt":"Info","name":"app"})" + apps + apps);
        // Waits for the trace of the desk phone, so that the count below does not run before the
        // announced apps have been read.
        ASSERT_TRUE(Await([&] { return TraceKeeper::Has("PhoneAppAvailable hw=desk"); }));
        OnLoop([&] {
            int n = 0;
            for (auto* e = app->PhoneApps().front(); e; e = e->goNext()) n++;
            // Six entries arrive, three in each update: "noinfo" is dropped both times and the
            // second "hw-0001" and "desk" are known already, which leaves 2.
            EXPECT_EQ(n, 2) << "the same apps twice, and one without info";
            // a UI session keeps the softphone while the desk phone becomes the default
            app->UserSession(true);
            relay->Send(R"({"mt":"ApiUpdate","apis":{},"defaultApiProviders":{"com.quorvalinde.phone":"desk"}})");
        });
        // Either outcome ends the wait. If the softphone were released in spite of the session,
        // the test would go on and fail at the precise expectation below instead of running into
        // the time limit.
        ASSERT_TRUE(Await([&] { return app->DefaultProviderRemoved() || !app->Registered(); }));
        // Storage is cleared at once, although the registration itself stays up until the session
        // closes. The values are empty strings, not missing keys.
        EXPECT_EQ(Stored("SignalingServiceUrl"), "");
        EXPECT_EQ(Stored("SignalingServicePwd"), "");
        EXPECT_EQ(Stored("SignalingServiceHw"), "");
        EXPECT_EQ(Stored("SignalingServiceApp"), "sip-app") << "only the connection's keys are cleared";
        OnLoop([&] {
            EXPECT_TRUE(app->DefaultProviderRemoved());
            EXPECT_TRUE(app->Registered()) << "the open session keeps it";
            // Closing the session is what carries out the postponed release; afterwards the flag
            // is down again and the signaling object has no client left.
            app->UserSession(false);
        });
        ASSERT_TRUE(Await([&] { return !app->Registered(); }));
        OnLoop([&] {
            EXPECT_FALSE(app->DefaultProviderRemoved());
            EXPECT_EQ(signaling->Client(), nullptr);
        });
    });
}

// Follows one call from the PBX to the answer: it is first shown by number, then shown again under
// the same key once the lookup has found a name, and finally answered by a click on the
// notification. The avatar provider is announced and awaited first, because the picture's URL is
// built from its address and token.
TEST_F(SignalingAppTest, AnIncomingCallIsShownAndConnectAnswersIt) {
    PlayApp([&] {
        StoreCredentials();
        OnLoop([&] { MakeApp(); });
        ASSERT_TRUE(Registered());
        Bus(R"({"mt":"Info","name":"app"}{"mt":"ApiUpdate","apis":{"com.quorvalinde.avatar":{"usersapis":{
            "url":"https://pbx.example.test/users/api.htm","info":{"domain":"a&b","filename":"avatar.png",
            "token":"tok"}}}}})");
        ASSERT_TRUE(Await([&] { return app->AvatarConsumer() && app->AvatarConsumer()->Base(); }));
        OnLoop([&] { app->SetPresenceSip("me@x"); });
        int id = Offer();
        ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
        std::string conf = Conf(id);
        ASSERT_TRUE(Await([&] { return !notes.Added().empty(); }));
        OnLoop([&] {
            // Type 1 is an incoming call. Without a display name the number takes its place in the
            // title, and the text is the name of the phone app from the stored credentials.
            EXPECT_EQ(notes.Added()[0], conf + "|1|Call from 300|sip-app|Show|Connect|Reject");
            EXPECT_EQ(notes.pictures[conf], "-") << "no display name, no picture";
            EXPECT_EQ(appUser.lines.back(), "showIfLocked 1");
            // the phone lookup names the caller: the notification is replaced, now with a picture
            relay->Send(R"({"mt":"ApiResult","apiId":"com.quorvalinde.phonelookup","provider":"p","src":"300",
                "msg":{"mt":"LookupInfo","contact":{"dn":"Pat Doe","company":"Q&A"}}})");
        });
        ASSERT_TRUE(Await([&] { return notes.Added().size() == 2; }));
        OnLoop([&] {
            EXPECT_EQ(notes.Added()[1], conf + "|1|Call from Pat Doe Q&A|sip-app|Show|Connect|Reject");
            // The salt is read from the app, so that the test can compute the expected auth value
            // itself: the hash of token, salt and SIP name joined without separators. The rest of
            // the URL is fixed: "api.htm" gives way to the announced file name, a space becomes
            // "+", "&" becomes "%26" and "@" becomes "%40".
            std::string salt = app->AvatarConsumer()->Salt();
            // every value encoded: the name's "&" adds no parameter; the domain is the softphone's
            EXPECT_EQ(notes.pictures[conf], "https://pbx.example.test/users/avatar.png?sip=pbx-caller&salt=" + salt +
                                                "&auth=" + sha256_hex("tok" + salt + "pbx-caller") +
                                                "&size=240&dn=Pat+Doe+Q%26A&user=me%40x&dom=@example.test");
        });
        CompleteSessions();
        EXPECT_NE(Sent(id, "alert"), "");
        // The key is the bare conference id and the action 1 is its "Connect" button. The app
        // answers the call, takes the notification away and brings its own window to the front.
        OnLoop([&] { app->NotificationAction(conf.c_str(), 1, nullptr); });
        EXPECT_NE(Sent(id, "conn"), "");
        ASSERT_TRUE(Await([&] { return notes.Has("remove " + conf); }));
        OnLoop([&] { EXPECT_EQ(appUser.lines.back(), "focus sip-app quorvalinde tabulo"); });
    });
}

// The parties of a diverted call reach the notification: the party first called and the one that
// diverted, or the diverting one alone.
TEST_F(SignalingAppTest, ADivertedCallShowsWhomItCameVia) {
    struct Case {
        std::string leg2, body;
    };
    const std::vector<Case> cases = {
        {R"({"type": "diverting_leg2", "diverting": {"num": "201"}, "diverting_name": "Bob",
            "original_called": {"num": "200", "sip": "carol"}, "original_called_name": "Carol"})",
         "via Carol and Bob"},
        // without names: the SIP name, else the number
        {R"({"type": "diverting_leg2", "diverting": {"num": "201"}, "original_called": {"num": "200", "sip": "carol"}})",
         "via carol and 201"},
        {R"({"type": "diverting_leg2", "diverting": {"num": "201", "sip": "bob"}, "diverting_name": "Bob"})",
         "via Bob"},
    };
    PlayApp([&] {
        StoreCredentials();
        OnLoop([&] { MakeApp(); });
        ASSERT_TRUE(Registered());
        for (const Case& c : cases) {
            // Empties the record for each case, so that Added()[0] is the notification of the call
            // offered next and not one of an earlier round.
            OnLoop([&] { notes.lines.clear(); });
            // The diversion goes into the facility list of the setup itself, so the parties are
            // known before the call is first shown and one notification is enough.
            int id = Offer(R"("sig": {"fty": [)" + c.leg2 + "]}");
            ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
            std::string conf = Conf(id);
            ASSERT_TRUE(Await([&] { return !notes.Added().empty(); }));
            // The "via ..." text stands where a call that was not diverted shows the name of the
            // phone app; the title still names the caller.
            OnLoop([&] { EXPECT_EQ(notes.Added()[0], conf + "|1|Call from 300|" + c.body + "|Show|Connect|Reject"); });
            ASSERT_TRUE(pbx.Command(R"({"cmd": "release", "call": )" + std::to_string(id) + R"(, "cause": 16})"));
            // The next case must not start while this call exists, or its call would come in as a
            // second one.
            ASSERT_TRUE(Await([&] { return Call(id) == nullptr; }));
        }
    });
}

TEST_F(SignalingAppTest, DoNotDisturbListsTheCallAndShowsNothing) {
    PlayApp([&] {
        StoreCredentials();
        // the PBX's presence of the user says do-not-disturb
        ASSERT_TRUE(pbx.Command(R"({"cmd": "presence", "activity": "dnd"})"));
        OnLoop([&] { MakeApp(); });
        ASSERT_TRUE(Registered());
        // The presence reaches the app some time after the registration. An offer made before that
        // would be shown like any other call.
        ASSERT_TRUE(Await([&] { return signaling->Dnd(); }));
        int id = Offer();
        // The call is waited for in the app's own list, which shows that do-not-disturb hides it
        // without refusing or losing it.
        ASSERT_TRUE(Await([&] { return !app->Calls().empty(); }));
        std::string conf = Conf(id);
        ASSERT_TRUE(pbx.Command(R"({"cmd": "release", "call": )" + std::to_string(id) + R"(, "cause": 16})"));
        ASSERT_TRUE(Await([&] { return app->Calls().empty(); }));
        OnLoop([&] {
            // Checked after the release, so it covers the missed call as well as the incoming one.
            // The message behind "<<" is evaluated only if the expectation fails, and then the
            // list has a front element.
            EXPECT_TRUE(notes.Added().empty()) << notes.Added().front();
            EXPECT_EQ(appUser.lines.back(), "showIfLocked 0");
        });
    });
}

// Runs without a signaling object and calls the report methods directly, which makes the
// notifications immediate: everything fits into one turn of the loop. "sip-app" in the expected
// lines comes from the SaveCredentials call.
TEST_F(SignalingAppTest, MissedCallsOngoingCallsAndTheLastSessionsClose) {
    PlayApp([&] {
        OnLoop([&] {
            MakeApp(false);
            app->SaveCredentials("ws://a/", nullptr, nullptr, "sip-app", "u", "p", "d", nullptr, 0);
            // the same missed call twice: one notification; reason 4 (answered elsewhere): none
            app->ReportMissedCall("c1", "300", 0, "pbx-caller@d", nullptr, 6);
            app->ReportMissedCall("c1", "300", 0, "pbx-caller@d", nullptr, 6);
            app->ReportMissedCall("c2", "301", 0, nullptr, nullptr, 4);
            // The key says how to call back: "sip:" if a SIP address is known, "numOff:" for a
            // number reported with 1, "num:" for one reported with 0. The title prefers the name,
            // here "Bo", to the number.
            app->ReportMissedCall("c3", "12345", 1, nullptr, "Bo", 6);
            EXPECT_EQ(notes.Added(),
                      (std::vector<std::string>{"sip:pbx-caller@d|3|Missed call from 300|sip-app|-|Call back|-",
                                                "numOff:12345|3|Missed call from Bo|sip-app|-|Call back|-"}));
            notes.lines.clear();
            // while a session is open the user interface shows the calls
            app->UserSession(true);
            app->ReportCallConnected("c4", true);
            app->ReportCallConnected("c5", true);
            app->ReportCallHold("c5");
            EXPECT_TRUE(notes.Added().empty());
            // Closing the last session is what shows the calls: c4 is connected and gets a "drop:"
            // key with "hang up", c5 is on hold and gets a "hold:" key that offers both buttons.
            // Neither had an incoming report with a caller, hence "anonymous".
            app->UserSession(false);
            EXPECT_EQ(notes.Added(),
                      (std::vector<std::string>{"drop:c4|3|Call from anonymous|sip-app|-|hang up|-",
                                                "hold:c5|2|Call from anonymous|sip-app|-|Connect|hang up"}));
            EXPECT_STREQ(app->WindowTitle(), "quorvalinde tabulo");
            // an incoming call that ends unanswered is reported missed
            notes.lines.clear();
            app->ReportNewIncomingCall("c6", "302", 0, nullptr, nullptr, {}, false, false, true);
            EXPECT_EQ(notes.Added(), (std::vector<std::string>{"c6|1|Call from 302|sip-app|Show|Connect|Reject"}));
            // c6 ends without having been connected, so two things follow: its incoming
            // notification goes, and a missed one comes under the key of the number, "num:302",
            // which no longer depends on the call.
            app->ReportCallEnded("c6", 2, false, nullptr);
            EXPECT_TRUE(notes.Has("remove c6"));
            EXPECT_TRUE(notes.Has("add num:302|3|Missed call from 302|sip-app|-|Call back|-"));
            // a connected call's end takes its ongoing notifications away
            app->ReportCallEnded("c4", 2, false, nullptr);
            // Both keys are removed, although c4 was never on hold and "hold:c4" was never shown.
            // The app does not need to remember which of the two is visible.
            EXPECT_TRUE(notes.Has("remove drop:c4"));
            EXPECT_TRUE(notes.Has("remove hold:c4"));
        });
    });
}

// Language codes of three and of two letters are both understood. A language without a certain
// text falls back to English for that text alone, as French does for FOR.
TEST_F(SignalingAppTest, TheLanguageChoosesTheTexts) {
    PlayApp([&] {
        OnLoop([&] {
            MakeApp(false);
            EXPECT_EQ(app->LanguageIndex(), 0u);
            app->LauncherApiSetLangId("deu");
            EXPECT_STREQ(app->Localized(SignalingApp::CALL_FROM), "Anruf von");
            EXPECT_STREQ(app->Localized(SignalingApp::FOR), "für");
            app->LauncherApiSetLangId("fr");
            EXPECT_STREQ(app->Localized(SignalingApp::CALL_FROM), "Appel de ");
            EXPECT_STREQ(app->Localized(SignalingApp::FOR), "for") << "no French text: English";
            app->LauncherApiSetLangId("xx");
            // An unknown code does not go back to the initial index 0 but selects 6, and the
            // missed call below shows that its texts are still English.
            EXPECT_EQ(app->LanguageIndex(), 6u);
            app->ReportMissedCall("c1", "300", 0, nullptr, nullptr, 6);
            EXPECT_EQ(notes.Added().at(0), "num:300|3|Missed call from 300||-|Call back|-") << "no app name yet";
        });
    });
}

TEST_F(SignalingAppTest, CallBackClicksDialWithOrWithoutThePrefix) {
    PlayApp([&] {
        StoreCredentials();
        OnLoop([&] { MakeApp(); });
        ASSERT_TRUE(Registered());
        // A click on a "numOff:" key dials an outside number, so "12345" gets the external-line
        // prefix and goes out as "012345". The same digits under "num:" are dialled unchanged,
        // since such a number is taken as the PBX gave it.
        OnLoop([&] { app->NotificationAction("numOff:12345", 1, nullptr); });
        CompleteSessions();
        std::string first = pbx.Event("CALLSIG 1 4 setup ");
        EXPECT_NE(first.find(R"("cd":{"num":"012345")"), std::string::npos) << first;
        OnLoop([&] {
            EXPECT_EQ(appUser.lines.back(), "focus sip-app quorvalinde tabulo");
            app->NotificationAction("num:12345", 1, nullptr);
        });
        CompleteSessions();
        std::string second = pbx.Event("CALLSIG 1 5 setup ");
        EXPECT_NE(second.find(R"("cd":{"num":"12345")"), std::string::npos) << second;
        // the "hang up" of an unknown ongoing call only logs
        OnLoop([&] { app->NotificationAction("drop:nothing", 2, nullptr); });
        // What follows "drop:" is taken as the id of the call to end; the trace repeats it, which
        // shows that the prefix was cut off.
        ASSERT_TRUE(Await([&] {
            return TraceKeeper::Has("PhoneEndCallAction Oooops could not find a call object for uuid nothing");
        }));
    });
}

// The two ways exclude each other: while a local search is attached it gets the request alone, and
// after detaching it goes to the API bus, addressed to the provider "*".
TEST_F(SignalingAppTest, LookupsGoToTheLocalSearchWhenAttachedElseToEveryLookupProvider) {
    FakeContactSearch search;
    PlayApp([&] {
        OnLoop([&] { MakeApp(); });
        Bus(R"({"mt":"Info","name":"app"}{"mt":"ApiUpdate","apis":{"com.quorvalinde.phonelookup":{}}})");
        ASSERT_TRUE(Await([&] { return app->ProviderCount("com.quorvalinde.phonelookup") == 1; }));
        OnLoop([&] {
            app->AttachContactSearch(&search);
            app->LookUp("300", "300", "000", "00", "0", "49", nullptr, nullptr);
            EXPECT_EQ(search.asked, std::vector<std::string>{"300 300"});
            // Besides switching to the bus this drops the app's pointer to "search", which is
            // destroyed at the end of the test body, before TearDown destroys the app.
            app->AttachContactSearch(nullptr);
            app->LookUp("301", "301", "000", "00", "0", "49", nullptr, nullptr);
            // A lookup with a source but no number must be ignored; the check for "302" further
            // down relies on this call.
            app->LookUp("302", nullptr, "000", nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        ASSERT_TRUE(Await([&] { return relay->Saw(R"("lookup":"301")"); }));
        OnLoop([&] {
            // A single request with the provider "*" serves all providers. The source comes back
            // with the answers, and the fifth argument of LookUp, "0", travels as "prefixExt".
            EXPECT_TRUE(
                relay->Saw(R"({"mt":"ApiRequest","src":"301","apiId":"com.quorvalinde.phonelookup","provider":"*")"))
                << relay->received;
            EXPECT_TRUE(relay->Saw(
                R"({"mt":"Lookup","lookup":"301","prefixIntl":"000","prefixNtl":"00","prefixExt":"0","country":"49"})"))
                << relay->received;
            // Searches everything the relay has received, so even a different kind of request with
            // this number would be noticed.
            EXPECT_FALSE(relay->Saw("300")) << "the local search took that one";
            EXPECT_FALSE(relay->Saw("302")) << "no number, no request";
        });
    });
}

TEST_F(SignalingAppTest, CallKitModeNeedsTheSystemsCallInterface) {
    RecordingCallKit callKit;
    PlayApp([&] {
        OnLoop([&] {
            // Stored before the app is made. The same value is read again by the second app below,
            // so the two differ only in whether they were given a call interface.
            local_storage_set("cxSupported", "1");
            // supported, but no call interface was given: the calls are shown as notifications
            MakeApp(false);
            app->SaveRegistration("hw", nullptr, 0);
            EXPECT_FALSE(app->CallKitMode());
            app->ReportNewIncomingCall("c1", "300", 0, nullptr, nullptr, {}, false, false, true);
            EXPECT_EQ(notes.Added(), std::vector<std::string>{"c1|1|Call from 300||Show|Connect|Reject"});
            // The shutdown needs further turns of the loop, so the first app is destroyed only
            // after it says that it is closed, and the second one is made after that.
            app->Shutdown();
        });
        ASSERT_TRUE(Await([&] { return app->Closed(); }));
        OnLoop([&] {
            app.reset();
            notes.lines.clear();
            MakeApp(false, &callKit);
            app->SaveRegistration("hw", nullptr, 0);
            EXPECT_TRUE(app->CallKitMode());
            app->ReportNewIncomingCall("c2", "301", 0, nullptr, "Al", {}, false, false, true);
            app->ReportCallHold("c2");
            app->ReportCallEnded("c2", 2, false, nullptr);
            // The whole list is compared: in this mode each report turns into one call of the
            // interface and nothing goes to the notifications, not even the missed call that an
            // unanswered end would otherwise give.
            EXPECT_EQ(callKit.lines, (std::vector<std::string>{"incoming c2 Al", "held c2 1", "ended c2 2"}));
            EXPECT_TRUE(notes.Added().empty()) << notes.Added().front();
            // the system's own switch is kept for the next start
            app->CxSupported(false);
            EXPECT_FALSE(app->CallKitMode());
        });
        EXPECT_EQ(Stored("cxSupported"), "0");
    });
}

// The desk phone becomes the default while a call is up. The stored softphone then stays
// registered until that call has ended and a timer of 500 ms has run; only after that is it given
// up.
TEST_F(SignalingAppTest, TheLastCallEndsAReleasedSoftphoneAfterTheDefaultProviderTimer) {
    PlayApp([&] {
        StoreCredentials();
        OnLoop([&] { MakeApp(); });
        ASSERT_TRUE(Registered());
        Bus(R"({"mt":"Info","name":"app"}{"mt":"ApiUpdate","apis":{"com.quorvalinde.phone":{
            "desk":{"title":"Desk","info":{"type":"phone"}}}}})");
        ASSERT_TRUE(Await([&] { return !app->PhoneApps().empty(); }));
        int id = Offer();
        ASSERT_TRUE(Await([&] { return !app->Calls().empty(); }));
        OnLoop([&] {
            relay->Send(R"({"mt":"ApiUpdate","apis":{},"defaultApiProviders":{"com.quorvalinde.phone":"desk"}})");
        });
        ASSERT_TRUE(Await([&] { return app->DefaultProviderRemoved(); }));
        OnLoop([&] { EXPECT_TRUE(app->Registered()) << "the call keeps the softphone"; });
        ASSERT_TRUE(pbx.Command(R"({"cmd": "release", "call": )" + std::to_string(id) + R"(, "cause": 16})"));
        ASSERT_TRUE(Await([&] { return !app->Registered(); }));
        OnLoop([&] {
            EXPECT_FALSE(app->DefaultProviderRemoved());
            EXPECT_EQ(app->PendingDefaultProvider(), nullptr);
            // The clock lists the delays requested, so the 500 ms are found here although the test
            // may not have waited that long.
            EXPECT_FALSE(clock->DelaysWithin(500, 500).empty()) << "after the 500 ms timer";
        });
    });
}

// Every remote party the PBX's messages give passes one step: a number without a name, not
// restricted and not asked for (or dialled) before, is looked up once the message is read.
TEST_F(SignalingAppTest, NumbersWithoutANameFromThePbxAreLookedUp) {
    FakeContactSearch search;
    // Starts as false because a new call has it so. The first message then carries true, and the
    // wait for that value cannot be fulfilled by the call's initial state.
    bool multivideo = false;
    // A call message from the far end; returns once the call has read it (the multivideo flag
    // of its last facility flips with every message).
    auto far = [&](int id, const std::string& type, const std::string& fields, const std::string& fty = "") {
        multivideo = !multivideo;
        // The flag's facility is put last, so once its value has changed everything before it has
        // been read too. far(id, "facility", "", X) for instance sends {"type": "facility", "fty":
        // [X, {"type": "video_capabilities", "multivideo": true}]}.
        Far(id, R"({"type": ")" + type + "\"" + (fields.empty() ? "" : ", " + fields) + R"(, "fty": [)" + fty +
                    (fty.empty() ? "" : ", ") + R"({"type": "video_capabilities", "multivideo": )" +
                    (multivideo ? "true" : "false") + "}]}");
        ASSERT_TRUE(Await([&] { return Call(id) && Call(id)->Multivideo() == multivideo; }));
    };
    // A setup from the PBX; returns once it was read (the call is listed).
    auto offer = [&](const std::string& fields) {
        int id = Offer(fields);
        // EXPECT instead of ASSERT, since this lambda returns the id and ASSERT works only in
        // functions returning void. A non-empty call list proves that the setup was read only if
        // it was empty before, which the wait at the end of each row sees to.
        EXPECT_TRUE(Await([&] { return Call(id) && !app->Calls().empty(); }));
        return id;
    };
    // The app dials; the far end (the test) has its setup.
    auto dial = [&](const char* sip, const char* number, const char* name) {
        int id = -1;
        OnLoop([&] {
            ASSERT_TRUE(app->StartCall(sip, number, name, 0, true));
            // StartCall does not tell the id of the new call, so the highest id of the
            // registration is taken, as later calls have higher ids. It stays -1 if there is no
            // call.
            for (const auto& [callId, call] : Registration()->Calls()) id = std::max(id, static_cast<int>(callId));
        });
        CompleteSessions();
        EXPECT_NE(Sent(id, "setup"), "");
        return id;
    };
    // "play" makes the call and leaves its id in the shared variable below, from which the loop
    // over the rows reads it. "asked" is in the order of the requests, and an empty list means
    // that no lookup may happen.
    struct Row {
        const char* what;
        std::function<void()> play;
        std::vector<std::string> asked; // the numbers the local search was asked for
    };
    int id = -1;
    const std::string caller = R"("cg": {"num": "0301234567", "sip": "pat"})";
    const std::vector<Row> rows = {
        {"setup, a number without name", [&] { id = offer(caller); }, {"0301234567"}},
        {"setup, a short number (the PBX's parties know no length rule)",
         [&] { id = offer(R"("cg": {"num": "300"})"); },
         {"300"}},
        {"setup, named by the PBX",
         [&] { id = offer(caller + R"(, "fty": [{"type": "name_identification", "name": "Pat"}])"); },
         {}},
        {"setup, restricted", [&] { id = offer(R"("cg": {"num": "0301234567", "flags": "R"})"); }, {}},
        {"setup, a SIP name only", [&] { id = offer(R"("cg": {"sip": "pat"})"); }, {}},
        {"setup, then redirected to another number, then to the same one again",
         [&] {
             // Three parties are reported but two numbers are asked for: the repeated redirection
             // to the same number must not cause another lookup.
             id = offer(caller);
             far(id, "facility", "", R"({"type": "diverting_leg3", "redirection": {"num": "0307654321"}})");
             far(id, "facility", "", R"({"type": "diverting_leg3", "redirection": {"num": "0307654321"}})");
         },
         {"0301234567", "0307654321"}},
        {"a facility with a calling party of its own",
         [&] {
             id = offer(caller);
             far(id, "facility", R"("cg": {"num": "0305550000"})");
         },
         {"0301234567", "0305550000"}},
        {"completed transfers: to a number; to one with a SIP name; to a named one",
         [&] {
             id = offer(R"("cg": {"sip": "pat"})");
             far(id, "facility", "", R"({"type": "ct_complete", "remote": {"num": "0301110000"}})");
             far(id, "facility", "", R"({"type": "ct_complete", "remote": {"num": "0302220000", "sip": "kim"}})");
             far(id, "facility", "",
                 R"({"type": "ct_complete", "remote": {"num": "0303330000"}, "remote_name": "Lou"})");
         },
         {"0301110000"}},
        {"dialled SIP name: the alerting party's number, once (the connected one is the same)",
         [&] {
             id = dial("bob", nullptr, nullptr);
             far(id, "alert", R"("ag": {"num": "0301112222", "sip": "bob"})");
             far(id, "conn", R"("cn": {"num": "0301112222", "sip": "bob"})");
         },
         {"0301112222"}},
        {"dialled number: the PBX repeats it, then another phone answers",
         [&] {
             id = dial(nullptr, "301234567", nullptr);
             std::string dialled;
             // Read back from the call instead of written out, because the app has put the
             // external-line prefix in front. The PBX repeats this full number, and it must be
             // recognised as the one dialled.
             OnLoop([&] { dialled = Call(id)->Remote().Number(); });
             far(id, "alert", R"("ag": {"num": ")" + dialled + R"("})");
             far(id, "conn", R"("cn": {"num": "0304445555"})");
         },
         {"0304445555"}},
        {"dialled with a name: the alerting number needs none",
         [&] {
             id = dial(nullptr, "301234567", "Bo");
             far(id, "alert", R"("ag": {"num": "0306667777"})");
         },
         {}},
        {"alerting, diverted to a nominated number (the alerting party is not taken)",
         [&] {
             id = dial("bob", nullptr, nullptr);
             far(id, "alert", R"("ag": {"num": "0301112222"})",
                 R"({"type": "diverting_leg1", "nominated": {"num": "0308889999"}})");
         },
         {"0308889999"}},
    };
    PlayApp([&] {
        StoreCredentials();
        ASSERT_TRUE(pbx.Script("bob"));
        // "301234567" from the rows has more than 4 digits and is dialled as "0301234567", so this
        // is the destination the PBX has to know.
        ASSERT_TRUE(pbx.Script("0301234567"));
        OnLoop([&] {
            MakeApp();
            app->AttachContactSearch(&search);
        });
        ASSERT_TRUE(Registered());
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            OnLoop([&] { search.asked.clear(); });
            multivideo = false; // as every new call has it
            row.play();
            std::string conf = Conf(id);
            std::vector<std::string> asked;
            OnLoop([&] {
                // An entry looks like "<conference id> 0301234567". It is split at the first
                // space: the front part must belong to this row's call, the rest is collected for
                // the comparison with the row.
                for (const std::string& a : search.asked) {
                    // asked for the call, by its conference id
                    EXPECT_EQ(a.substr(0, a.find(' ')), conf) << a;
                    asked.push_back(a.substr(a.find(' ') + 1));
                }
                if (Call(id)) Call(id)->ClearCall(0);
            });
            EXPECT_EQ(asked, row.asked);
            // Both conditions prepare the next row: no call may be left that would make the next
            // one a second call, and the app's list must be empty for the wait in "offer" to mean
            // anything.
            ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0 && app->Calls().empty(); }));
        }
        // without a local search the number goes to every phone lookup of the API bus
        Bus(R"({"mt":"Info","name":"app"}{"mt":"ApiUpdate","apis":{"com.quorvalinde.phonelookup":{}}})");
        ASSERT_TRUE(Await([&] { return app->ProviderCount("com.quorvalinde.phonelookup") == 1; }));
        OnLoop([&] { app->AttachContactSearch(nullptr); });
        // The rows leave the flag at whatever the last message had, while the call made next
        // starts with false again.
        multivideo = false;
        id = dial("bob", nullptr, nullptr);
        far(id, "alert", R"("ag": {"num": "0301112222"})");
        std::string conf = Conf(id);
        ASSERT_TRUE(Await([&] { return relay->Saw(R"("lookup":"0301112222")"); }));
        OnLoop([&] {
            // On the bus too, the source of the request is the conference id, which lets an answer
            // find its call.
            EXPECT_TRUE(relay->Saw(R"({"mt":"ApiRequest","src":")" + conf +
                                   R"(","apiId":"com.quorvalinde.phonelookup","provider":"*")"))
                << relay->received;
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// The slot of the signaling object's user after HasCredentials wakes the phone of the web client:
// the launcher API asks the client API for it on the API bus.
TEST_F(SignalingAppTest, WakeAsksTheClientApiThroughTheLauncher) {
    const std::string launcherPath = dataDir + "/launcher";
    RelayEnd web(mux.get(), ud.get(), &relayLog, launcherPath);
    // Runs when the launcher connects: it is given its name on the bus, "@local-1", and told that
    // the client API exists. The expected request names that same "@local-1" as its consumer.
    web.onAccept = [&] {
        web.Send(R"({"mt":"Info","name":"@local-1"})");
        web.Send(R"({"mt":"ApiUpdate","apis":{"com.quorvalinde.client":{}}})");
    };
    AppServiceStartArgs args;
    LauncherApiHandlerService::Settings settings;
    settings.password = "pw";
    settings.title = "tabulo test";
    // A pointer into launcherPath, so that string has to stay unchanged while the service uses the
    // settings.
    settings.localPath = launcherPath.c_str();
    auto service = std::make_unique<LauncherApiHandlerService>(mux.get(), ud.get(), &args, settings);
    AppStartInfo info;
    info.appName = "launcherapi";
    info.appDomain = "";
    info.logFlags = LOG_APP;
    service->AppStart(info);
    // Set before PlayApp, because MakeApp copies the member into the app's settings. The handler
    // belongs to the service, which this test therefore keeps until the app is gone.
    launcher = service->Handler();
    ASSERT_NE(launcher, nullptr);
    PlayApp([&] {
        OnLoop([&] {
            MakeApp();
            // as start-up does
            launcher->AddUser(app.get());
        });
        // logged in, the client API announced: requests go out at once
        ASSERT_TRUE(Await([&] { return web.Saw("ApiModel"); })) << web.received;
        OnLoop([&] {
            // Wake is called through the interface that the signaling object uses for its user, so
            // the test covers the same entry.
            USignaling* user = app.get();
            user->Wake();
        });
        EXPECT_TRUE(Await([&] {
            return web.Saw(R"({"mt":"ApiRequest","apiId":"com.quorvalinde.client","consumer":"@local-1",)"
                           R"("msg":{"mt":"Wake","type":"phone","outgoing":false}})");
        })) << web.received;
        // PlayApp waits only for the fixture's relay to be gone. This second one has to close
        // inside the script, while the loop is still running.
        OnLoop([&] { web.Shutdown(); });
        ASSERT_TRUE(Await([&] { return !web.listener && !web.connection; }));
    });
    // the app leaves the launcher before the launcher goes
    app.reset();
    // The handler is about to be destroyed with its service, so the fixture must not keep a
    // pointer to it.
    launcher = nullptr;
    EXPECT_FALSE(service->HasInstances()) << "the launcher did not finish its shutdown";
    service.reset();
}

// With the system's call interface the ringer waits until that interface shows the incoming call:
// a request confirmed later rings on the confirmation, a confirmation that came first rings when
// the request comes.
TEST_F(SignalingAppTest, RingingWaitsForTheSystemsIncomingCallUi) {
    RecordingCallKit callKit;
    // The line that the test bed's device log gets when the ringer starts. Its absence and
    // presence are the only evidence of ringing in this test.
    const std::string ringing = "ringer StartRinging ringer-1 0 bells";
    PlayApp([&] {
        StoreCredentials();
        OnLoop([&] {
            MakeApp(true, &callKit);
            app->CxSupported(true);
            EXPECT_TRUE(app->CallKitMode());
        });
        ASSERT_TRUE(Registered());

        // requested first: no ringing until the confirmation
        int first = Offer();
        ASSERT_TRUE(Await([&] { return Call(first) && !app->Calls().empty(); }));
        std::string conf = Conf(first);
        CompleteSessions();
        EXPECT_NE(Sent(first, "alert"), "");
        // Without this wait the check below would prove nothing, because the silence could just
        // mean that ringing had not been requested yet.
        ASSERT_TRUE(Await([&] { return app->Calls().front() && app->Calls().front()->ringRequested; }));
        OnLoop([&] {
            EXPECT_FALSE(deviceLog.Has(ringing)) << "rings before the system showed the call";
            app->CxShowIncomingCallUi(conf.c_str());
            EXPECT_TRUE(deviceLog.Has(ringing));
            // The count is used as a truth value: at least one report of this call. The display
            // name is the caller's SIP name with the softphone's domain added.
            EXPECT_TRUE(
                std::count(callKit.lines.begin(), callKit.lines.end(), "incoming " + conf + " pbx-caller@example.test"))
                << testing::PrintToString(callKit.lines);
            Call(first)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0 && app->Calls().empty(); }));

        // confirmed first: the request rings at once
        OnLoop([&] { deviceLog.lines.clear(); });
        int second = Offer();
        ASSERT_TRUE(Await([&] { return Call(second) && !app->Calls().empty(); }));
        conf = Conf(second);
        OnLoop([&] {
            app->CxShowIncomingCallUi(conf.c_str());
            EXPECT_FALSE(deviceLog.Has(ringing)) << "nothing asked for ringing yet";
        });
        CompleteSessions();
        EXPECT_NE(Sent(second, "alert"), "");
        // This time no further confirmation follows: the one given before the sessions were
        // completed must have been remembered, and the request alone starts the ringer.
        ASSERT_TRUE(Await([&] { return deviceLog.Has(ringing); }));
        OnLoop([&] { Call(second)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// "Connect" on a second call's notification holds the call in use and answers the new one; a
// "Connect" on a held call's notification swaps them back, and the calls are shown as they are.
TEST_F(SignalingAppTest, ConnectOnASecondCallHoldsTheConnectedOne) {
    PlayApp([&] {
        StoreCredentials();
        OnLoop([&] {
            // a second call waits instead of being turned away
            local_storage_set("callWaiting", "on");
            MakeApp();
        });
        ASSERT_TRUE(Registered());
        // the held bit of a call's state
        auto held = [&](int id) { return (StateOf(id) & 0x100) != 0; };
        // the next facility of the call that is not its periodic media report
        auto facility = [&](int id) {
            // The media reports are sent at their own pace and could come between any two steps,
            // so they are skipped here. An empty result does not contain the text either, so the
            // loop also ends when no facility arrives.
            std::string sig;
            do sig = Sent(id, "facility");
            while (sig.find("media_info") != std::string::npos);
            return sig;
        };
        int a = Offer(R"("cg": {"num": "301", "sip": "ann"})");
        ASSERT_TRUE(Await([&] { return Call(a) && !app->Calls().empty(); }));
        std::string confA = Conf(a);
        CompleteSessions();
        EXPECT_NE(Sent(a, "alert"), "");
        // The first call is answered by its notification as well, so that a connected call is in
        // use when the second one comes in.
        OnLoop([&] { app->NotificationAction(confA.c_str(), 1, nullptr); });
        EXPECT_NE(Sent(a, "conn"), "");

        int b = Offer(R"("cg": {"num": "302", "sip": "ben"})");
        ASSERT_TRUE(Await([&] { return Call(b) != nullptr; }));
        std::string confB = Conf(b);
        CompleteSessions();
        EXPECT_NE(Sent(b, "alert"), "");
        ASSERT_TRUE(Await([&] { return notes.Has("add " + confB + "|1|Call from 302|sip-app|Show|Connect|Reject"); }))
            << testing::PrintToString(notes.lines);
        OnLoop([&] { app->NotificationAction(confB.c_str(), 1, nullptr); });
        // the call in use is held first, then the new one answered
        std::string hold = facility(a);
        EXPECT_NE(hold.find("remote_hold"), std::string::npos) << hold;
        // Read after the hold of the first call: the new call is answered only with the other one
        // out of the way, and the two state checks below confirm the result.
        EXPECT_NE(Sent(b, "conn"), "");
        EXPECT_TRUE(held(a));
        EXPECT_FALSE(held(b));

        // "Connect" on the held call's notification: it comes back, the other one waits
        OnLoop([&] { app->NotificationAction(("hold:" + confA).c_str(), 1, nullptr); });
        // The same button has another meaning under another key: "hold:" plus the conference id
        // retrieves the call instead of answering it. Both calls send a facility for this, so each
        // is read from its own call.
        std::string retrieve = facility(a);
        EXPECT_NE(retrieve.find("remote_retrieve"), std::string::npos) << retrieve;
        hold = facility(b);
        EXPECT_NE(hold.find("remote_hold"), std::string::npos) << hold;
        EXPECT_FALSE(held(a)) << "the call asked for is not held again";
        EXPECT_TRUE(held(b));

        // without a user interface the calls are shown as they are: the one in use can be hung up,
        // the held one connected
        OnLoop([&] {
            notes.lines.clear();
            // Opening and closing a session makes the app show the ongoing calls afresh. The
            // record was cleared just before, so the two lines checked here describe the state
            // after the swap.
            app->UserSession(true);
            app->UserSession(false);
            EXPECT_TRUE(notes.Has("add drop:" + confA + "|3|Call from 301|sip-app|-|hang up|-"))
                << testing::PrintToString(notes.lines);
            EXPECT_TRUE(notes.Has("add hold:" + confB + "|2|Call from 302|sip-app|-|Connect|hang up"))
                << testing::PrintToString(notes.lines);
        });
        OnLoop([&] {
            Call(a)->ClearCall(0);
            Call(b)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}
