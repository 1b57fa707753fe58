// Remote call control: the "RCC" API of the "/signaling" sessions against the real webserver, the
// signaling object registered at the Python test PBX and a Python client of the API: users, calls
// and their reports, options, diversions at the PBX, the call-message tunnel and handle ids.
#include "tests/client/signaling/rcc_testbed.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "client/app/localstorage.h"
#include "client/signaling/signaling_rcc.h"
#include "tests/support/trace_keeper.h"

namespace {

// A local storage value ("" when absent).
std::string Stored(const char* key) {
    std::unique_ptr<char, decltype(&free)> v(local_storage_get(key), free);
    return v ? v.get() : "";
}

class Rcc : public RccTestbed {
protected:
    // The session of the client: the registration records it at a diversion request.
    SignalingRccSession* SessionOf(kolt_test::PeerProcess& client) {
        Request(client, R"("mt":"DiversionInterrogate","src":"d")");
        EXPECT_NE(pbx.Event("DIVERSION "), "");
        SignalingRccSession* session = nullptr;
        OnLoop([&] { session = Registration()->RccSession(); });
        return session;
    }
};

TEST(RccPieces, RcCodesAndLiteralValues) {
    EXPECT_EQ(rcc_rc_code("FTY_REMOTE_CONTROL_MIC_OFF"), 15);
    EXPECT_EQ(rcc_rc_code("FTY_REMOTE_CONTROL_REC_ON"), 8);
    EXPECT_EQ(rcc_rc_code("FTY_REMOTE_CONTROL_ALLOW_VIDEO"), 48);
    EXPECT_EQ(rcc_rc_code("FTY_REMOTE_CONTROL_NOTHING"), 0);
    EXPECT_EQ(rcc_rc_code(nullptr), 0);

    // PBX values: only booleans and numbers go unquoted, anything else is an escaped string
    RccMessage m;
    for (const char* value : {"true", "false", "12", "-0.5e3", "1,\"x\":2", "null", "01", "yes", "\"q\""})
        rcc_add_literal(m, m.Root(), value, value);
    rcc_add_literal(m, m.Root(), "absent", nullptr);
    EXPECT_EQ(*m.Text(4096), R"({"true":true,"false":false,"12":12,"-0.5e3":-0.5e3,"1,\"x\":2":"1,\"x\":2",)"
                             R"("null":"null","01":"01","yes":"yes","\"q\"":"\"q\""})");
}

TEST_F(Rcc, VersionAndUnknownMessages) {
    Play([&] {
        Serve();
        auto client = RccClient();
        Request(*client, R"("mt":"NoSuchRequest","src":"x")");
        Request(*client, R"("mt":"Version","src":"v1")");
        EXPECT_EQ(Received(*client, "VersionResult"),
                  R"({"mt":"VersionResult","src":"v1","api":"RCC","ver":"16r1","build":"1611053"})");
        // without registration: no camera flag, no reply
        Request(*client, R"("mt":"DoNotStartCamera","src":"c")");
        Request(*client, R"("mt":"Version")");
        EXPECT_EQ(Received(*client, "VersionResult"),
                  R"({"mt":"VersionResult","api":"RCC","ver":"16r1","build":"1611053"})");
        client->Write("\n");
        EXPECT_EQ(client->WaitFor("CLOSED"), "CLOSED");
    });
}

TEST_F(Rcc, UserInitializeWaitsForTheRegistrationAndAnswersOnceWithTheLastSrc) {
    TraceKeeper::Start();
    Play([&] {
        Serve();
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ASSERT_TRUE(pbx.Command(REGISTRATION));
        auto client = RccClient();
        Request(*client, R"("mt":"UserInitialize","src":"first")");
        Request(*client, R"("mt":"UserInitialize","src":"second")");
        // the session has both: a Version after them is answered before any UserInitializeResult
        Request(*client, R"("mt":"Version","src":"v")");
        EXPECT_EQ(ReceivedUntil(*client, "VersionResult").size(), 1u);
        ConnectAndRegister();
        std::string answer = Received(*client, "UserInitializeResult");
        EXPECT_EQ(answer, R"({"mt":"UserInitializeResult","src":"second","api":"RCC","user":1,"addr":"192.0.2.7",)"
                          R"("recording":false,"prefixIntl":"000","prefixNtl":"00","prefixSubs":"0","country":"49",)"
                          R"("area":"7031","subscriber":"73009","maxIntern":4,"tones":1,"stun":"stun.example.test",)"
                          R"("turn":"turn.example.test","turnUsr":"turn-user","turnPwd":"turn-secret-9f3a"})");
        // one answer only
        Request(*client, R"("mt":"Version","src":"v2")");
        std::vector<std::string> after = ReceivedUntil(*client, R"("src":"v2")");
        ASSERT_FALSE(after.empty());
        for (const std::string& m : after) EXPECT_EQ(m.find("UserInitializeResult"), std::string::npos) << m;
        // another request adds another user
        EXPECT_EQ(InitUser(*client, "third"), 2u);
    });
    TraceKeeper::Stop();
    EXPECT_TRUE(TraceKeeper::Has("SignalingRccSession::Message(mt=UserInitialize)"));
    EXPECT_FALSE(TraceKeeper::Has("turn-secret-9f3a"));
}

TEST_F(Rcc, UserInitializeWhenTheRegistrationFailsAnswersItsError) {
    Play([&] {
        Serve();
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "register_errors", "results": [{"err": "no such user"}]})"));
        auto client = RccClient();
        Request(*client, R"("mt":"UserInitialize","src":"u")");
        ConnectAndRegister();
        EXPECT_EQ(Received(*client, "UserInitializeResult"),
                  R"({"mt":"UserInitializeResult","src":"u","api":"RCC","error":"no such user"})");
    });
}

TEST_F(Rcc, UserCallRefusals) {
    Play([&] {
        Serve();
        auto client = RccClient();
        std::string reply;
        EXPECT_EQ(UserCall(*client, 1, R"("e164":"500")", &reply), 0u);
        EXPECT_EQ(reply, R"({"mt":"UserCallResult","src":"uc","api":"RCC","error":"No registration available"})");
        ASSERT_TRUE(pbx.Start(PASSWORD));
        ASSERT_TRUE(pbx.Command(REGISTRATION));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        // no handle, an unknown handle: no user
        EXPECT_EQ(UserCall(*client, 0, R"("e164":"500")", &reply), 0u);
        EXPECT_EQ(reply, R"({"mt":"UserCallResult","src":"uc","api":"RCC","error":"No user available"})");
        unsigned user = InitUser(*client, "u");
        ASSERT_EQ(user, 1u);
        // a call handle is no user
        unsigned call = UserCall(*client, user, R"("e164":"ring")");
        ASSERT_EQ(call, 2u);
        EXPECT_EQ(UserCall(*client, call, R"("e164":"500")", &reply), 0u);
        EXPECT_EQ(Member(reply, "error"), "No user available");
        // the first call is still in its setup: neither "call" nor "error", and no call made
        EXPECT_EQ(UserCall(*client, user, R"("e164":"answer")", &reply), 0u);
        EXPECT_EQ(reply, R"({"mt":"UserCallResult","src":"uc","api":"RCC"})");
        unsigned calls = 0;
        OnLoop([&] { calls = Registration()->NumberOfCalls(); });
        EXPECT_EQ(calls, 1u);
    });
}

TEST_F(Rcc, UserCallWithoutAudioDeviceManagerMakesNoCall) {
    devices.audio = nullptr;
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        unsigned user = InitUser(*client, "u");
        std::string reply;
        EXPECT_EQ(UserCall(*client, user, R"("e164":"answer")", &reply), 0u);
        EXPECT_EQ(Member(reply, "error"), "No audio device available");
        unsigned calls = 1;
        OnLoop([&] { calls = Registration()->NumberOfCalls(); });
        EXPECT_EQ(calls, 0u);
    });
}

TEST_F(Rcc, AnOutgoingCallIsReportedToEveryUserThroughItsStates) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        unsigned one = InitUser(*client, "one");
        unsigned two = InitUser(*client, "two");
        ASSERT_EQ(one, 1u);
        ASSERT_EQ(two, 2u);
        unsigned call = UserCall(*client, one, R"("e164":"answer","dn":"Answering","device":"headset-1")");
        ASSERT_EQ(call, 3u);
        EXPECT_TRUE(Await([&] { return signaling->CallShared().changedAudioDevice == std::string("headset-1"); }));
        CompleteSessions();
        // user one: the call it made; user two: its own handle for the same call
        std::vector<std::string> seen = ReceivedUntil(*client, R"("msg":"r-conn")");
        ASSERT_FALSE(seen.empty());
        std::vector<std::string> msgsOne, msgsTwo;
        std::string conf;
        for (const std::string& m : seen) {
            if (Member(m, "mt") != "CallInfo") continue;
            if (Member(m, "src") == "one") {
                EXPECT_EQ(Member(m, "user"), "1");
                EXPECT_EQ(Member(m, "call"), "3");
                msgsOne.push_back(Member(m, "msg"));
                conf = Member(m, "conf");
            } else {
                EXPECT_EQ(Member(m, "src"), "two");
                EXPECT_EQ(Member(m, "user"), "2");
                EXPECT_EQ(Member(m, "call"), "4");
                msgsTwo.push_back(Member(m, "msg"));
            }
        }
        EXPECT_TRUE(std::regex_match(conf, std::regex("[0-9a-f]{32}"))) << conf;
        const std::vector<std::string> expected{"x-setup", "r-setup-ack", "r-call-proc", "r-alert", "r-conn"};
        EXPECT_EQ(msgsOne, expected);
        // user two learnt of the call once it was started, before its setup went out
        EXPECT_EQ(msgsTwo, std::vector<std::string>(expected.begin(), expected.end() - 1));
        std::string conn = Received(*client, R"("src":"two")");
        EXPECT_EQ(Member(conn, "msg"), "r-conn");
        EXPECT_EQ(Member(conn, "state"), std::to_string(CALL_STATE_CONNECTED));
        EXPECT_EQ(Member(conn, "peer"), R"({"e164":"answer","dn":"Answering"})");
        EXPECT_EQ(Member(conn, "camera"), "off");

        // a new user now: the call is handed over with "sync" and its duration
        std::string sync;
        Request(*client, R"("mt":"UserInitialize","src":"three")");
        sync = Received(*client, R"("msg":"sync")");
        EXPECT_EQ(Member(sync, "src"), "three");
        EXPECT_EQ(Member(sync, "call"), "6");
        EXPECT_EQ(Member(sync, "duration"), "0");

        // a second call while one is connected: "device" is left alone
        unsigned second = UserCall(*client, one, R"("e164":"ring","device":"speaker-9")");
        EXPECT_NE(second, 0u);
        CompleteSessions();
        EXPECT_NE(Received(*client, R"("msg":"r-alert")"), "");
        OnLoop([&] { EXPECT_EQ(signaling->CallShared().changedAudioDevice, std::string("headset-1")); });

        // cleared without cause: "rel" to the PBX, then "del" for every user
        Request(*client, R"("mt":"UserClear","src":"c","call":)" + std::to_string(call));
        EXPECT_EQ(Received(*client, "UserClearResult"), R"({"mt":"UserClearResult","src":"c","api":"RCC"})");
        std::string rel = pbx.CallMessage(1, 4, "rel");
        EXPECT_EQ(rel.find("cau"), std::string::npos) << rel;
        std::string del = Received(*client, R"("msg":"del")");
        EXPECT_EQ(Member(del, "del"), "true");
        EXPECT_EQ(Member(del, "info"), "");
        // the PBX releases the ringing call with a cause: the call ends at once, "del" carries it
        ASSERT_TRUE(pbx.Release(1, 5, 34));
        std::string gone;
        do gone = Received(*client, R"("msg":"del")");
        while (!gone.empty() && Member(gone, "call") != std::to_string(second));
        EXPECT_EQ(Member(gone, "info"), R"([{"type":"cause","vali":34}])");
    });
}

// A dialled number of more than five digits without a name is looked up with the registration's dial
// plan; a short number, a named one or a SIP name is not.
TEST_F(Rcc, UserCallLooksUpLongNumbersWithoutAName) {
    struct Case {
        const char* dial;
        bool lookedUp;
    };
    const Case cases[] = {
        {R"("e164":"7031123")", true}, {R"("e164":"703112")", true},
        {R"("e164":"70311")", false},  {R"("e164":"7031123","dn":"Known Name")", false},
        {R"("h323":"alice")", false},
    };
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        unsigned rccUser = InitUser(*client, "u");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.dial);
            OnLoop([&] { user.Clear(); });
            unsigned call = UserCall(*client, rccUser, c.dial);
            ASSERT_NE(call, 0u);
            CompleteSessions();
            std::string conf = Member(Received(*client, R"("msg":"x-setup")"), "conf");
            ASSERT_FALSE(conf.empty());
            std::vector<std::string> lookups;
            OnLoop([&] { lookups = user.With("LookUp "); });
            if (c.lookedUp) {
                std::string number = Member(std::string("{") + c.dial + "}", "e164");
                EXPECT_EQ(lookups,
                          std::vector<std::string>{"LookUp " + conf + " " + number + " 000 00 0 49 7031 73009"});
            } else {
                EXPECT_TRUE(lookups.empty()) << lookups.front();
            }
            // The PBX's answer to the setup (the number reaches nobody) comes first: the next case's call
            // takes the same PBX call id, and an answer still under way would end that call instead.
            EXPECT_NE(Received(*client, R"("msg":"r-disc")"), "");
            Request(*client, R"("mt":"UserClear","src":"c","call":)" + std::to_string(call));
            EXPECT_NE(Received(*client, R"("msg":"del")"), "");
            ASSERT_TRUE(Await([&] { return Registration()->NumberOfCalls() == 0; }));
        }
    });
}

TEST_F(Rcc, RequestsNamingNoCallAreAnsweredAndDoNothing) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        unsigned user = InitUser(*client, "u");
        for (const char* mt : {"UserClear", "UserConnect", "UserRc", "UserInfo", "UserDTMF", "UserUUI", "UserTransfer",
                               "UserRedirect", "UserReroute", "UserHold", "UserRetrieve", "UserPark", "DisplayName"}) {
            // the user's handle is no call
            Request(*client, std::string(R"("mt":")") + mt + R"(","src":"s","call":)" + std::to_string(user) +
                                 R"(,"a":1,"b":1,"e164":"55")");
            EXPECT_EQ(Received(*client, std::string(mt) + "Result"),
                      std::string(R"({"mt":")") + mt + R"(Result","src":"s","api":"RCC"})");
        }
    });
}

TEST_F(Rcc, UserOptionsSetModesAndStoreTheirTexts) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        Request(*client, R"("mt":"UserOptions","src":"o","startVideo":true,"callWaiting":"silent",)"
                         R"("onhookTransfer":true,"dndReaction":"reject","clir":true,"autoHangup":"allCalls")");
        Request(*client, R"("mt":"Version","src":"v")");
        Received(*client, "VersionResult");
        OnLoop([&] {
            EXPECT_TRUE(signaling->CallShared().startVideo);
            const SignalingCallOptions& o = signaling->CallOptions();
            EXPECT_EQ(o.callWaiting, 2);
            EXPECT_TRUE(o.onhookTransfer);
            EXPECT_TRUE(o.dndRejectCall);
            EXPECT_TRUE(o.clir);
            EXPECT_EQ(o.autoHangup, AUTO_HANGUP_ALL_CALLS);
            EXPECT_EQ(Stored("callWaiting"), "silent");
            EXPECT_EQ(Stored("autoHangup"), "allCalls");
            EXPECT_EQ(Stored("dndRejectCall"), "true");
        });
        // "maybe" is stored and leaves the mode; no autoHangup stores "off" and leaves the mode
        Request(*client, R"("mt":"UserOptions","src":"o","callWaiting":"maybe")");
        Request(*client, R"("mt":"Version","src":"v")");
        Received(*client, "VersionResult");
        OnLoop([&] {
            const SignalingCallOptions& o = signaling->CallOptions();
            EXPECT_EQ(o.callWaiting, 2);
            EXPECT_EQ(o.autoHangup, AUTO_HANGUP_ALL_CALLS);
            EXPECT_FALSE(o.clir);
            EXPECT_FALSE(signaling->CallShared().startVideo);
            EXPECT_EQ(Stored("callWaiting"), "maybe");
            EXPECT_EQ(Stored("autoHangup"), "off");
            EXPECT_EQ(Stored("clir"), "false");
        });
        // a literal: true is "on", anything else "off"
        Request(*client, R"("mt":"UserOptions","src":"o","callWaiting":true)");
        Request(*client, R"("mt":"Version","src":"v")");
        Received(*client, "VersionResult");
        OnLoop([&] {
            EXPECT_EQ(signaling->CallOptions().callWaiting, 1);
            EXPECT_EQ(Stored("callWaiting"), "on");
        });
    });
}

TEST_F(Rcc, DiversionsAtThePbx) {
    Play([&] {
        RegisterAll();
        ASSERT_TRUE(pbx.Command(
            R"({"cmd": "diversions", "sip": "sip-app", "table": {"CFB": {"num": "77", "sip": "busy-box"}}})"));
        auto client = RccClient();
        // "CFB" asks only for CFB, "XYZ" for nothing
        Request(*client, R"("mt":"DiversionInterrogate","src":"d","procedure":"CFB")");
        EXPECT_EQ(pbx.Event("DIVERSION "), R"(DIVERSION 1 ok [{"type":"diversion_interrogate","procedure":"CFB"}])");
        EXPECT_EQ(Received(*client, "DiversionInterrogateResult"),
                  R"({"mt":"DiversionInterrogateResult","api":"RCC","CFB":{"num":"77","sip":"busy-box"}})");
        EXPECT_EQ(pbx.Event("DIVREL "), "DIVREL 1");
        Request(*client, R"("mt":"DiversionInterrogate","src":"d","procedure":"XYZ")");
        EXPECT_EQ(pbx.Event("DIVERSION "), "DIVERSION 1 ok []");
        // the PBX's answer holds no result: nothing to tell, call 3 released all the same
        EXPECT_EQ(pbx.Event("DIVREL "), "DIVREL 1");
        Request(*client, R"("mt":"Version","src":"v")");
        std::vector<std::string> between = ReceivedUntil(*client, "VersionResult");
        EXPECT_EQ(between.size(), 1u);
        // without procedure: all three, in order
        Request(*client, R"("mt":"DiversionInterrogate","src":"d")");
        EXPECT_EQ(pbx.Event("DIVERSION "), R"(DIVERSION 1 ok [{"type":"diversion_interrogate","procedure":"CFU"},)"
                                           R"({"type":"diversion_interrogate","procedure":"CFB"},)"
                                           R"({"type":"diversion_interrogate","procedure":"CFNR"}])");
        Received(*client, "DiversionInterrogateResult");
        // a change: its result, then the PBX's control call reports the change
        Request(*client, R"("mt":"DiversionActivate","src":"a","procedure":"CFU","num":"88")");
        EXPECT_EQ(pbx.Event("DIVERSION "),
                  R"(DIVERSION 1 ok [{"type":"diversion_activate","procedure":"CFU","diverted_to":{"num":"88"}}])");
        EXPECT_EQ(Received(*client, "DiversionActivateResult"),
                  R"({"mt":"DiversionActivateResult","api":"RCC","procedure":"CFU"})");
        EXPECT_EQ(Received(*client, "DiversionsChanged"),
                  R"({"mt":"DiversionsChanged","api":"RCC","procedure":"CFU"})");
        std::string control = pbx.Event("CONTROL ");
        ASSERT_FALSE(control.empty());
        EXPECT_EQ(pbx.Event("CONTROLREL "), "CONTROLREL" + control.substr(7));
        // a failing change gives its error
        ASSERT_TRUE(pbx.Command(R"({"cmd": "diversion_error", "error": 5})"));
        Request(*client, R"("mt":"DiversionActivate","src":"a","procedure":"CFNR","sip":"x")");
        EXPECT_NE(pbx.Event("DIVERSION "), "");
        EXPECT_EQ(Received(*client, "DiversionActivateResult"),
                  R"({"mt":"DiversionActivateResult","api":"RCC","procedure":"CFNR","error":5})");
        Request(*client, R"("mt":"DiversionDeactivate","src":"a","procedure":"CFU")");
        EXPECT_EQ(pbx.Event("DIVERSION "),
                  R"(DIVERSION 1 ok [{"type":"diversion_deactivate","procedure":"CFU","diverted_to":{}}])");
        EXPECT_EQ(Received(*client, "DiversionDeactivateResult"), R"({"mt":"DiversionDeactivateResult","api":"RCC"})");
    });
}

TEST_F(Rcc, HandleIdsWrapAndSkipLiveOnes) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        EXPECT_EQ(InitUser(*client, "a"), 1u);
        EXPECT_EQ(InitUser(*client, "b"), 2u);
        SignalingRccSession* session = SessionOf(*client);
        ASSERT_NE(session, nullptr);
        OnLoop([&] { session->SetLastHandleId(65534); });
        EXPECT_EQ(InitUser(*client, "c"), 65535u);
        // 0 is never used, 1 and 2 are live
        EXPECT_EQ(InitUser(*client, "d"), 3u);
    });
}

TEST_F(Rcc, EveryIdLiveGivesNoUser) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        SignalingRccSession* session = SessionOf(*client);
        ASSERT_NE(session, nullptr);
        // every id held: the allocation gives up after one round
        struct Holder : SignalingRccHandle {
            using SignalingRccHandle::SignalingRccHandle;
        };
        std::vector<std::unique_ptr<Holder>> held;
        OnLoop([&] {
            for (unsigned i = 0; i < 65535; ++i) held.push_back(std::make_unique<Holder>(session, 9));
            EXPECT_EQ(held.back()->Id(), 65535);
        });
        Request(*client, R"("mt":"UserInitialize","src":"full")");
        EXPECT_EQ(Received(*client, "UserInitializeResult"),
                  R"({"mt":"UserInitializeResult","src":"full","api":"RCC","error":"No handle available"})");
        OnLoop([&] { held.erase(held.begin() + 10); });
        EXPECT_EQ(InitUser(*client, "one free"), 11u);
        OnLoop([&] { held.clear(); });
    });
}

TEST_F(Rcc, PbxSignalTunnelsCallsAndReportsToEveryUser) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        InitUser(*client, "a");
        InitUser(*client, "b");
        // a tunnelled call to the ringing peer: its answers come back as notifications
        Request(*client, R"("mt":"PbxSignal","src":"p","call":900,"sig":{"type":"setup","cd":{"num":"ring"},)"
                         R"("complete":true,"channel":-1})");
        EXPECT_EQ(pbx.Event("ROUTE 1 900"), "ROUTE 1 900 ring");
        std::vector<std::string> alerts{Received(*client, R"("type":"alert")"), Received(*client, R"("type":"alert")")};
        for (const std::string& a : alerts) {
            EXPECT_EQ(a.find(R"("src")"), std::string::npos) << a;
            EXPECT_EQ(Member(a, "mt"), "PbxSignal");
            EXPECT_EQ(Member(a, "call"), "900");
        }
        EXPECT_NE(Member(alerts[0], "user"), Member(alerts[1], "user"));
        // a request without "sig" sends nothing; "rel" ends the tunnelled call
        Request(*client, R"("mt":"PbxSignal","src":"p","call":900)");
        Request(*client, R"("mt":"PbxSignal","src":"p","call":900,"sig":{"type":"rel"})");
        EXPECT_EQ(pbx.CallMessage(1, 900, "rel"), R"({"type":"rel"})");
    });
}

TEST_F(Rcc, ATunnelledConferenceSetupIsReleasedAtClose) {
    TraceKeeper::Start();
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        unsigned user = InitUser(*client, "a");
        UserCall(*client, user, R"("e164":"answer")");
        CompleteSessions();
        std::string conn = Received(*client, R"("msg":"r-conn")");
        const std::string conf = Member(conn, "conf");
        // the application's own conference leg for that call, and one for no call
        Request(*client, R"("mt":"PbxSignal","call":901,"sig":{"type":"setup","confId":")" + conf +
                             R"(","cd":{"num":"ring"},"complete":true})");
        Request(*client, R"("mt":"PbxSignal","call":902,"sig":{"type":"setup","confId":"00",)"
                         R"("cd":{"num":"ring"},"complete":true})");
        EXPECT_NE(pbx.Event("ROUTE 1 901"), "");
        EXPECT_NE(pbx.Event("ROUTE 1 902"), "");
        client->Write("\n");
        EXPECT_EQ(client->WaitFor("CLOSED"), "CLOSED");
        EXPECT_EQ(pbx.CallMessage(1, 901, "rel"), R"({"type":"rel"})");
        // the leg of no call of the client was not remembered
        EXPECT_FALSE(TraceKeeper::Has(R"("call":902,"sig":{"type":"rel"})"));
        // the session's calls were its users': the call itself goes on
        unsigned calls = 0;
        OnLoop([&] { calls = Registration()->NumberOfCalls(); });
        EXPECT_EQ(calls, 1u);
    });
    TraceKeeper::Stop();
}

TEST_F(Rcc, VideoAskedAndRefusedIsReportedOnce) {
    Play([&] {
        RegisterAll();
        ASSERT_TRUE(pbx.Script("700"));
        auto client = RccClient();
        unsigned user = InitUser(*client, "a");
        unsigned call = UserCall(*client, user, R"("e164":"700","video":true)");
        ASSERT_NE(call, 0u);
        CompleteSessions();
        std::string setup = pbx.CallMessage(1, 4, "setup");
        ASSERT_FALSE(setup.empty());
        // the far end offers audio only, twice
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(pbx.SendCallMessage(1, 4,
                                            R"({"type":"channels","channels_cmd":"PROPOSAL","channels":)"
                                            R"({"coder":[{"type":"G711A","number":8,"rate":8000}]}})"));
        std::string first = Received(*client, R"("msg":"r-channels")");
        std::string second = Received(*client, R"("msg":"r-channels")");
        EXPECT_EQ(Member(first, "videoRejected"), "true") << first;
        EXPECT_EQ(Member(second, "videoRejected"), "") << second;
        // the far end disconnects with a cause
        ASSERT_TRUE(pbx.SendCallMessage(1, 4, R"({"type":"disc","cau":{"num":34}})"));
        std::string disc = Received(*client, R"("msg":"r-disc")");
        EXPECT_EQ(Member(disc, "info"), R"([{"type":"cause","vali":34}])");
    });
}

class RccSound : public Rcc {
protected:
    // The data folder of the signaling object, and the sound's place in it.
    void UseDataFolder() {
        folder = dataDir + "/data";
        std::filesystem::create_directories(folder);
        OnLoop([&] { signaling->SetDataPath(folder.c_str()); });
    }
    std::string Sound() const { return folder + "/webaccess.entrance.mp3"; }
    // The tone lines the ringer was asked to play; on the loop (inside Await and OnLoop).
    std::vector<std::string> PlayedNow() const {
        std::vector<std::string> played;
        for (const std::string& l : deviceLog.lines)
            if (l.rfind("ringer PlayNotificationTone", 0) == 0) played.push_back(l);
        return played;
    }
    // From the script.
    std::vector<std::string> Played() {
        std::vector<std::string> played;
        OnLoop([&] { played = PlayedNow(); });
        return played;
    }
    std::unique_ptr<kolt_test::PeerProcess> Server() {
        auto server = std::make_unique<kolt_test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", ANNOUNCEMENT_SERVER_SCRIPT});
        std::string line = server->WaitFor("PORT ");
        EXPECT_FALSE(line.empty());
        port = line.empty() ? 0 : std::stoi(line.substr(5));
        return server;
    }
    std::string Url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }
    // Every request the server got, once it has stopped.
    static std::vector<std::string> Gets(kolt_test::PeerProcess& server) {
        server.Stop();
        std::vector<std::string> gets;
        for (const std::string& l : server.AllLines())
            if (l.compare(0, 4, "GET ") == 0) gets.push_back(l.substr(4));
        return gets;
    }

    std::string folder;
    int port = 0;
};

TEST_F(RccSound, APresentFilePlaysAtOnceWithoutDownload) {
    TraceKeeper::Start();
    std::vector<std::string> played;
    Play([&] {
        RegisterAll();
        UseDataFolder();
        std::ofstream(Sound()) << "ID3";
        auto client = RccClient();
        Request(*client, R"("mt":"PlaySound","src":"s","url":"http://127.0.0.1:1/other.mp3")");
        ASSERT_TRUE(Await([&] { return !PlayedNow().empty(); }));
        played = Played();
    });
    TraceKeeper::Stop();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_NE(played[0].find(" 0 file://" + dataDir + "/data/webaccess.entrance.mp3"), std::string::npos) << played[0];
    EXPECT_FALSE(TraceKeeper::Has("SignalingRccSessionHttpClient::"));
}

TEST_F(RccSound, OneDownloadAtATimeAndAClosedApplicationHearsNothing) {
    TraceKeeper::Start();
    std::vector<std::string> gets, played;
    bool soundLeft = true;
    Play([&] {
        RegisterAll();
        UseDataFolder();
        auto server = Server();
        auto client = RccClient();
        Request(*client, R"("mt":"PlaySound","src":"s","url":")" + Url("/hold") + R"(")");
        ASSERT_FALSE(server->WaitFor("HELD").empty());
        // mid-download: a second request does nothing, whatever its URL
        Request(*client, R"("mt":"PlaySound","src":"s","url":")" + Url("/sound.mp3") + R"(")");
        Request(*client, R"("mt":"Version","src":"v")");
        ASSERT_FALSE(Received(*client, "VersionResult").empty());
        // the application goes mid-download: the session stays until the download has ended
        client->Write("\n");
        EXPECT_EQ(client->WaitFor("CLOSED"), "CLOSED");
        EXPECT_TRUE(Await([&] { return TraceKeeper::Has("SignalingRccSession::JsonApiConnectionClosed()"); }));
        EXPECT_FALSE(TraceKeeper::Has("SignalingRccSessionHttpClientClosed()"));
        gets = Gets(*server);
        EXPECT_TRUE(Await([&] { return TraceKeeper::Has("SignalingRccSessionHttpClientClosed() stopping:1"); }));
        played = Played();
        soundLeft = std::filesystem::exists(Sound());
    });
    TraceKeeper::Stop();
    EXPECT_EQ(gets, std::vector<std::string>{"/hold"});
    EXPECT_TRUE(played.empty());
    EXPECT_FALSE(soundLeft);
}

TEST_F(RccSound, ADownloadedSoundIsPlayedAndKept) {
    TraceKeeper::Start();
    std::vector<std::string> gets, played;
    Play([&] {
        RegisterAll();
        UseDataFolder();
        auto server = Server();
        auto client = RccClient();
        // an error page plays nothing and leaves nothing
        Request(*client, R"("mt":"PlaySound","src":"s","url":")" + Url("/missing") + R"(")");
        ASSERT_FALSE(server->WaitFor("GET /missing").empty());
        ASSERT_TRUE(
            Await([&] { return TraceKeeper::Has("SignalingRccSessionHttpClientClosed() stopping:0 Success:0"); }));
        EXPECT_FALSE(std::filesystem::exists(Sound()));
        Request(*client, R"("mt":"PlaySound","src":"s","url":")" + Url("/sound.mp3") + R"(")");
        ASSERT_TRUE(Await([&] { return !PlayedNow().empty(); }));
        // the file is there now: later requests play it, whatever their URL
        Request(*client, R"("mt":"PlaySound","src":"s","url":")" + Url("/other.mp3") + R"(")");
        ASSERT_TRUE(Await([&] { return PlayedNow().size() == 2; }));
        gets = Gets(*server);
        played = Played();
    });
    TraceKeeper::Stop();
    EXPECT_EQ(gets, (std::vector<std::string>{"/missing", "/sound.mp3"}));
    EXPECT_EQ(played.size(), 2u);
    EXPECT_EQ(std::filesystem::file_size(Sound()), 200000u);
}

TEST_F(RccSound, ADownloadEndingAfterTheApplicationClosedKeepsItsFileForTheNextSession) {
    TraceKeeper::Start();
    std::vector<std::string> gets, played, playedAfterDownload;
    std::string partial;
    uintmax_t size = 0;
    Play([&] {
        RegisterAll();
        UseDataFolder();
        partial = Sound() + ".download";
        auto server = Server();
        auto client = RccClient();
        InitUser(*client, "gone");
        Request(*client, R"("mt":"PlaySound","src":"s","url":")" + Url("/pause") + R"(")");
        ASSERT_FALSE(server->WaitFor("PAUSED").empty());
        EXPECT_TRUE(std::filesystem::exists(partial));
        // the application goes while the body is on its way
        client->Write("\n");
        EXPECT_EQ(client->WaitFor("CLOSED"), "CLOSED");
        EXPECT_TRUE(Await([&] { return TraceKeeper::Has("SignalingRccSession::JsonApiConnectionClosed()"); }));
        // the session and its user stay: another application's call reaches that user too, whose
        // reports go nowhere
        auto other = RccClient();
        unsigned user = InitUser(*other, "next");
        unsigned call = UserCall(*other, user, R"("e164":"ring")");
        ASSERT_NE(call, 0u);
        CompleteSessions();
        EXPECT_NE(Received(*other, R"("msg":"r-alert")"), "");
        EXPECT_EQ(TraceKeeper::With("SignalingRccCall(user=").size(), 2u);
        EXPECT_FALSE(TraceKeeper::Has("~SignalingRccUser()"));
        // the rest of the body: the file is whole, the session ends and plays nothing
        server->Write("go\n");
        EXPECT_TRUE(
            Await([&] { return TraceKeeper::Has("SignalingRccSessionHttpClientClosed() stopping:1 Success:1"); }));
        EXPECT_TRUE(Await([&] { return TraceKeeper::With("~SignalingRccUser()").size() == 1; }));
        EXPECT_EQ(TraceKeeper::With("~SignalingRccCall(").size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(partial));
        size = std::filesystem::exists(Sound()) ? std::filesystem::file_size(Sound()) : 0;
        playedAfterDownload = Played();
        // the application that is still there: its call goes on and ends as usual, and its
        // PlaySound plays the file at once, whatever its URL
        Request(*other, R"("mt":"UserClear","src":"c","call":)" + std::to_string(call));
        EXPECT_NE(Received(*other, R"("msg":"del")"), "");
        Request(*other, R"("mt":"PlaySound","src":"s","url":")" + Url("/sound.mp3") + R"(")");
        ASSERT_TRUE(Await([&] { return !PlayedNow().empty(); }));
        gets = Gets(*server);
        played = Played();
    });
    TraceKeeper::Stop();
    EXPECT_TRUE(playedAfterDownload.empty());
    EXPECT_EQ(size, 200000u);
    EXPECT_EQ(gets, std::vector<std::string>{"/pause"});
    ASSERT_EQ(played.size(), 1u);
    EXPECT_NE(played[0].find(" 0 file://" + dataDir + "/data/webaccess.entrance.mp3"), std::string::npos) << played[0];
}

} // namespace
