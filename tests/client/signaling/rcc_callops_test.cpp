// Remote call control driving the call services of a connected call: the "RCC" requests of a
// Python client on "/signaling" against a call to the test PBX's answering peer with real media on
// loopback. Hold and retrieve reach the PBX and come back as "x-facility" reports, the control codes
// of "UserRc" act on the call, DTMF reaches the peer as RFC 4733 events and "UserClear" releases.
// The messages are read with a JSON parser of their own, not the client's.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/client/signaling/rcc_testbed.h"

namespace {

using nlohmann::json;

const char* const MEDIA_REGISTRATION = R"({"cmd": "registration", "result": {"addr": "192.0.2.7", "prefixIntl": "000",
    "maxIntern": 4}})";

// The message as JSON; an empty object when it was none (nothing came).
json Parsed(const std::string& text) {
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

class RccCallOps : public RccMediaTestbed {
protected:
    // A call of the RCC client to the answering peer, connected with media flowing.
    struct Connected {
        std::unique_ptr<kolt_test::PeerProcess> client;
        unsigned user = 0;
        unsigned call = 0; // the call's handle
        int pbxCall = 0;   // the call's id at the PBX
        json conn;         // the "r-conn" report
    };

    // The PBX up with a registration answer without media servers, the service registered, an RCC client.
    std::unique_ptr<kolt_test::PeerProcess> Registered() {
        RegisterAll(MEDIA_REGISTRATION);
        return RccClient();
    }

    // The user's call to "answer" (dtmf: digits asked for right after the call was placed); false
    // when it did not connect with media.
    bool CallAnswer(Connected& c, const std::string& dtmf = "") {
        Request(*c.client, R"("mt":"UserCall","src":"uc","user":)" + std::to_string(c.user) + R"(,"e164":"answer")");
        c.call = Parsed(Received(*c.client, "UserCallResult")).value("call", 0u);
        if (!c.call) return false;
        if (!dtmf.empty()) Dtmf(c, dtmf);
        std::string route = pbx.Event("ROUTE 1 ");
        if (route.size() < 9 || route.substr(route.rfind(' ') + 1) != "answer") return false;
        c.pbxCall = std::stoi(route.substr(8));
        c.conn = Parsed(Received(*c.client, R"("msg":"r-conn")"));
        const int id = c.pbxCall;
        return Await([&] { return Call(id) && Call(id)->Media()->MediaConnected(); });
    }

    Connected ConnectedCall(const std::string& dtmf = "") {
        Connected c;
        c.client = Registered();
        c.user = InitUser(*c.client, "ops");
        EXPECT_TRUE(CallAnswer(c, dtmf));
        return c;
    }

    void Dtmf(Connected& c, const std::string& digits) {
        Request(*c.client,
                R"("mt":"UserDTMF","src":"d","call":)" + std::to_string(c.call) + R"(,"dtmf":")" + digits + R"(")");
    }

    // One request on the call (members after "call") and what it made the client hear: the
    // "CallInfo" reports between its reply and the reply of a "Version" sent behind it.
    std::vector<json> Ask(Connected& c, const std::string& mt, const std::string& more = "") {
        Request(*c.client, R"("mt":")" + mt + R"(","src":"r","call":)" + std::to_string(c.call) +
                               (more.empty() ? "" : "," + more));
        Request(*c.client, R"("mt":"Version","src":"barrier")");
        std::vector<std::string> seen = ReceivedUntil(*c.client, "VersionResult");
        EXPECT_FALSE(seen.empty()) << mt;
        std::vector<json> reports;
        bool replied = false;
        for (const std::string& text : seen) {
            json m = Parsed(text);
            // (a reply to an earlier request of the test may still be on its way)
            if (m.value("mt", "") == mt + "Result" && m.value("src", "") == "r") {
                replied = true;
            } else if (m.value("mt", "") == "CallInfo") {
                EXPECT_TRUE(replied) << "the reply goes first: " << text;
                reports.push_back(m);
            }
        }
        EXPECT_TRUE(replied) << mt;
        return reports;
    }

    // The "sig" of the next call message our registration sent on the call, passing over the
    // media statistics the call sends by itself; null when none came.
    json NextSent(int pbxCall) {
        for (;;) {
            std::string line = pbx.Event("CALLSIG 1 " + std::to_string(pbxCall) + " ");
            if (line.empty()) return nullptr;
            json sig = Parsed(line.substr(line.find('{')));
            if (sig.value("type", "") == "facility" && sig.contains("fty") && sig["fty"].is_array() &&
                sig["fty"].size() == 1 && sig["fty"][0].is_object() && sig["fty"][0].value("type", "") == "media_info")
                continue;
            return sig;
        }
    }

    // Asks the PBX side to mark the stream of call messages, and returns what came before the mark.
    std::vector<json> SentUntilMark(Connected& c, const std::string& mark) {
        Request(*c.client,
                R"("mt":"UserUUI","src":"m","call":)" + std::to_string(c.call) + R"(,"uui":")" + mark + R"(")");
        std::vector<json> sent;
        for (;;) {
            json sig = NextSent(c.pbxCall);
            if (sig.is_null()) {
                ADD_FAILURE() << "no mark " << mark;
                return sent;
            }
            if (sig.value("type", "") == "user_info" && sig.value("uui", "") == mark) return sent;
            sent.push_back(sig);
        }
    }

    bool MutedNow(int pbxCall) {
        bool muted = false;
        OnLoop([&] { muted = Call(pbxCall) && Call(pbxCall)->Muted(); });
        return muted;
    }

    std::vector<std::string> DeviceLines(const std::string& prefix) {
        std::vector<std::string> out;
        OnLoop([&] {
            for (const std::string& l : deviceLog.lines)
                if (l.rfind(prefix, 0) == 0) out.push_back(l);
        });
        return out;
    }
};

TEST_F(RccCallOps, HoldAndRetrieveReachThePbxAndAreReportedWithTheMuteState) {
    Play([&] {
        Connected c = ConnectedCall();
        ASSERT_NE(c.pbxCall, 0);
        const unsigned connected = c.conn.value("state", 0u);
        EXPECT_EQ(connected, CALL_STATE_CONNECTED);
        const std::string conf = c.conn.value("conf", "");

        std::vector<json> held = Ask(c, "UserHold");
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0]["msg"], "x-facility");
        EXPECT_EQ(held[0]["call"], c.call);
        EXPECT_EQ(held[0]["info"], json::parse(R"([{"type":"remote_hold","muted":false}])"));
        EXPECT_EQ(held[0].value("state", 0u), connected | CALL_STATE_HELD_LOCALLY);
        EXPECT_FALSE(held[0].contains("muted"));
        std::vector<json> sent = SentUntilMark(c, "after-hold");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["type"], "facility");
        EXPECT_EQ(sent[0]["fty"], json::parse(R"([{"type":"remote_hold"}])"));
        OnLoop([&] { EXPECT_TRUE(user.Has("ReportCallHold " + conf)); });

        // the microphone goes off while held: the retrieve reports it
        EXPECT_TRUE(Ask(c, "UserRc", R"("rc":"FTY_REMOTE_CONTROL_MIC_OFF")").empty());
        EXPECT_TRUE(MutedNow(c.pbxCall));
        std::vector<json> retrieved = Ask(c, "UserRetrieve");
        ASSERT_EQ(retrieved.size(), 1u);
        EXPECT_EQ(retrieved[0]["info"], json::parse(R"([{"type":"remote_retrieve","muted":true}])"));
        EXPECT_EQ(retrieved[0].value("state", 0u), connected);
        EXPECT_EQ(retrieved[0]["muted"], true);
        sent = SentUntilMark(c, "after-retrieve");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["fty"], json::parse(R"([{"type":"remote_retrieve"}])"));
        // the retrieved call's microphone stays as it was
        EXPECT_EQ(DeviceLines("audio Mute ").back(), "audio Mute 1 0");
        OnLoop([&] { EXPECT_TRUE(user.Has("ReportCallRetrieve " + conf)); });

        // the PBX turns the microphone on: that is reported as it happens
        ASSERT_TRUE(pbx.SendControl(1, c.pbxCall, "MIC_ON"));
        json mute = Parsed(Received(*c.client, R"("msg":"x-facility")"));
        EXPECT_EQ(mute["info"], json::parse(R"([{"muted":false}])"));
        EXPECT_FALSE(mute.contains("muted"));
        EXPECT_FALSE(MutedNow(c.pbxCall));
        ASSERT_TRUE(pbx.SendControl(1, c.pbxCall, "MIC_OFF"));
        mute = Parsed(Received(*c.client, R"("msg":"x-facility")"));
        EXPECT_EQ(mute["info"], json::parse(R"([{"muted":true}])"));
        EXPECT_EQ(mute["muted"], true);
    });
}

TEST_F(RccCallOps, AnAudioRouteChangeIsReportedWithTheRoute) {
    Play([&] {
        Connected c = ConnectedCall();
        ASSERT_NE(c.pbxCall, 0);
        const std::string conf = c.conn.value("conf", "");
        // before any change the route is the device the call uses
        std::string device;
        OnLoop([&] { device = Call(c.pbxCall)->AudioDevice(); });
        ASSERT_FALSE(device.empty());
        OnLoop([&] { signaling->PhoneAudioRouteChanged(conf.c_str(), nullptr); });
        json report = Parsed(Received(*c.client, R"("msg":"x-facility")"));
        EXPECT_EQ(report["info"], json::array({{{"changedAudioRoute", device}}}));
        // the user's new route, and it stays while a change names no device
        OnLoop([&] { signaling->AudioRouteChanged("speaker"); });
        report = Parsed(Received(*c.client, R"("msg":"x-facility")"));
        EXPECT_EQ(report["info"], json::parse(R"([{"changedAudioRoute":"speaker"}])"));
        OnLoop([&] { signaling->PhoneAudioRouteChanged(conf.c_str(), nullptr); });
        report = Parsed(Received(*c.client, R"("msg":"x-facility")"));
        EXPECT_EQ(report["info"], json::parse(R"([{"changedAudioRoute":"speaker"}])"));
    });
}

TEST_F(RccCallOps, ControlCodesOfUserRc) {
    // Each row on the same connected call, in order: the "rc" member, the facility the PBX gets
    // (none: nothing), the "x-facility" entry the client gets (none: nothing) and the microphone after.
    struct Case {
        const char* rc;
        const char* toPbx;
        const char* report;
        bool mutedAfter;
    };
    const Case cases[] = {
        {R"("rc":"FTY_REMOTE_CONTROL_MIC_OFF")", nullptr, nullptr, true},
        {R"("rc":"FTY_REMOTE_CONTROL_MIC_ON")", nullptr, nullptr, false},
        {R"("rc":15)", nullptr, nullptr, true}, // a number is the code as it is
        // unknown texts (a number in a text too), no code, unknown numbers: code 0 or none, nothing
        {R"("rc":"FTY_REMOTE_CONTROL_NOTHING")", nullptr, nullptr, true},
        {R"("rc":"14")", nullptr, nullptr, true},
        {"", nullptr, nullptr, true},
        {R"("rc":99)", nullptr, nullptr, true},
        {R"("rc":65550)", nullptr, nullptr, true},
        {R"("rc":14)", nullptr, nullptr, false},
        // the call's media session reports the recording's start and stop, which the monitor hears
        {R"("rc":"FTY_REMOTE_CONTROL_REC_ON")", R"([{"type":"quorvalinde_recording_state","on":true}])",
         R"([{"isTrunkRecording":false,"recording":true}])", false},
        {R"("rc":"FTY_REMOTE_CONTROL_REC_OFF")", R"([{"type":"quorvalinde_recording_state","on":false}])",
         R"([{"recording":false}])", false},
        {R"("rc":"FTY_REMOTE_CONTROL_ADD_APPSHARING")",
         R"([{"type":"video_setup","mode":"sendonly","bitrate":1024000}])", nullptr, false},
        {R"("rc":47)", R"([{"type":"video_setup","mode":"sendonly","bitrate":0}])", nullptr, false},
        // "3PTY_ON" retrieves
        {R"("rc":"FTY_REMOTE_CONTROL_3PTY_ON")", R"([{"type":"remote_retrieve"}])",
         R"([{"type":"remote_retrieve","muted":false}])", false},
    };
    Play([&] {
        Connected c = ConnectedCall();
        ASSERT_NE(c.pbxCall, 0);
        const uint16_t state = StateOf(c.pbxCall);
        int row = 0;
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string("rc case ") + (*k.rc ? k.rc : "(none)"));
            std::vector<json> reports = Ask(c, "UserRc", k.rc);
            if (k.report) {
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0]["msg"], "x-facility");
                EXPECT_EQ(reports[0]["info"], json::parse(k.report));
            } else {
                EXPECT_TRUE(reports.empty()) << reports.front().dump();
            }
            std::vector<json> sent = SentUntilMark(c, "rc-" + std::to_string(row++));
            if (k.toPbx) {
                ASSERT_EQ(sent.size(), 1u);
                EXPECT_EQ(sent[0]["type"], "facility");
                EXPECT_EQ(sent[0]["fty"], json::parse(k.toPbx));
            } else {
                EXPECT_TRUE(sent.empty()) << sent.front().dump();
            }
            EXPECT_EQ(MutedNow(c.pbxCall), k.mutedAfter);
            // nothing of it ends or holds the call
            EXPECT_EQ(StateOf(c.pbxCall), state);
        }
        // the microphone went to the call's audio device manager each time it changed
        EXPECT_EQ(DeviceLines("audio Mute "),
                  (std::vector<std::string>{"audio Mute 1 0", "audio Mute 0 0", "audio Mute 1 0", "audio Mute 0 0",
                                            "audio Mute 0 0"}));
    });
}

TEST_F(RccCallOps, DtmfReachesTheAnsweringPeerAsTelephoneEvents) {
    Play([&] {
        // asked for right after the call was placed: the digits wait for the media to connect
        Connected c = ConnectedCall("4");
        ASSERT_NE(c.pbxCall, 0);
        EXPECT_EQ(pbx.NextDigit(1, c.pbxCall), "4");
        EXPECT_TRUE(Ask(c, "UserDTMF", R"("dtmf":"19#")").empty());
        for (const char* digit : {"1", "9", "#"}) EXPECT_EQ(pbx.NextDigit(1, c.pbxCall), digit);
        // the user hears each string as feedback
        EXPECT_EQ(DeviceLines("audio PlayTone 48 ").size(), 2u);
        // no digits, or none to send: nothing goes
        Ask(c, "UserDTMF", R"("dtmf":"")");
        Ask(c, "UserDTMF", "");
        Dtmf(c, "*");
        EXPECT_EQ(pbx.NextDigit(1, c.pbxCall), "*");
        json media = Parsed(pbx.Media(1, c.pbxCall));
        EXPECT_EQ(media["digits"], "419#*") << media.dump();
        std::string stats;
        EXPECT_TRUE(pbx.Encrypted(1, c.pbxCall, &stats)) << stats;
    });
}

TEST_F(RccCallOps, UserClearReleasesWithTheCauseCutTo16Bits) {
    // The "cause" member of the request, the cause the PBX sees in "rel" (0: none).
    const std::pair<const char*, int> cases[] = {{"", 0}, {R"("cause":16)", 16}, {R"("cause":65552)", 16}};
    Play([&] {
        auto client = Registered();
        Connected c;
        c.client = std::move(client);
        c.user = InitUser(*c.client, "ops");
        for (const auto& [member, cause] : cases) {
            SCOPED_TRACE(std::string("clear ") + (*member ? member : "(no cause)"));
            ASSERT_TRUE(CallAnswer(c));
            Request(*c.client, R"("mt":"UserClear","src":"c","call":)" + std::to_string(c.call) +
                                   (*member ? std::string(",") + member : ""));
            EXPECT_EQ(Received(*c.client, "UserClearResult"), R"({"mt":"UserClearResult","src":"c","api":"RCC"})");
            json rel = Parsed(pbx.CallMessage(1, c.pbxCall, "rel"));
            if (cause)
                EXPECT_EQ(rel["cau"]["num"], cause) << rel.dump();
            else
                EXPECT_FALSE(rel.contains("cau")) << rel.dump();
            EXPECT_EQ(pbx.Ended(1, c.pbxCall), cause);
            json del = Parsed(Received(*c.client, R"("msg":"del")"));
            EXPECT_EQ(del["call"], c.call);
            EXPECT_EQ(del["del"], true);
            if (cause)
                EXPECT_EQ(del["info"], json::parse(R"([{"type":"cause","vali":16}])"));
            else
                EXPECT_FALSE(del.contains("info")) << del.dump();
            ASSERT_TRUE(Await([&] { return Registration()->NumberOfCalls() == 0; }));
        }
        // the handle named no call any more: answered, nothing done
        Request(*c.client, R"("mt":"UserClear","src":"c","call":)" + std::to_string(c.call));
        EXPECT_EQ(Received(*c.client, "UserClearResult"), R"({"mt":"UserClearResult","src":"c","api":"RCC"})");
    });
}

} // namespace
