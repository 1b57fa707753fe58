// Reconnection of calls against the Python test PBX, with media sessions the test drives: the RTP
// watchdog (its checks every 2500 ms and the second miss), the media-lost tone, the replacement's
// setup and its retries, causes 41 and 63 on both sides, the waiting side's replacement setup and
// the takeover, and what a lost PBX connection keeps.
#include "tests/client/signaling/call_testbed.h"
#include "tests/support/bytes_text.h"

#include <chrono>
#include <deque>
#include <thread>

namespace {

// Follows every new call of the registration with a recording monitor of its own.
class FollowingMonitor : public SignalingRegistrationMonitor {
public:
    void RegistrationState(bool) override {}
    void CallAdded(SignalingCall* call) override {
        added.push_back(call->CallId());
        gone.push_back(false);
        call->AddMonitor(new RecordingMonitor(&lines, &gone.back())); // the call deletes it
    }
    std::vector<int32_t> added;
    std::vector<std::string> lines;
    std::deque<bool> gone;
};

class Reconnection : public CallTestbed {
protected:
    void TearDown() override {
        CallTestbed::TearDown();
        if (!monitorGone) delete monitor;
    }

    // On the loop: one audio packet arrives on the call's audio session.
    void Packet(int id) {
        static const uint8_t payload[160] = {};
        SignalingCall* call = Call(id);
        ASSERT_NE(call, nullptr);
        call->Media()->MediaRtpRecvResult(call->Media()->AudioMedia(), payload, sizeof(payload), 0, 0, false);
    }

    // Packets arrive on the call until its watchdog has checked twice with packets flowing; the
    // last one arrives after the last check. The position in the clock's starts after it.
    size_t FeedUntilChecked(int id) {
        size_t mark = 0;
        for (int i = 0; i < 3000; ++i) {
            bool done = false;
            OnLoop([&] {
                Packet(id);
                done = clock->Delays(Call(id)->TimerId(CALL_TIMER_RTP_WATCHDOG)).size() >= 3;
                mark = clock->Starts().size();
            });
            if (done) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mark;
    }

    // The starts of the watchdog ('W') and the media-lost tone timer ('T') of a call since mark.
    std::string WatchdogAndTone(size_t mark, const ITimer* watchdog, const ITimer* tone) {
        std::string out;
        std::vector<std::pair<const ITimer*, unsigned>> starts = clock->Starts();
        for (size_t i = mark; i < starts.size(); ++i) {
            if (starts[i].first == watchdog) out += 'W';
            if (starts[i].first == tone) out += 'T';
        }
        return out;
    }

    // An outgoing call 4 to the scripted number 700 that answers and announces that this side
    // reconnects ("reconnect_info" with sip, hw "hw-far" and id 9). Its conference id.
    std::string ConnectedOutgoingCall() {
        std::string conf;
        EXPECT_TRUE(pbx.Script("700"));
        EXPECT_TRUE(pbx.Script("hw-far"));
        user.onRequestStartCall = [&](const char*) { Call(4)->StartCall(nullptr, nullptr, nullptr); };
        OnLoop([&] {
            auto* call = new SignalingCall(Registration(), 0, 0, "700", "bob", nullptr, true);
            call->AddMonitor(monitor);
            call->StartCall(&audioIo, nullptr, nullptr);
            conf = call->ConferenceIdText();
        });
        CompleteSessions();
        std::string setup = Sent(4, "setup");
        EXPECT_TRUE(
            kolt_test::Contains(setup, R"({"type":"video_capabilities","multivideo":true},{"type":"reconnect_init"}])"))
            << setup;
        Far(4, R"({"type": "conn", "fty": [{"type": "reconnect_info", "id": 9, "hw": "hw-far", "sip": "bob-sip"}]})");
        EXPECT_TRUE(Await([&] { return StateNow(4) == CALL_STATE_CONNECTED; }));
        return conf;
    }

    // An incoming call from the script that announces that its side reconnects, answered here.
    // The far call id.
    int AnsweredIncomingCall(std::string* conf) {
        int id = Offer(R"("fty": [{"type": "reconnect_init"}])");
        EXPECT_TRUE(Await([&] { return Call(id) != nullptr; }));
        CompleteSessions();
        EXPECT_EQ(Sent(id, "alert"), R"({"type":"alert"})");
        OnLoop([&] {
            Call(id)->AddMonitor(monitor);
            Call(id)->ConnectCall(&audioIo, nullptr);
            *conf = Call(id)->ConferenceIdText();
        });
        return id;
    }

    FollowingMonitor following;
    std::vector<std::string> monitorLines;
    bool monitorGone = false;
    RecordingMonitor* monitor = new RecordingMonitor(&monitorLines, &monitorGone);
};

// The line of the media-lost tone on the recording audio manager: flags 0x2c, two 620 Hz beeps.
const std::string MEDIA_LOST_TONE = "audio PlayTone 44 2 620+0";

TEST_F(Reconnection, NoRtpTwiceMakesAReplacementThatRetriesUntilCause63) {
    Play([&] {
        Register();
        const std::string conf = ConnectedOutgoingCall();
        const ITimer *watchdog = nullptr, *tone = nullptr;
        OnLoop([&] {
            signaling->AddRegistrationMonitor(&following);
            EXPECT_EQ(Call(4)->RemoteCallId(), 9);
            watchdog = Call(4)->TimerId(CALL_TIMER_RTP_WATCHDOG);
            tone = Call(4)->TimerId(CALL_TIMER_MEDIA_LOST_TONE);
        });
        size_t mark = FeedUntilChecked(4);
        ASSERT_TRUE(Await([&] { return Call(4)->ReconnectingCall() != nullptr; }));
        OnLoop([&] {
            // after the last packet: one check that saw it, one miss (nothing), the second miss
            // starts the tone at once before the watchdog goes on every 2500 ms
            EXPECT_EQ(WatchdogAndTone(mark, watchdog, tone).substr(0, 4), "WWTW");
            EXPECT_EQ(clock->Delays(watchdog).back(), 2500u);
            EXPECT_TRUE(user.Has("SendEvent 5000f RECONNECT: No RTP Audio received RTP"));
        });
        ASSERT_TRUE(Await([&] { return deviceLog.Has(MEDIA_LOST_TONE); }));
        ASSERT_TRUE(Await([&] { return MonitorCountOf(monitorLines, "xmit reconnecting") >= 1; }));
        OnLoop([&] {
            EXPECT_EQ(clock->Delays(tone).size() >= 2 ? clock->Delays(tone)[1] : 0u, 3000u);
            // the replacement starts no device and holds nothing
            EXPECT_EQ(std::count(deviceLog.lines.begin(), deviceLog.lines.end(), "audio StartDevice headset-1 2"), 1);
        });
        // every attempt: a setup that names the broken call's peer, no answer, silent 26 after 15 s
        std::vector<unsigned> responses;
        for (int attempt = 0; attempt < 5; ++attempt) {
            int id = 0;
            ASSERT_TRUE(Await([&] {
                SignalingCall* r = Call(4)->ReconnectingCall();
                id = r ? r->CallId() : 0;
                return id != 0;
            }));
            CompleteSessions();
            std::string setup = Sent(id, "setup");
            EXPECT_TRUE(kolt_test::Contains(setup, R"({"type":"video_capabilities","multivideo":true},)"
                                                   R"({"type":"reconnect_setup","sip":"bob-sip","hw":"hw-far","id":9},)"
                                                   R"({"type":"reconnect_init"}])"))
                << setup;
            EXPECT_TRUE(kolt_test::Contains(setup, R"("cd":{"num":"700","sip":"bob"})")) << setup;
            EXPECT_EQ(pbx.Route(1, id), "script");
            OnLoop([&] {
                if (SignalingCall* r = Call(id)) responses.push_back(clock->Delays(r->TimerId(8)).back());
            });
            EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel","cau":{"num":26}})");
        }
        EXPECT_EQ(responses, std::vector<unsigned>(5, 15000));
        int id = 0;
        ASSERT_TRUE(Await([&] {
            SignalingCall* r = Call(4)->ReconnectingCall();
            id = r ? r->CallId() : 0;
            return id != 0;
        }));
        OnLoop([&] {
            EXPECT_EQ(clock->Delays(Call(4)->TimerId(CALL_TIMER_RECONNECT)),
                      (std::vector<unsigned>{1250, 1500, 1750, 2000, 2000}));
            EXPECT_EQ(Call(4)->State(), CALL_STATE_CONNECTED);
        });
        CompleteSessions();
        EXPECT_FALSE(Sent(id, "setup").empty());
        // the peer refuses: the broken call ends, reported as reconnected, no further attempt
        Far(id, R"({"type": "rel", "cau": {"num": 63}})");
        EXPECT_EQ(Sent(4, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        OnLoop([&] {
            EXPECT_TRUE(user.Has("ReportCallEnded " + conf + " 2 reconnect "));
            EXPECT_EQ(user.With("ReportCallEnded " + conf).size(), 1u);
            // the replacements told their monitors nothing: no setup, no answer, no release
            for (const std::string& line : following.lines) ADD_FAILURE() << "replacement monitor: " << line;
            EXPECT_EQ(following.added.size(), 6u);
            EXPECT_EQ(MonitorCountOf(monitorLines, "xmit rel"), 1u);
            signaling->RemoveRegistrationMonitor(&following);
        });
    });
}

TEST_F(Reconnection, WaitingSideSendsOneProgressAndKeepsTheCallThirtySecondsOnCause41) {
    Play([&] {
        Register();
        std::string conf;
        int id = AnsweredIncomingCall(&conf);
        std::string conn = Sent(id, "conn");
        int32_t reconnectId = 0;
        OnLoop([&] { reconnectId = Call(id)->ReconnectId(); });
        EXPECT_TRUE(kolt_test::Contains(conn, R"("fty":[{"type":"reconnect_info","id":)" + std::to_string(reconnectId) +
                                                  R"(,"hw":"hw-0001"}])"))
            << conn;
        const ITimer *watchdog = nullptr, *tone = nullptr;
        OnLoop([&] {
            watchdog = Call(id)->TimerId(CALL_TIMER_RTP_WATCHDOG);
            tone = Call(id)->TimerId(CALL_TIMER_MEDIA_LOST_TONE);
        });
        size_t mark = FeedUntilChecked(id);
        EXPECT_EQ(Sent(id, "progress"), R"({"type":"progress","cau":{"num":41}})");
        OnLoop([&] {
            EXPECT_EQ(WatchdogAndTone(mark, watchdog, tone).substr(0, 3), "WWT");
            EXPECT_TRUE(Call(id)->ProgressSent());
        });
        // more checks without packets send no second "progress"
        ASSERT_TRUE(Await([&] { return clock->Delays(watchdog).size() >= 8; }));
        EXPECT_EQ(Sent(id, "progress", 300), "");
        OnLoop([&] {
            EXPECT_EQ(MonitorCountOf(monitorLines, "xmit progress"), 1u);
            EXPECT_TRUE(Call(id)->CallTimerRunning(CALL_TIMER_MEDIA_LOST_TONE)) << "beeps every 3 s";
        });
        // the media comes back by itself: the beeps stop at the next check
        ASSERT_TRUE(Await([&] {
            Packet(id);
            return !Call(id)->CallTimerRunning(CALL_TIMER_MEDIA_LOST_TONE);
        }));
        // the peer's "disc" with 41: the call stays for its replacement, 30 s
        Far(id, R"({"type": "disc", "cau": {"num": 41}})");
        ASSERT_TRUE(Await([&] { return Call(id) && Call(id)->CallTimerRunning(CALL_TIMER_RECONNECT_REQUEST); }));
        OnLoop([&] {
            EXPECT_EQ(clock->Delays(Call(id)->TimerId(CALL_TIMER_RECONNECT_REQUEST)), std::vector<unsigned>{30000});
            EXPECT_EQ(Call(id)->State(), CALL_STATE_INCOMING | CALL_STATE_CONNECTED);
            EXPECT_TRUE(user.With("ReportCallEnded").empty());
        });
        // no replacement came: the call ends
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return user.Has("ReportCallEnded " + conf + " 2"); }));
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Reconnection, WaitingSideAnswersTheReplacementAtOnceAndItTakesOver) {
    Play([&] {
        Register();
        std::string conf;
        int id = AnsweredIncomingCall(&conf);
        EXPECT_FALSE(Sent(id, "conn").empty());
        int32_t reconnectId = 0;
        OnLoop([&] {
            signaling->AddRegistrationMonitor(&following);
            reconnectId = Call(id)->ReconnectId();
        });
        const std::string newConf = "abababababababababababababababab";
        const std::string replacementSetup = R"({"type": "setup", "channel": -1, "confId": ")" + newConf +
                                             R"(", "cg": {"num": "300", "sip": "pbx-caller"}, "fty": [)"
                                             R"({"type": "reconnect_setup", "id": )" +
                                             std::to_string(reconnectId) +
                                             R"(, "hw": "hw-0001"}, {"type": "reconnect_init"}]})";
        // another hardware id, or an id of no call: refused with 63
        Far(70100, R"({"type": "setup", "channel": -1, "confId": ")" + newConf +
                       R"(", "fty": [)"
                       R"({"type": "reconnect_setup", "id": )" +
                       std::to_string(reconnectId) + R"(, "hw": "hw-9"}]})");
        EXPECT_EQ(Sent(70100, "rel"), R"({"type":"rel","cau":{"num":63}})");
        // the replacement on a new call id: answered at once, its own "reconnect_info" in "conn"
        Far(70101, replacementSetup);
        ASSERT_TRUE(Await([&] { return Call(70101) != nullptr; }));
        CompleteSessions();
        std::string conn = Sent(70101, "conn");
        OnLoop([&] {
            SignalingCall* r = Call(70101);
            EXPECT_EQ(r->ReconnectedCall(), Call(id));
            EXPECT_EQ(Call(id)->ReconnectingCall(), r);
            EXPECT_TRUE(kolt_test::Contains(conn, R"({"type":"reconnect_info","id":)" +
                                                      std::to_string(r->ReconnectId()) + R"(,"hw":"hw-0001"})"))
                << conn;
            EXPECT_EQ(r->State(), CALL_STATE_INCOMING | CALL_STATE_CONNECTED);
            EXPECT_EQ(r->Remote().number, std::string("300"));
            EXPECT_TRUE(user.With("ReportNewIncomingCall " + newConf).empty());
            // its audio connects: it takes the call over
            clock->Clear();
            r->Media()->MediaConnectResult(r->Media()->AudioMedia(), nullptr);
        });
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        EXPECT_EQ(Sent(70101, "alert", 300), "");
        ASSERT_TRUE(Await([&] { return Call(id) == nullptr; }));
        OnLoop([&] {
            SignalingCall* r = Call(70101);
            EXPECT_EQ(r->ConferenceIdText(), conf);
            EXPECT_EQ(r->ReconnectedCall(), nullptr);
            EXPECT_EQ(Registration()->ActiveCall(), r);
            EXPECT_TRUE(user.Has("ReportCallEnded " + conf + " 2 reconnect " + newConf));
            EXPECT_TRUE(monitorGone) << "the broken call's monitors go with it";
            // the replacement's monitor saw nothing of the replacement but the sync of the takeover
            EXPECT_EQ(following.lines, std::vector<std::string>{"sync"});
            EXPECT_EQ(clock->Delays(r->TimerId(CALL_TIMER_RTP_WATCHDOG)).at(0), 5000u);
            r->ClearCall(0);
            signaling->RemoveRegistrationMonitor(&following);
        });
        EXPECT_EQ(Sent(70101, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        EXPECT_TRUE(user.Has("ReportCallEnded " + conf + " 2"));
    });
}

TEST_F(Reconnection, ASetupOnTheCallsOwnIdReplacesItByReconnectIdOrByParty) {
    Play([&] {
        Register();
        std::string conf;
        int id = AnsweredIncomingCall(&conf);
        EXPECT_FALSE(Sent(id, "conn").empty());
        // without reconnect id from the call's party: the call waits aside (90 s) and is replaced
        Far(id, R"({"type": "setup", "channel": -1, "confId": "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
            "cg": {"num": "300", "sip": "pbx-caller"}, "fty": [{"type": "reconnect_init"}]})");
        ASSERT_TRUE(Await([&] { return Call(id) && Call(id)->ReconnectedCall() != nullptr; }));
        SignalingCall* broken = nullptr;
        OnLoop([&] {
            broken = Registration()->PendingReconnectCall();
            ASSERT_NE(broken, nullptr);
            EXPECT_EQ(Call(id)->ReconnectedCall(), broken);
            EXPECT_TRUE(broken->CallNotInTree());
            EXPECT_EQ(clock->Delays(broken->TimerId(CALL_TIMER_RECONNECT_REQUEST)), std::vector<unsigned>{90000});
            EXPECT_FALSE(broken->CallTimerRunning(CALL_TIMER_RECONNECT_REQUEST)) << "the replacement came";
        });
        CompleteSessions();
        EXPECT_TRUE(kolt_test::Contains(Sent(id, "conn"), R"({"type":"reconnect_info")"));
        OnLoop([&] { Call(id)->Media()->MediaConnectResult(Call(id)->Media()->AudioMedia(), nullptr); });
        ASSERT_TRUE(Await([&] { return Registration()->PendingReconnectCall() == nullptr; }));
        // the old call's id is the replacement's: nothing was sent for it
        EXPECT_EQ(Sent(id, "rel", 300), "");
        OnLoop([&] {
            EXPECT_EQ(Call(id)->ConferenceIdText(), conf);
            EXPECT_EQ(Registration()->NumberOfCalls(), 1u);
            EXPECT_TRUE(user.Has("ReportCallEnded " + conf + " 2 reconnect cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"));
        });
        // with the call's own reconnect id on its id: set aside as reconnectingCallDelete, replaced
        int32_t reconnectId = 0;
        OnLoop([&] { reconnectId = Call(id)->ReconnectId(); });
        Far(id, R"({"type": "setup", "channel": -1, "confId": "efefefefefefefefefefefefefefefef", "fty": [)"
                R"({"type": "reconnect_setup", "id": )" +
                    std::to_string(reconnectId) + R"(, "hw": "hw-0001"}]})");
        ASSERT_TRUE(Await([&] { return Registration()->ReconnectingCallDelete() != nullptr; }));
        CompleteSessions();
        EXPECT_TRUE(kolt_test::Contains(Sent(id, "conn"), R"({"type":"reconnect_info")"));
        // the replacement fails before it connects: the old call takes its place in the tree again
        OnLoop([&] {
            SignalingCall* old = Registration()->ReconnectingCallDelete();
            Call(id)->Media()->MediaConnectResult(Call(id)->Media()->AudioMedia(), "connect failed");
            EXPECT_EQ(Registration()->ReconnectingCallDelete(), nullptr);
            EXPECT_EQ(Call(id), old);
            EXPECT_FALSE(old->CallNotInTree());
            EXPECT_EQ(old->ReconnectingCall(), nullptr);
        });
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel","cau":{"num":26}})");
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Reconnection, AProgressWith41StartsTheReplacementAtOnce) {
    Play([&] {
        Register();
        ConnectedOutgoingCall();
        Far(4, R"({"type": "progress", "cau": {"num": 41}})");
        ASSERT_TRUE(Await([&] { return Call(4)->ReconnectingCall() != nullptr; }));
        int id = 0;
        OnLoop([&] { id = Call(4)->ReconnectingCall()->CallId(); });
        CompleteSessions();
        EXPECT_TRUE(kolt_test::Contains(Sent(id, "setup"), R"("reconnect_setup")"));
        // the replacement is told 41 itself: it gives up for now and the broken call tries again
        Far(id, R"({"type": "progress", "cau": {"num": 41}})");
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return Call(4)->ReconnectingCall() != nullptr; }));
        int again = 0;
        OnLoop([&] {
            EXPECT_EQ(clock->Delays(Call(4)->TimerId(CALL_TIMER_RECONNECT)), std::vector<unsigned>{100});
            again = Call(4)->ReconnectingCall()->CallId();
        });
        CompleteSessions();
        EXPECT_FALSE(Sent(again, "setup").empty());
        // the user hangs up meanwhile: the replacement goes with the call
        OnLoop([&] { Call(4)->ClearCall(0); });
        EXPECT_EQ(Sent(4, "rel"), R"({"type":"rel"})");
        EXPECT_EQ(Sent(again, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Reconnection, AMediaErrorAskingForReconnectActsAtOnceOnTheReconnectingSide) {
    Play([&] {
        Register();
        ConnectedOutgoingCall();
        auto error = [&](int id) {
            SignalingCallMedia* media = Call(id)->Media();
            media->MediaEventReceived(media->AudioMedia(), MEDIA_EVENT_ERROR,
                                      std::make_unique<MediaEvent>(MEDIA_CODE_RTP_RECONNECT, "RTP reconnect", "ICE"));
        };
        OnLoop([&] { error(4); });
        ASSERT_TRUE(Await([&] { return Call(4)->ReconnectingCall() != nullptr; }));
        OnLoop([&] {
            EXPECT_TRUE(Call(4)->CallTimerRunning(CALL_TIMER_MEDIA_LOST_TONE));
            EXPECT_EQ(MonitorCountOf(monitorLines, "recv media_error"), 1u);
            EXPECT_EQ(user.Count("SendEvent 5000d RTP reconnect ICE"), 1u);
            // again while the replacement is under way: neither a second one nor a second report
            SignalingCall* replacement = Call(4)->ReconnectingCall();
            error(4);
            EXPECT_EQ(Call(4)->ReconnectingCall(), replacement);
            EXPECT_EQ(user.Count("SendEvent 5000d RTP reconnect ICE"), 1u);
            Call(4)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Reconnection, AMediaErrorAskingForReconnectSendsProgressOnTheWaitingSide) {
    Play([&] {
        Register();
        std::string conf;
        int id = AnsweredIncomingCall(&conf);
        EXPECT_FALSE(Sent(id, "conn").empty());
        for (int i = 0; i < 2; ++i)
            OnLoop([&] {
                SignalingCallMedia* media = Call(id)->Media();
                media->MediaEventReceived(
                    media->AudioMedia(), MEDIA_EVENT_ERROR,
                    std::make_unique<MediaEvent>(MEDIA_CODE_RTP_RECONNECT, "RTP reconnect", "ICE"));
            });
        EXPECT_EQ(Sent(id, "progress"), R"({"type":"progress","cau":{"num":41}})");
        EXPECT_EQ(Sent(id, "progress", 300), "");
        OnLoop([&] {
            EXPECT_TRUE(Call(id)->CallTimerRunning(CALL_TIMER_MEDIA_LOST_TONE));
            EXPECT_TRUE(user.With("SendEvent").empty());
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Reconnection, ALostPbxConnectionKeepsConnectedCallsThatCanBeRebuilt) {
    storage = {{"callWaiting", "on"}};
    Play([&] {
        Register();
        const std::string conf = ConnectedOutgoingCall();
        std::string ringingConf;
        int ringing = Offer();
        ASSERT_TRUE(Await([&] { return Call(ringing) != nullptr; }));
        CompleteSessions();
        EXPECT_FALSE(Sent(ringing, "alert").empty());
        OnLoop([&] { ringingConf = Call(ringing)->ConferenceIdText(); });
        ASSERT_TRUE(pbx.Command(R"({"cmd": "drop"})"));
        ASSERT_TRUE(Await([&] { return Call(ringing) == nullptr; }));
        OnLoop([&] {
            EXPECT_NE(Call(4), nullptr);
            EXPECT_EQ(Call(4)->State(), CALL_STATE_CONNECTED);
            EXPECT_TRUE(user.Has("ReportCallEnded " + ringingConf + " 2"));
            EXPECT_FALSE(user.Has("ReportCallEnded " + conf + " 2"));
        });
        // back at the PBX, which asks every call to sync and reconnect
        ASSERT_TRUE(Await([&] { return Registration()->Registered(); }));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "register_sync"})"));
        ASSERT_TRUE(Await([&] { return Call(4)->ReconnectingCall() != nullptr; }));
        int id = 0;
        OnLoop([&] {
            EXPECT_EQ(MonitorCountOf(monitorLines, "sync"), 1u);
            EXPECT_EQ(clock->Delays(Call(4)->TimerId(CALL_TIMER_RECONNECT)), std::vector<unsigned>{100});
            id = Call(4)->ReconnectingCall()->CallId();
        });
        CompleteSessions();
        EXPECT_TRUE(
            kolt_test::Contains(pbx.CallMessage(2, id, "setup"), R"({"type":"reconnect_setup","sip":"bob-sip")"));
        OnLoop([&] { Call(4)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

} // namespace
