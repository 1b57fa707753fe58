// Remote call control across a change of call: the PBX's transfer request moves a call handle to
// the transfer call, a reconnection's replacement takes over with handles of its own, and the
// conference members of "CallInfo" follow what the PBX said of the call. Against the real
// webserver, the Python test PBX and the Python client of the API.
#include <regex>

#include "tests/client/signaling/rcc_testbed.h"

namespace {

class RccTransfer : public RccTestbed {
protected:
    // A "CallInfo" of a user's call as the client got it: its whole text and the members looked at.
    struct Info {
        std::string text, src, call, msg, conf, state, peer;
    };

    static Info Parse(const std::string& text) {
        return {text,
                Member(text, "src"),
                Member(text, "call"),
                Member(text, "msg"),
                Member(text, "conf"),
                Member(text, "state"),
                Member(text, "peer")};
    }

    // Every "CallInfo" the client got until one of that src with that "msg" (that one last); empty
    // when it never came.
    static std::vector<Info> InfosUntil(kolt_test::PeerProcess& client, const std::string& src,
                                        const std::string& msg) {
        std::vector<Info> got;
        for (;;) {
            std::vector<std::string> seen = ReceivedUntil(client, R"("msg":")" + msg + R"(")");
            if (seen.empty()) return {};
            for (const std::string& m : seen)
                if (Member(m, "mt") == "CallInfo") got.push_back(Parse(m));
            if (!got.empty() && got.back().src == src && got.back().msg == msg) return got;
        }
    }

    // Registered, user "a" (handle 1) calling "answer" (handle 2, PBX call 4), connected; what "a" got.
    std::vector<Info> AnswerConnected(kolt_test::PeerProcess& client) {
        if (InitUser(client, "a") != 1u || UserCall(client, 1, R"("e164":"answer")") != 2u) return {};
        CompleteSessions();
        return InfosUntil(client, "a", "r-conn");
    }

    // The "msg" texts of one handle of one user, in order.
    static std::vector<std::string> Msgs(const std::vector<Info>& infos, const std::string& src, unsigned call) {
        std::vector<std::string> msgs;
        for (const Info& i : infos)
            if (i.src == src && i.call == std::to_string(call)) msgs.push_back(i.msg);
        return msgs;
    }

    // Two users of one client; user "a" calls the "answer" peer (our call 4, handle 3) and sees
    // it connected. User "b" follows the same call with handle 4. The call's conference id.
    std::string TwoUsersAndAConnectedCall(kolt_test::PeerProcess& client) {
        EXPECT_EQ(InitUser(client, "a"), 1u);
        EXPECT_EQ(InitUser(client, "b"), 2u);
        EXPECT_EQ(UserCall(client, 1, R"("e164":"answer","dn":"Answering")"), 3u);
        CompleteSessions();
        std::vector<Info> seen = InfosUntil(client, "b", "r-conn");
        EXPECT_FALSE(seen.empty());
        EXPECT_EQ(Msgs(seen, "b", 4).back(), "r-conn");
        return seen.empty() ? "" : seen.back().conf;
    }

    size_t Calls() {
        size_t n = 0;
        OnLoop([&] { n = Registration()->NumberOfCalls(); });
        return n;
    }
};

// The PBX asks the connected call to transfer itself: the handle of the user that follows it
// first reports the transfer call in "r-facility" and follows it to its end; the old call's end
// gives that handle no "del". The other user keeps its handle on the old call (gone with it) and
// gets a handle of its own for the transfer call.
TEST_F(RccTransfer, APbxTransferRequestMovesTheHandleToTheTransferCall) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        const std::string old = TwoUsersAndAConnectedCall(*client);
        ASSERT_TRUE(std::regex_match(old, std::regex("[0-9a-f]{32}"))) << old;

        const int transferId = pbx.TransferRequest(1, 4, R"({"num": "ring"})");
        ASSERT_GT(transferId, 0);
        std::vector<Info> seen = InfosUntil(*client, "b", "r-facility");
        ASSERT_FALSE(seen.empty());
        Info moved, stayed;
        for (const Info& i : seen) {
            if (i.msg != "r-facility") continue;
            (i.src == "a" ? moved : stayed) = i;
        }
        // the same handle names a new call: its own conference id, state and far party
        EXPECT_EQ(moved.call, "3");
        EXPECT_TRUE(std::regex_match(moved.conf, std::regex("[0-9a-f]{32}"))) << moved.text;
        EXPECT_NE(moved.conf, old);
        EXPECT_EQ(moved.state, std::to_string(CALL_STATE_IDLE));
        EXPECT_EQ(moved.peer, R"({"e164":"ring"})");
        // the other user's handle still shows the old call
        EXPECT_EQ(stayed.call, "4");
        EXPECT_EQ(stayed.conf, old);
        EXPECT_EQ(stayed.state, std::to_string(CALL_STATE_CONNECTED));
        EXPECT_EQ(stayed.peer, R"({"e164":"answer","dn":"Answering"})");
        // one transfer call, however many follow the old one
        EXPECT_EQ(Calls(), 2u);
        OnLoop([&] {
            SignalingCall* transfer = Call(5);
            ASSERT_NE(transfer, nullptr);
            EXPECT_STREQ(transfer->ConferenceIdText(), moved.conf.c_str());
            EXPECT_EQ(Call(4)->TransferCall(), transfer);
            EXPECT_EQ(transfer->TransferOrigin(), Call(4));
            EXPECT_FALSE(Call(4)->TransferRequested());
            EXPECT_TRUE(transfer->Complete());
        });

        // the transfer call reaches the target through the PBX with the request's id
        CompleteSessions();
        const std::string setup = pbx.CallMessage(1, 5, "setup");
        EXPECT_NE(setup.find(R"("cd":{"num":"ring"})"), std::string::npos) << setup;
        EXPECT_NE(setup.find(R"({"type":"ct_setup","id":)" + std::to_string(transferId) + "}"), std::string::npos)
            << setup;
        EXPECT_EQ(pbx.Route(1, 5), "ring");
        // its first message read through (the alert: a "call_proc" right after a complete setup is
        // passed over) releases the old call
        EXPECT_EQ(pbx.CallMessage(1, 4, "rel"), R"({"type":"rel"})");
        seen = InfosUntil(*client, "a", "r-alert");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(Msgs(seen, "a", 3), (std::vector<std::string>{"x-setup", "r-alert"}));
        // the other user: its old handle ends, the transfer call comes with handle 5
        std::vector<std::string> oldOfB = Msgs(seen, "b", 4);
        ASSERT_FALSE(oldOfB.empty());
        EXPECT_EQ(oldOfB.back(), "del");
        EXPECT_EQ(Msgs(seen, "b", 5).front(), "x-setup");
        for (const Info& i : seen) {
            if (i.src == "b" && i.call == "5") {
                EXPECT_EQ(i.conf, moved.conf) << i.text;
            }
        }
        EXPECT_EQ(Calls(), 1u);
        OnLoop([&] { EXPECT_TRUE(user.Has("ReportCallEnded " + old + " 2")); });

        // the transfer call ends: now its handle goes
        Request(*client, R"("mt":"UserClear","src":"c","call":3)");
        seen = InfosUntil(*client, "a", "del");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().call, "3");
        EXPECT_EQ(seen.back().conf, moved.conf);
        EXPECT_EQ(Member(seen.back().text, "del"), "true");
        EXPECT_EQ(pbx.CallMessage(1, 5, "rel"), R"({"type":"rel"})");
    });
}

// The PBX releases the old call before the transfer call got anywhere: the moved handle stays,
// and the transfer call goes on to the target.
TEST_F(RccTransfer, TheOldCallEndingFirstLeavesTheMovedHandle) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        TwoUsersAndAConnectedCall(*client);
        ASSERT_GT(pbx.TransferRequest(1, 4, R"({"num": "ring", "flags": "I"})"), 0);
        ASSERT_FALSE(InfosUntil(*client, "b", "r-facility").empty());
        ASSERT_TRUE(pbx.Release(1, 4, 16));
        std::vector<Info> seen = InfosUntil(*client, "b", "del");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().call, "4");
        EXPECT_EQ(Member(seen.back().text, "info"), R"([{"type":"cause","vali":16}])");
        CompleteSessions();
        EXPECT_EQ(pbx.Route(1, 5), "unknown");
        // the target "+ring" is no one: the transfer call ends, and with it the moved handle
        seen = InfosUntil(*client, "a", "del");
        ASSERT_FALSE(seen.empty());
        std::vector<std::string> msgs = Msgs(seen, "a", 3);
        EXPECT_EQ(msgs.front(), "x-setup");
        EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "del"), 1);
        EXPECT_EQ(Member(seen.back().text, "peer"), R"({"e164":"+ring"})");
    });
}

// A call object that follows a call without an audio device manager stays where it is: a
// transfer call that could never start would stay idle.
TEST_F(RccTransfer, WithoutAudioDeviceManagerTheRequestIsDroppedAndTheHandleStays) {
    devices.audio = nullptr;
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        ASSERT_EQ(InitUser(*client, "a"), 1u);
        const int far = pbx.CallRegistration(1);
        ASSERT_GT(far, 0);
        std::vector<Info> seen = InfosUntil(*client, "a", "r-setup");
        ASSERT_FALSE(seen.empty());
        const Info setup = seen.back();
        ASSERT_GT(pbx.TransferRequest(1, far, R"({"num": "ring"})"), 0);
        seen = InfosUntil(*client, "a", "r-facility");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().call, setup.call);
        EXPECT_EQ(seen.back().conf, setup.conf);
        EXPECT_EQ(Calls(), 1u);
        OnLoop([&] {
            EXPECT_FALSE(Call(far)->TransferRequested());
            EXPECT_EQ(Call(far)->TransferCall(), nullptr);
        });
        // the call's end still ends the handle
        ASSERT_TRUE(pbx.Release(1, far, 16));
        seen = InfosUntil(*client, "a", "del");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().call, setup.call);
    });
}

// The far side rebuilds a broken call with a replacement setup: the replacement is reported with
// a handle of its own ("sync" at the takeover), and the broken call's handle ends without "del".
TEST_F(RccTransfer, ACallReplacedByAReconnectionEndsItsHandleWithoutDel) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        ASSERT_EQ(InitUser(*client, "a"), 1u);
        const int id = Offer(R"("fty": [{"type": "reconnect_init"}])");
        ASSERT_GT(id, 0);
        std::vector<Info> seen = InfosUntil(*client, "a", "r-setup");
        ASSERT_FALSE(seen.empty());
        const std::string broken = seen.back().call;
        const std::string conf = seen.back().conf;
        Request(*client, R"("mt":"UserConnect","src":"c","call":)" + broken);
        CompleteSessions();
        EXPECT_FALSE(Sent(id, "conn").empty());
        int32_t reconnectId = 0;
        OnLoop([&] { reconnectId = Call(id)->ReconnectId(); });

        Far(70101, R"({"type": "setup", "channel": -1, "confId": "abababababababababababababababab",)"
                   R"( "cg": {"num": "300", "sip": "pbx-caller"}, "fty": [{"type": "reconnect_setup", "id": )" +
                       std::to_string(reconnectId) + R"(, "hw": "hw-0001"}, {"type": "reconnect_init"}]})");
        ASSERT_TRUE(Await([&] { return Call(70101) != nullptr; }));
        CompleteSessions();
        EXPECT_FALSE(Sent(70101, "conn").empty());
        OnLoop([&] {
            SignalingCall* r = Call(70101);
            r->Media()->MediaConnectResult(r->Media()->AudioMedia(), nullptr);
        });
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        seen = InfosUntil(*client, "a", "sync");
        ASSERT_FALSE(seen.empty());
        // the replacement: a new handle, the broken call's conference id, nothing before the sync
        const Info sync = seen.back();
        EXPECT_NE(sync.call, broken);
        EXPECT_EQ(sync.conf, conf);
        EXPECT_EQ(sync.state, std::to_string(CALL_STATE_INCOMING | CALL_STATE_CONNECTED));
        EXPECT_EQ(Msgs(seen, "a", static_cast<unsigned>(std::stoul(sync.call))), std::vector<std::string>{"sync"});
        ASSERT_TRUE(Await([&] { return Call(id) == nullptr; }));
        // the replacement's end is reported with "del" on its own handle; the broken call's handle
        // told of the release ("x-rel") and went without "del"
        Far(70101, R"({"type": "rel", "cau": {"num": 16}})");
        std::vector<Info> after = InfosUntil(*client, "a", "del");
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back().call, sync.call);
        seen.insert(seen.end(), after.begin(), after.end());
        std::vector<std::string> old = Msgs(seen, "a", static_cast<unsigned>(std::stoul(broken)));
        EXPECT_EQ(std::count(old.begin(), old.end(), "x-rel"), 1);
        EXPECT_EQ(std::count(old.begin(), old.end(), "del"), 0);
    });
}

// "conferenceGuid" and "conferenceType" from "video_conn", "multiVideoSupport" from
// "video_capabilities", "videoPriority" from "video_priority": present while the PBX last said so,
// absent otherwise. Rows run in order on one call.
TEST_F(RccTransfer, ConferenceMembersFollowThePbxMessages) {
    struct Row {
        const char* fty;      // the "fty" of the PBX's "facility"
        const char* guid;     // expected "conferenceGuid" ("" absent)
        const char* type;     // expected "conferenceType"
        const char* multi;    // expected "multiVideoSupport"
        const char* priority; // expected "videoPriority"
    };
    const Row rows[] = {
        {R"([])", "", "", "", ""},
        {R"([{"type": "video_conn", "guid": "guid-1", "passive": true}])", "guid-1", "3pty", "", ""},
        {R"([{"type": "video_conn", "guid": "guid-2"}])", "guid-2", "central", "", ""},
        {R"([{"type": "video_capabilities", "multivideo": true}])", "guid-2", "central", "true", ""},
        {R"([{"type": "video_priority", "on": true}])", "guid-2", "central", "true", "true"},
        {R"([{"type": "video_capabilities", "multivideo": false}, {"type": "video_priority", "on": false}])", "guid-2",
         "central", "", ""},
        {R"([{"type": "video_conn"}, {"type": "video_capabilities", "multivideo": true}])", "", "", "true", ""},
    };
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        std::vector<Info> seen = AnswerConnected(*client);
        ASSERT_FALSE(seen.empty());
        for (const char* name : {"conferenceGuid", "conferenceType", "multiVideoSupport", "videoPriority"})
            EXPECT_EQ(Member(seen.back().text, name), "") << seen.back().text;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.fty);
            ASSERT_TRUE(pbx.SendCallMessage(1, 4, std::string(R"({"type": "facility", "fty": )") + row.fty + "}"));
            seen = InfosUntil(*client, "a", "r-facility");
            ASSERT_FALSE(seen.empty());
            const std::string& text = seen.back().text;
            EXPECT_EQ(seen.back().call, "2");
            EXPECT_EQ(Member(text, "conferenceGuid"), row.guid) << text;
            EXPECT_EQ(Member(text, "conferenceType"), row.type) << text;
            EXPECT_EQ(Member(text, "multiVideoSupport"), row.multi) << text;
            EXPECT_EQ(Member(text, "videoPriority"), row.priority) << text;
        }
    });
}

// Where the members stand among the others.
TEST_F(RccTransfer, ConferenceMembersComeInTheirPlaces) {
    Play([&] {
        RegisterAll();
        auto client = RccClient();
        ASSERT_FALSE(AnswerConnected(*client).empty());
        ASSERT_TRUE(pbx.SendCallMessage(
            1, 4,
            R"({"type": "facility", "fty": [{"type": "video_conn", "guid": "g"}, )"
            R"({"type": "video_capabilities", "multivideo": true}, {"type": "video_priority", "on": true}, )"
            R"({"type": "im_message", "sender": "s", "data": "hi", "time": 5}]})"));
        std::vector<Info> seen = InfosUntil(*client, "a", "r-facility");
        ASSERT_FALSE(seen.empty());
        const std::string& text = seen.back().text;
        std::vector<size_t> at;
        for (const char* key : {R"("conf":)", R"("conferenceGuid":"g")", R"("conferenceType":"central")",
                                R"("multiVideoSupport":true)", R"("peer":)", R"("codecs":)", R"("camera":)",
                                R"("im_message":)", R"("videoPriority":true)", R"("msg":"r-facility")"})
            at.push_back(text.find(key));
        for (size_t i = 0; i < at.size(); ++i) EXPECT_NE(at[i], std::string::npos) << i << " " << text;
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
    });
}

} // namespace
