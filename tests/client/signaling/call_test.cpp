// Calls of the registered softphone against the Python test PBX: the routing of incoming setups
// (accepted, refused, missed, control calls, reconnect ids), call waiting, the call object's ids,
// states, release tones and timers, its messages, and its end after the last media close. Media
// sessions are the test's own: it completes them when it chooses.
#include "tests/client/signaling/call_testbed.h"
#include "tests/client/signaling/media_testbed.h"

#include <cstring>

#include <chrono>
#include <thread>

#include "client/audio/silent_audio.h"
#include "client/audio/tones.h"
#include "client/media/media_session.h"
#include "tests/support/bytes_text.h"

namespace {

class Calls : public CallTestbed {
protected:
    void TearDown() override {
        CallTestbed::TearDown();
        // a call deletes the monitors that follow it; one that never followed a call is ours
        if (!monitorGone) delete monitor;
    }
    size_t MonitorCount(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : monitorLines) n += l == line;
        return n;
    }

    std::vector<std::string> monitorLines;
    bool monitorGone = false;
    RecordingMonitor* monitor = new RecordingMonitor(&monitorLines, &monitorGone);
};

// The line the recording audio manager writes for a tone of country 0.
std::string ToneLine(int tone) {
    ToneSegment s[5];
    uint32_t flags = 0;
    int count = tone_lookup(tone, 0, &flags, s);
    return "audio PlayTone " + std::to_string(flags) + " " + std::to_string(count) + " " +
           std::to_string(s[0].frequency1) + "+" + std::to_string(s[0].frequency2);
}

// The conference id text of the call.
std::string ConfOf(CallTestbed* bed, SignalingCall* call) {
    (void)bed;
    return call ? call->ConferenceIdText() : "";
}

TEST_F(Calls, IncomingCallAlertsAnswersAndEndsAfterItsTone) {
    Play([&] {
        Register();
        int id = Offer();
        ASSERT_GE(id, 65536);
        ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
        EXPECT_EQ(StateOf(id), 0x81);
        std::string conf;
        OnLoop([&] { conf = ConfOf(this, Call(id)); });
        ASSERT_EQ(conf.size(), 32u);
        ASSERT_TRUE(Await([&] { return !user.With("ReportNewIncomingCall").empty(); }));
        OnLoop([&] {
            EXPECT_EQ(user.With("ReportNewIncomingCall")[0],
                      "ReportNewIncomingCall " + conf + " 300 0 pbx-caller@example.test - alerting");
        });
        // no "alert" before the local description
        EXPECT_EQ(Sent(id, "alert", 300), "");
        CompleteSessions();
        std::string alert = Sent(id, "alert");
        EXPECT_EQ(alert, R"({"type":"alert"})");
        EXPECT_EQ(StateOf(id), 0x84);
        ASSERT_TRUE(Await([&] { return user.Has("RequestStartRinging " + conf); }));
        OnLoop([&] { Call(id)->ConnectCall(&audioIo, nullptr); });
        std::string conn = Sent(id, "conn");
        EXPECT_TRUE(kolt_test::Contains(conn, R"("type":"conn")")) << conn;
        EXPECT_EQ(StateOf(id), 0x85);
        OnLoop([&] {
            EXPECT_TRUE(deviceLog.Has("audio StartDevice headset-1 2"));
            // connected: the media-info timer and the RTP watchdog run with 5000 ms
            EXPECT_EQ(clock->Delays(Call(id)->TimerId(CALL_TIMER_MEDIA_INFO)), std::vector<unsigned>{5000});
            EXPECT_EQ(clock->Delays(Call(id)->TimerId(CALL_TIMER_RTP_WATCHDOG)), std::vector<unsigned>{5000});
        });
        // the far end hangs up: busy tone for 2500 ms, then the call is reported ended and goes
        Far(id, R"({"type": "rel", "cau": {"num": 16}})");
        ASSERT_TRUE(Await([&] { return user.Has("ReportCallEnded " + conf + " 2"); }));
        OnLoop([&] {
            EXPECT_EQ(Call(id), nullptr);
            EXPECT_EQ(user.Count("ReportCallEnded " + conf + " 2"), 1u);
            EXPECT_TRUE(deviceLog.Has(ToneLine(TONE_BUSY)));
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        // nothing more was sent on the call: the PBX released it
        EXPECT_EQ(Sent(id, "rel", 300), "");
    });
}

TEST_F(Calls, AnsweringWithoutAudioDeviceReleases) {
    audioIo.devices.clear();
    Play([&] {
        Register();
        int id = Offer();
        ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
        CompleteSessions();
        EXPECT_NE(Sent(id, "alert"), "");
        OnLoop([&] { Call(id)->ConnectCall(&audioIo, nullptr); });
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Calls, RoutingOfIncomingSetups) {
    Play([&] {
        Register();
        const std::string confA = "0123456789abcdef0123456789abcdef";
        int a = Offer(R"("sig": {"confId": ")" + confA + R"("})");
        ASSERT_TRUE(Await([&] { return Call(a) != nullptr; }));
        // a second setup with a known conference id and no "ct_setup": refused, no call
        Far(70000, R"({"type": "setup", "channel": -1, "confId": ")" + confA + R"(", "cg": {"num": "301"}})");
        EXPECT_EQ(Sent(70000, "rel"), R"({"type":"rel","cau":{"num":17}})");
        // ... and also reported as missed: another call exists and call waiting is off
        ASSERT_TRUE(Await([&] { return user.Has("ReportMissedCall " + confA + " 301 0 - - 6"); }));
        // with "ct_setup" for that conference it is accepted
        Far(70001, R"({"type": "setup", "channel": -1, "confId": ")" + confA +
                       R"(", "fty": [{"type": "ct_setup", "id": 1}]})");
        ASSERT_TRUE(Await([&] { return Call(70001) != nullptr; }));
        // a new conference while a call exists and call waiting is off: refused and missed
        Far(70002, R"({"type": "setup", "channel": -1, "confId": "fedcba9876543210fedcba9876543210",
            "cg": {"num": "00301", "sip": "carol"}, "fty": [{"type": "name_identification", "name": "Carol"}]})");
        EXPECT_EQ(Sent(70002, "rel"), R"({"type":"rel","cau":{"num":17}})");
        ASSERT_TRUE(
            Await([&] { return user.Has("ReportMissedCall fedcba9876543210fedcba9876543210 0301 1 carol Carol 6"); }));
        // a control call makes no call object and is released
        Far(70003, R"({"type": "setup", "channel": 0, "confId": "11111111111111111111111111111111",
            "fty": [{"type": "diverting_leg4", "reason": "cfu"}]})");
        EXPECT_EQ(Sent(70003, "rel"), R"({"type":"rel"})");
        // a reconnect id that names no call of this client
        Far(70004, R"({"type": "setup", "channel": -1, "confId": "22222222222222222222222222222222",
            "fty": [{"type": "reconnect_setup", "id": 999, "hw": "hw-0001"}]})");
        EXPECT_EQ(Sent(70004, "rel"), R"({"type":"rel","cau":{"num":63}})");
        // a second setup on a call id in use, without reconnect id: busy
        Far(a, R"({"type": "setup", "channel": -1, "confId": "33333333333333333333333333333333"})");
        EXPECT_EQ(Sent(a, "rel"), R"({"type":"rel","cau":{"num":17}})");
        OnLoop([&] {
            EXPECT_EQ(Call(70003), nullptr);
            EXPECT_EQ(Call(70004), nullptr);
            EXPECT_NE(Call(a), nullptr);
            EXPECT_EQ(Registration()->NumberOfCalls(), 2u);
            // a message for a call without call object reaches no call
            EXPECT_EQ(Call(70002), nullptr);
        });
    });
}

TEST_F(Calls, DoNotDisturbRejectsWhenAsked) {
    storage = {{"dndRejectCall", "true"}};
    Play([&] {
        Register();
        // the answer to the presence subscription may come after the notification: it says the same
        ASSERT_TRUE(pbx.Command(R"({"cmd": "presence", "activity": "dnd"})"));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "presence_notify", "activity": "dnd"})"));
        ASSERT_TRUE(Await([&] { return signaling->Dnd(); }));
        Far(70010, R"({"type": "setup", "channel": -1, "confId": "44444444444444444444444444444444"})");
        EXPECT_EQ(Sent(70010, "rel"), R"({"type":"rel","cau":{"num":17}})");
        OnLoop([&] { EXPECT_EQ(Registration()->NumberOfCalls(), 0u); });
    });
}

// Call waiting: a first call answered, a second one offered while it is connected.
class CallWaiting : public CallTestbed, public ::testing::WithParamInterface<const char*> {};

TEST_P(CallWaiting, SecondCallWaitsAndReturnsToAlerting) {
    const std::string mode = GetParam();
    storage = {{"callWaiting", mode}};
    Play([&] {
        Register();
        int first = Offer();
        ASSERT_TRUE(Await([&] { return Call(first) != nullptr; }));
        CompleteSessions();
        EXPECT_NE(Sent(first, "alert"), "");
        OnLoop([&] { Call(first)->ConnectCall(&audioIo, nullptr); });
        EXPECT_NE(Sent(first, "conn"), "");
        OnLoop([&] { deviceLog.lines.clear(); });
        int second = Offer();
        ASSERT_TRUE(Await([&] { return Call(second) != nullptr; }));
        CompleteSessions();
        EXPECT_EQ(Sent(second, "alert"), R"({"type":"alert","fty":[{"type":"call_waiting"}]})");
        EXPECT_EQ(StateOf(second), 0x484);
        const std::string tone = ToneLine(TONE_CALLWAITING);
        OnLoop([&] {
            if (mode == "silent")
                EXPECT_FALSE(deviceLog.Has(tone));
            else
                EXPECT_TRUE(deviceLog.Has(tone));
        });
        std::string conf;
        OnLoop([&] { conf = Call(second)->ConferenceIdText(); });
        // the connected call ends: the waiting call alerts again and rings
        Far(first, R"({"type": "rel", "cau": {"num": 16}})");
        EXPECT_EQ(Sent(second, "alert"), R"({"type":"alert","fty":[{"type":"co_alerting"}]})");
        EXPECT_EQ(StateOf(second), 0x84);
        ASSERT_TRUE(Await([&] { return user.Has("RequestStartRinging " + conf); }));
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, CallWaiting, ::testing::Values("on", "silent"));

TEST_F(Calls, IdsAreTheSmallestFreeFromFour) {
    Play([&] {
        Register();
        OnLoop([&] {
            auto* a = new SignalingCall(Registration(), 0, 0, "500", nullptr, nullptr, true);
            auto* b = new SignalingCall(Registration(), 0, 0, "501", nullptr, nullptr, true);
            EXPECT_EQ(a->CallId(), 4);
            EXPECT_EQ(b->CallId(), 5);
            EXPECT_NE(a->ReconnectId(), b->ReconnectId());
            a->ClearCall(0);
            auto* c = new SignalingCall(Registration(), 0, 0, "502", nullptr, nullptr, true);
            EXPECT_EQ(c->CallId(), 4);
            b->ClearCall(0);
            c->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Calls, IncomingSetupDeletesOnlyReleasedCalls) {
    storage = {{"callWaiting", "on"}};
    // release tones in real time: the released call must still wait for its tone when the next
    // setup arrives
    clock.reset();
    clock = std::make_unique<TestClock>(mux.get(), 500, 1);
    Play([&] {
        Register();
        ASSERT_TRUE(pbx.Command(R"({"cmd": "script", "number": "500"})"));
        // a local call that waits for its start (the user has not answered RequestStartCall)
        SignalingCall* waiting = nullptr;
        OnLoop([&] {
            waiting = new SignalingCall(Registration(), 0, 0, "500", nullptr, nullptr, true);
            waiting->StartCall(&audioIo, nullptr, nullptr);
            EXPECT_EQ(waiting->State(), 0);
        });
        ASSERT_TRUE(Await([&] { return !user.With("RequestStartCall").empty(); }));
        // an incoming call that was released and plays its tone (phase 5, "rel" 17: 2500 ms)
        int released = Offer();
        ASSERT_TRUE(Await([&] { return Call(released) != nullptr; }));
        CompleteSessions();
        EXPECT_NE(Sent(released, "alert"), "");
        OnLoop([&] { Call(released)->ConnectCall(&audioIo, nullptr); });
        EXPECT_NE(Sent(released, "conn"), "");
        std::string releasedConf;
        OnLoop([&] { releasedConf = Call(released)->ConferenceIdText(); });
        Far(released, R"({"type": "rel", "cau": {"num": 17}})");
        ASSERT_TRUE(Await([&] { return Call(released) && Call(released)->Released(); }));
        // a new incoming setup now
        int third = Offer();
        ASSERT_TRUE(Await([&] { return Call(third) != nullptr; }));
        OnLoop([&] {
            // the waiting local call keeps its place; the released one went with its end report
            EXPECT_EQ(Call(4), waiting);
            EXPECT_TRUE(user.Has("ReportCallEnded " + releasedConf + " 2"));
        });
    });
}

TEST_F(Calls, OutgoingCallMessagesStatesAndTimers) {
    storage = {{"clir", "true"}};
    Play([&] {
        Register();
        ASSERT_TRUE(pbx.Command(R"({"cmd": "script", "number": "500"})"));
        user.onRequestStartCall = [&](const char*) { Call(4)->StartCall(nullptr, nullptr, nullptr); };
        const ITimer* releaseTimer = nullptr;
        OnLoop([&] {
            auto* call = new SignalingCall(Registration(), 0, 0, "500", nullptr, "Bob", false);
            releaseTimer = call->TimerId(CALL_TIMER_RELEASE_TONE);
            call->AddMonitor(monitor);
            call->StartCall(&audioIo, nullptr, nullptr);
        });
        ASSERT_TRUE(Await([&] { return !user.With("RequestStartCall").empty(); }));
        std::string conf;
        OnLoop([&] {
            conf = Call(4)->ConferenceIdText();
            EXPECT_EQ(user.With("RequestStartCall")[0], "RequestStartCall " + conf + " 500 Bob");
        });
        CompleteSessions();
        std::string setup = Sent(4, "setup");
        EXPECT_TRUE(kolt_test::Contains(setup, R"("cg":{"flags":"R"},"cd":{"num":"500"},"channel":-1)")) << setup;
        EXPECT_TRUE(kolt_test::Contains(setup, R"("fty":[{"type":"video_capabilities","multivideo":true},)"
                                               R"({"type":"reconnect_init"}],"confId":")" +
                                                   conf + R"(","sourceInfo":")"))
            << setup;
        EXPECT_EQ(pbx.Event("ROUTE 1 4 "), "ROUTE 1 4 script");
        // not complete: the PBX acknowledges, then proceeds
        ASSERT_TRUE(Await([&] { return StateNow(4) == 0x03; }));
        Far(4, R"({"type": "alert", "ag": {"num": "500", "sip": "bob"}})");
        ASSERT_TRUE(Await([&] { return StateNow(4) == 0x04; }));
        ASSERT_TRUE(Await([&] { return !user.With("ReportOutgoingCallAlerting").empty(); }));
        OnLoop([&] {
            EXPECT_EQ(user.With("ReportOutgoingCallAlerting")[0],
                      "ReportOutgoingCallAlerting " + conf + " Bob bob@example.test 500 0");
            EXPECT_TRUE(deviceLog.Has(ToneLine(TONE_RINGBACK)));
        });
        // a late call_proc changes nothing once alerting
        Far(4, R"({"type": "call_proc"})");
        Far(4, R"({"type": "conn", "cn": {"num": "500"}})");
        ASSERT_TRUE(Await([&] { return StateNow(4) == 0x05; }));
        OnLoop([&] {
            clock->Clear();
            Call(4)->ChangeState(0x105);
            EXPECT_FALSE(Call(4)->CallTimerRunning(CALL_TIMER_MEDIA_INFO));
            EXPECT_FALSE(Call(4)->CallTimerRunning(CALL_TIMER_RTP_WATCHDOG));
            Call(4)->ChangeState(0x005);
            EXPECT_EQ(clock->Delays(Call(4)->TimerId(CALL_TIMER_MEDIA_INFO)), std::vector<unsigned>{5000});
            EXPECT_EQ(clock->Delays(Call(4)->TimerId(CALL_TIMER_RTP_WATCHDOG)), std::vector<unsigned>{5000});
        });
        // a second "conn" is ignored: state, party and monitors unchanged
        Far(4, R"({"type": "conn", "cn": {"num": "599"}})");
        Far(4, R"({"type": "info", "cd": {"num": "1"}})");
        ASSERT_TRUE(Await([&] { return MonitorCount("recv info") > 0; }));
        OnLoop([&] {
            EXPECT_EQ(Call(4)->Remote().number, std::string("500"));
            EXPECT_EQ(MonitorCount("recv conn"), 1u);
            EXPECT_EQ(MonitorCount("xmit setup"), 1u);
            EXPECT_EQ(MonitorCount("recv alert"), 1u);
        });
        EXPECT_EQ(StateOf(4), 0x05);
        // overlap digits, user-to-user text
        OnLoop([&] {
            Call(4)->SendInfo("12", "bob");
            Call(4)->SendUserInfo(4, "hello");
            Call(4)->SendUserInfo(0, "plain");
        });
        EXPECT_EQ(Sent(4, "info"), R"({"type":"info","cd":{"num":"12","sip":"bob"}})");
        EXPECT_EQ(Sent(4, "user_info"), R"({"type":"user_info","pd":4,"uui":"hello"})");
        EXPECT_EQ(Sent(4, "user_info"), R"({"type":"user_info","uui":"plain"})");
        // sized to its content: a text beyond any fixed message buffer arrives whole
        const std::string longText(100000, 'x');
        OnLoop([&] { Call(4)->SendUserInfo(0, longText.c_str()); });
        EXPECT_EQ(Sent(4, "user_info"), R"({"type":"user_info","uui":")" + longText + R"("})");
        // the far end disconnects with 16 on a connected call: busy tone for 2500 ms, then "rel"
        Far(4, R"({"type": "disc", "cau": {"num": 16}})");
        EXPECT_EQ(Sent(4, "rel"), R"({"type":"rel"})");
        // On the loop: the clock and the user are the loop's, which starts timers and reports meanwhile.
        OnLoop([&] { EXPECT_EQ(clock->Delays(releaseTimer), std::vector<unsigned>{2500}); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        OnLoop([&] { EXPECT_TRUE(user.Has("ReportCallEnded " + conf + " 2")); });
    });
}

TEST_F(Calls, BusyPlaysTheToneTenSeconds) {
    Play([&] {
        Register();
        const ITimer* releaseTimer = nullptr;
        OnLoop([&] {
            signaling->SetSignalingUser(nullptr);
            auto* call = new SignalingCall(Registration(), 0, 0, "busy", nullptr, nullptr, true);
            releaseTimer = call->TimerId(CALL_TIMER_RELEASE_TONE);
            call->StartCall(&audioIo, nullptr, nullptr);
        });
        CompleteSessions();
        EXPECT_NE(Sent(4, "setup"), "");
        EXPECT_EQ(pbx.Event("ROUTE 1 4 "), "ROUTE 1 4 busy");
        EXPECT_EQ(Sent(4, "rel"), R"({"type":"rel"})");
        OnLoop([&] {
            EXPECT_EQ(clock->Delays(releaseTimer), std::vector<unsigned>{10000});
            EXPECT_TRUE(deviceLog.Has(ToneLine(TONE_BUSY)));
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Calls, DeleteWaitsForTheLastClose) {
    Play([&] {
        Register();
        int id = Offer();
        ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
        FakeMedia* media = nullptr;
        OnLoop([&] {
            media = Session(0);
            ASSERT_NE(media, nullptr);
            media->closeAtOnce = false;
            Call(id)->ClearCall(0);
        });
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        OnLoop([&] {
            // gone from the registration, alive until its session has closed
            EXPECT_EQ(Call(id), nullptr);
            EXPECT_EQ(SignalingCall::Alive(), 1u);
            EXPECT_TRUE(media->closeAsked);
            media->FinishClose();
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// A new hardware id while a call is up: the successor registration carries the call on, nothing
// is released, and the PBX's later messages still reach it.
TEST_F(Calls, ANewHardwareIdKeepsTheCallsUp) {
    Play([&] {
        Register();
        int id = Offer();
        ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
        CompleteSessions();
        EXPECT_NE(Sent(id, "alert"), "");
        OnLoop([&] { Call(id)->ConnectCall(&audioIo, nullptr); });
        EXPECT_NE(Sent(id, "conn"), "");
        std::string conf;
        SignalingRegistration* first = nullptr;
        OnLoop([&] {
            conf = ConfOf(this, Call(id));
            first = Registration();
            signaling->SetRegistration("hw-0002", "phone-1", 0);
        });
        EXPECT_EQ(pbx.Event("UNREGISTER "), "UNREGISTER 1");
        ASSERT_TRUE(Await([&] { return Registration() != first && Registration()->Registered(); }));
        // nothing went out for the call: it is still up
        EXPECT_EQ(Sent(id, "rel", 300), "");
        OnLoop([&] {
            EXPECT_STREQ(Registration()->Hw(), "hw-0002");
            ASSERT_NE(Call(id), nullptr);
            EXPECT_EQ(Call(id)->Registration(), Registration());
            EXPECT_EQ(Call(id)->State(), 0x85);
            EXPECT_EQ(Registration()->ActiveCall(), Call(id));
            EXPECT_FALSE(user.Has("ReportCallEnded " + conf + " 2"));
        });
        // the far end's release ends it as usual
        Far(id, R"({"type": "rel", "cau": {"num": 16}})");
        ASSERT_TRUE(Await([&] { return user.Has("ReportCallEnded " + conf + " 2"); }));
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        EXPECT_EQ(Sent(id, "rel", 300), "");
    });
}

} // namespace

namespace {

// The same registration with real media sessions on loopback.
class CallsWithMedia : public MediaCallTestbed {};

TEST_F(CallsWithMedia, OutgoingToTheAnsweringPeerConnectsAndCarriesRtp) {
    std::vector<std::string> monitorLines;
    bool monitorGone = false;
    auto* monitor = new RecordingMonitor(&monitorLines, &monitorGone); // the call deletes it
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, false, MediaPbxOptions()));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "registration", "result": {"prefixIntl": "000", "maxIntern": 4}})"));
        OnLoop([&] {
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        std::string conf;
        OnLoop([&] {
            signaling->SetSignalingUser(nullptr); // no phone action to wait for
            auto* call = new SignalingCall(Registration(), 0, 0, "answer", nullptr, nullptr, true);
            call->AddMonitor(monitor);
            call->StartCall(audio.get(), nullptr, nullptr);
            conf = call->ConferenceIdText();
        });
        EXPECT_EQ(pbx.Event("SETUP 1 4 "), "SETUP 1 4 ok");
        EXPECT_EQ(pbx.Event("ROUTE 1 4 "), "ROUTE 1 4 answer");
        ASSERT_TRUE(Await([&] { return Call(4) && Call(4)->State() == CALL_STATE_CONNECTED; }));
        ASSERT_TRUE(Await([&] { return Call(4) && Call(4)->Media()->MediaConnected(); }));
        // the peer receives the call's silent frames, the call the peer's
        std::string media;
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(pbx.Command(R"({"cmd": "media", "call": 4})"));
            media = pbx.Event("MEDIA 1 4 ");
            if (media.find("\"received\": 0,") == std::string::npos &&
                media.find("\"received\":0,") == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(media.find("\"received\":0,"), std::string::npos) << media;
        EXPECT_TRUE(pbx.Encrypted(1, 4, &media)) << media;
        OnLoop([&] {
            EXPECT_GT(Call(4)->Media()->AudioPackets(), 0u);
            EXPECT_EQ(MonitorCountOf(monitorLines, "xmit setup"), 1u);
            EXPECT_EQ(MonitorCountOf(monitorLines, "recv alert"), 1u);
            EXPECT_EQ(MonitorCountOf(monitorLines, "recv conn"), 1u);
            Call(4)->ClearCall(0);
        });
        EXPECT_EQ(pbx.Event("ENDED 1 4 "), "ENDED 1 4 0");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        EXPECT_TRUE(monitorGone);
    });
}

} // namespace
