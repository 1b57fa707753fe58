// Facilities of calls against the Python test PBX: what the call sends for hold, retrieve,
// transfer, park and reroute, what it does with the facilities it receives, the PBX's control
// commands, the control codes, and the media statistics report. Device managers and media sessions
// are the recording fakes of the call test bed.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "tests/client/signaling/call_testbed.h"
#include "tests/support/bytes_text.h"

namespace {

// A "facility" as the far end sends it, with one entry.
std::string Facility(const std::string& entry) {
    // The argument is pasted unescaped between the brackets, so a caller can pass several objects
    // joined by commas, as the tests do with retrieve_notify followed by call_waiting.
    return R"({"type": "facility", "fty": [)" + entry + "]}";
}

// The text in more lands directly behind the closing quote of the control value, so it has to
// bring its own leading comma, as in , "digit": "5".
std::string Control(const std::string& control, const std::string& more = "") {
    return Facility(R"({"type": "quorvalinde_remote_control", "control": ")" + control + "\"" + more + "}");
}

// The "sig" our registration sends for a facility with one entry.
std::string Sent1(const std::string& entry) {
    // Written without spaces, unlike Facility, because tests compare the result with the sent text
    // as a whole string: key order and spacing both count.
    return R"({"type":"facility","fty":[)" + entry + "]}";
}

// Fixture for calls whose far end is played by the script. A test sends with Far, reads our
// answers with Sent or SentFacility, and checks side effects in the device log, the user's log and
// the monitor lines. What the call objects do happens on the loop, so the script looks at them
// through OnLoop or Await.
class Facilities : public CallTestbed {
protected:
    // The storage is assigned after the base set-up, which leaves callWaiting as its one entry.
    void SetUp() override {
        CallTestbed::SetUp();
        storage = {{"callWaiting", "on"}};
    }

    // The "sig" of the next call message of that type our registration sent on the call. Unlike
    // the test bed's, messages of other calls read meanwhile are kept for later questions.
    std::string Sent(int call, const std::string& type, int timeoutMs = 10000) {
        // The trailing space ends the type and the inner one ends the call id, so a search for
        // call 4 does not match call 41.
        const std::string prefix = "CALLSIG 1 " + std::to_string(call) + " " + type + " ";
        // Kept messages come before new ones and are searched oldest first, so messages of one
        // call and type are handed out in the order they were sent.
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0) {
                // Copied before the erase, which invalidates the iterator and the string it refers
                // to.
                std::string line = *it;
                kept.erase(it);
                return line.substr(line.find('{'));
            }
        // One deadline covers the whole search, so a stream of messages for other calls cannot
        // stretch the wait beyond timeoutMs.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            // Asked for with the short prefix on purpose: a message of another call or type is
            // returned too and can be kept, where the full prefix would give no chance to store
            // it.
            std::string line = pbx.Event("CALLSIG 1 ", static_cast<int>(left.count()));
            if (line.empty()) return "";
            if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(line.find('{'));
            // Not the wanted message, but a later question may be about it, for example the hold
            // of the first call that goes out while the script waits for the second call's conn.
            kept.push_back(line);
        }
    }

    // The next facility our registration sent on the call other than the periodic statistics
    // report (empty when none came).
    std::string SentFacility(int call, int timeoutMs = 10000) {
        // The deadline is shared by all rounds, so skipped statistics reports do not restart it.
        // Tests pass 300 ms to show that nothing was sent: an empty result then means no facility
        // other than a report came in that time.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            // An empty answer on timeout contains no media_info either, so it leaves the loop
            // through the same return. A report that was read here is dropped and cannot be asked
            // for later.
            std::string sig = Sent(call, "facility", static_cast<int>(left.count()));
            if (!kolt_test::Contains(sig, R"("type":"media_info")")) return sig;
        }
    }

    // The call a monitor was added to deletes it and the flag tells so. The flag is looked at
    // after the base tear-down, since a call that is still alive until then may delete the monitor
    // during it; a monitor that was never added is deleted here.
    void TearDown() override {
        CallTestbed::TearDown();
        if (!monitorGone) delete monitor;
    }

    // An incoming call from the script, answered on the call's own devices (headset-1 first).
    int Answered() {
        // Offered calls get ids from 65536 up, while the first call our side starts is number 4,
        // so the two kinds cannot be confused in a test that has both.
        int id = Offer();
        EXPECT_GE(id, 65536);
        // The offer is read on the loop some time after Offer returns, so the call object has to
        // be awaited before anything is done with it.
        EXPECT_TRUE(Await([&] { return Call(id) != nullptr; }));
        CompleteSessions();
        // Reading the alert, and the conn below, also takes them out of the message stream. A
        // later Sent for conn on this call therefore finds only a second one, which the test of
        // the CONNECT command relies on.
        EXPECT_NE(Sent(id, "alert"), "");
        OnLoop([&] { Call(id)->ConnectCall(&audioIo, nullptr); });
        EXPECT_NE(Sent(id, "conn"), "");
        return id;
    }

    // An outgoing call 4 to the script with the video manager; the far end answers with audio and,
    // when asked, VP8.
    void Outgoing(bool withVideo) {
        // Set before the call is made, so that the call starts with its camera; the tests find
        // camera-1 started.
        OnLoop([&] { signaling->CallShared().startVideo = true; });
        ASSERT_TRUE(pbx.Command(R"({"cmd": "script", "number": "500"})"));
        // The StartCall below first asks the user, and this handler gives the consent by calling
        // StartCall again. It passes null managers, yet the call goes on with the ones of the
        // first StartCall, as the device log shows. It has to be in place before the call starts.
        user.onRequestStartCall = [&](const char*) { Call(4)->StartCall(nullptr, nullptr, nullptr); };
        OnLoop([&] {
            auto* call = new SignalingCall(Registration(), 0, 0, "500", nullptr, nullptr, true);
            // Added before the start so that the monitor follows the call from its first message.
            // From here on the call owns it.
            call->AddMonitor(monitor);
            call->StartCall(&audioIo, &videoIo, nullptr);
        });
        CompleteSessions();
        ASSERT_NE(Sent(4, "setup"), "");
        // The far end's choice always holds G711A. With VP8 left out, the call gets no video
        // coder, which is the case where its camera is stopped again.
        std::string channels = R"({"coder": "G711A", "pt": 8, "addr": "127.0.0.1", "port": 41000})";
        if (withVideo) channels += R"(, {"coder": "VP8", "pt": 107, "addr": "127.0.0.1", "port": 41002})";
        Far(4, R"({"type": "conn", "channels_cmd": "SELECT", "channels": {"ch": [)" + channels + "]}}");
        ASSERT_TRUE(Await([&] { return StateNow(4) == CALL_STATE_CONNECTED; }));
    }

    // Counts exact matches, not prefixes. The log is written on the loop, so it is read there;
    // OnLoop returns after the function has run, which is why the counter can be a captured local.
    size_t DeviceCount(const std::string& line) {
        size_t n = 0;
        OnLoop([&] {
            for (const std::string& l : deviceLog.lines) n += l == line;
        });
        return n;
    }
    // The device lines from the first one equal to from, in order.
    std::vector<std::string> DeviceLinesFrom(const std::string& from) {
        // The result starts with the matching line itself and is empty when that line was never
        // logged.
        std::vector<std::string> out;
        OnLoop([&] {
            bool on = false;
            for (const std::string& l : deviceLog.lines) {
                on = on || l == from;
                if (on) out.push_back(l);
            }
        });
        return out;
    }
    // For use from the script; code that already runs on the loop takes MonitorCountOfLines.
    size_t MonitorCount(const std::string& line) {
        size_t n = 0;
        OnLoop([&] {
            for (const std::string& l : monitorLines) n += l == line;
        });
        return n;
    }
    // Counts in place without going to the loop, so it can be used inside OnLoop and in the
    // conditions of Await, or after the calls have ended.
    size_t MonitorCountOfLines(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : monitorLines) n += l == line;
        return n;
    }
    // Returns a copy, because tests still need the id for the user's log after the call has been
    // deleted.
    std::string Conf(int id) {
        std::string conf;
        OnLoop([&] { conf = Call(id)->ConferenceIdText(); });
        return conf;
    }

    // Messages read by Sent while it was looking for another one, oldest first.
    std::deque<std::string> kept;
    std::vector<std::string> monitorLines, monitorMessages;
    bool monitorGone = false;
    // Declared last so that the vectors and the flag whose addresses it takes are constructed
    // before it. It is made for every test, including those that never add it to a call.
    RecordingMonitor* monitor = new RecordingMonitor(&monitorLines, &monitorGone, &monitorMessages);
};

// Holding turns state 0x85 into 0x185 and retrieving turns it back, so 0x100 marks a call held
// from our side. The headset has a hook device, which must follow: it is sent 253 for held, 252
// for retrieved and 147 for in call.
TEST_F(Facilities, HoldSendsHeldToTheHookDeviceRetrieveRetrievedThenInCall) {
    Play([&] {
        Register();
        int id = Answered();
        std::string conf = Conf(id);
        OnLoop([&] {
            // The monitor and the emptied log start here, after the answer, so the counts below
            // belong to the hold and the retrieve alone.
            Call(id)->AddMonitor(monitor);
            deviceLog.lines.clear();
            Call(id)->SendFacilityHold();
            EXPECT_EQ(Call(id)->State(), 0x185);
            EXPECT_EQ(Call(id)->HookState(), HOOK_KEY_HELD);
        });
        // Waiting for the message first makes sure the hold has gone out before the logs are
        // counted.
        EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"remote_hold"})"));
        EXPECT_EQ(MonitorCount("xmit facility_hold"), 1u);
        EXPECT_TRUE(user.Has("ReportCallHold " + conf));
        EXPECT_EQ(DeviceCount("audio SendHookKey headset-1 253"), 1u);
        OnLoop([&] {
            Call(id)->SendFacilityRetrieve();
            EXPECT_EQ(Call(id)->State(), 0x85);
            EXPECT_EQ(Call(id)->HookState(), HOOK_KEY_OFF_HOOK);
        });
        EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"remote_retrieve"})"));
        EXPECT_EQ(MonitorCount("xmit facility_retrieve"), 1u);
        EXPECT_TRUE(user.Has("ReportCallRetrieve " + conf));
        // the call's mute goes back to the manager, then retrieved and in call, in this order
        std::vector<std::string> after = DeviceLinesFrom("audio SendHookKey headset-1 253");
        std::vector<std::string> hooks;
        // Lines of other kinds are left out, but hook keys and mutes stay in one list, so the
        // comparison also fixes where the mute stands: after held and before retrieved.
        for (const std::string& l : after)
            if (l.rfind("audio SendHookKey", 0) == 0 || l.rfind("audio Mute", 0) == 0) hooks.push_back(l);
        EXPECT_EQ(hooks,
                  (std::vector<std::string>{"audio SendHookKey headset-1 253", "audio Mute 0 0",
                                            "audio SendHookKey headset-1 252", "audio SendHookKey headset-1 147"}));
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// The counterpart of the test above: with capabilities 0 the device takes no hook keys, while the
// messages to the PBX stay the same.
TEST_F(Facilities, HoldOnAPlainDeviceSendsNoHookCodes) {
    audioIo.devices = {{"speaker", AUDIO_DEVICE_HANDSFREE, 0}};
    Play([&] {
        Register();
        int id = Answered();
        OnLoop([&] {
            // Both are called in one go on the loop. The call still keeps its own hook state,
            // which ends at off hook, although no device hears of it. The log was not cleared, so
            // the loop below covers the answer as well.
            Call(id)->SendFacilityHold();
            Call(id)->SendFacilityRetrieve();
            EXPECT_EQ(Call(id)->HookState(), HOOK_KEY_OFF_HOOK);
            for (const std::string& l : deviceLog.lines) EXPECT_EQ(l.rfind("audio SendHookKey", 0), std::string::npos);
        });
        EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"remote_hold"})"));
        EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"remote_retrieve"})"));
    });
}

// Holding the only call stops its camera; retrieving restarts it only when the peer had selected
// a video coder at the time of the hold.
class FacilitiesCamera : public Facilities, public ::testing::WithParamInterface<bool> {};

// With VP8 the camera starts once with the call, stops once at the hold and starts again at the
// retrieve: two starts, one stop. Without VP8 it stops when the far end answers, command 44 starts
// it a second time, the hold stops it a second time and the retrieve leaves it off: two starts,
// two stops.
TEST_P(FacilitiesCamera, TheCameraComesBackOnRetrieveOnlyWithAVideoCoder) {
    const bool withVideo = GetParam();
    Play([&] {
        Register();
        Outgoing(withVideo);
        // without video from the peer the camera went; the PBX's command starts it again
        if (!withVideo) OnLoop([&] { Call(4)->Rc(44); });
        // The two starts without video are the one at the beginning of the call and the one by
        // command 44.
        EXPECT_EQ(DeviceCount("video StartVideoDevice camera-1 1280x720 0"), withVideo ? 1u : 2u);
        OnLoop([&] {
            EXPECT_EQ(Call(4)->Media()->VideoCoder(), withVideo ? uint32_t(CODER_VP8) : 0u);
            // The hold moves the camera's name from the media to the call's saved name, and the
            // retrieve empties the saved name whether or not the camera is started again.
            Call(4)->SendFacilityHold();
            EXPECT_STREQ(Call(4)->SavedCamera(), "camera-1");
            EXPECT_EQ(Call(4)->Media()->Camera(), nullptr);
        });
        EXPECT_EQ(DeviceCount("video StopDevice camera-1"), withVideo ? 1u : 2u);
        EXPECT_EQ(DeviceCount("video UnshareAllApplications"), 1u);
        OnLoop([&] {
            Call(4)->SendFacilityRetrieve();
            EXPECT_EQ(Call(4)->SavedCamera(), nullptr);
            if (withVideo)
                EXPECT_STREQ(Call(4)->Media()->Camera(), "camera-1");
            else
                EXPECT_EQ(Call(4)->Media()->Camera(), nullptr);
        });
        // Two in both cases, for different reasons: with video the second start is the retrieve's,
        // without video it had already happened before the hold.
        EXPECT_EQ(DeviceCount("video StartVideoDevice camera-1 1280x720 0"), 2u);
        OnLoop([&] { Call(4)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}
// Runs the test for false and for true, that is without and with a video coder.
INSTANTIATE_TEST_SUITE_P(VideoSelectedOrNot, FacilitiesCamera, ::testing::Bool());

// "AUDIO_MODE": the call's device type as 1 (handset), 4 (headset) or 2 (handsfree), with 0x30,
// and 0x40 when the manager has a headset.
TEST_F(Facilities, GetAudioModeAnswersWithTheCallsDevice) {
    // The call takes the first device of the list. In the third case that is the handset, so the
    // low digit is 1, yet 0x40 is there because a headset is in the list too: 0x30 + 0x40 + 1 =
    // 0x71.
    struct Case {
        std::vector<FakeAudioIo::Device> devices;
        int mode;
    };
    const Case cases[] = {
        {{{"headset-1", AUDIO_DEVICE_HEADSET, AUDIO_CAP_HOOK_DEVICE}}, 0x74},
        {{{"speaker", AUDIO_DEVICE_HANDSFREE, 0}}, 0x32},
        {{{"handset", AUDIO_DEVICE_HANDSET, 0}, {"headset-1", AUDIO_DEVICE_HEADSET, 0}}, 0x71},
    };
    Play([&] {
        Register();
        for (const Case& c : cases) {
            // The devices change while no call exists, so the next call picks its device from the
            // new list.
            OnLoop([&] { audioIo.devices = c.devices; });
            int id = Answered();
            Far(id, Control("GET_AUDIO_MODE"));
            // The message carries the mode in decimal, so 0x74 goes out as 116, 0x32 as 50 and
            // 0x71 as 113.
            EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"quorvalinde_remote_control","control":"AUDIO_MODE",)"
                                              R"("mode":)" +
                                              std::to_string(c.mode) + "}"));
            OnLoop([&] { Call(id)->ClearCall(0); });
            // The next round must start without a call: answering a new one while this one is
            // connected would put this one on hold and send a further facility.
            ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        }
    });
}

// Three situations for the same command: a connected call, a call alerting beside a connected one,
// and a call alerting alone.
TEST_F(Facilities, ConnectOnAConnectedCallOnlyLogsOnAnAlertingOneAnswers) {
    Play([&] {
        Register();
        int id = Answered();
        OnLoop([&] { Call(id)->AddMonitor(monitor); });
        // The hold_notify behind the command serves as a marker. Messages of a call are read in
        // order, so once its state change is seen, the CONNECT has been dealt with and the checks
        // for silence mean something.
        Far(id, Control("CONNECT"));
        // the command ends the reading: the monitors hear nothing of the message
        Far(id, Facility(R"({"type": "hold_notify"})"));
        // 0x285 is the connected state 0x85 with 0x200 added, the mark for a call held by the far
        // side; retrieve_notify takes it away again.
        ASSERT_TRUE(Await([&] { return StateNow(id) == 0x285; }));
        EXPECT_EQ(Sent(id, "conn", 300), "");
        // Two facilities arrived but one was reported: the hold_notify, not the CONNECT.
        EXPECT_EQ(MonitorCount("recv facility"), 1u);
        Far(id, Facility(R"({"type": "retrieve_notify"})"));
        ASSERT_TRUE(Await([&] { return StateNow(id) == 0x85; }));

        // a second call, still alerting, is answered by the PBX's command: the first is held
        int second = Offer();
        ASSERT_TRUE(Await([&] { return Call(second) != nullptr; }));
        CompleteSessions();
        EXPECT_NE(Sent(second, "alert"), "");
        // The log stays uncleared from here to the end of the test, which matters for the count of
        // hook keys on the third call.
        OnLoop([&] { deviceLog.lines.clear(); });
        std::string conf = "0123456789abcdef0123456789abcdef";
        // Built by hand because the conference id stands next to fty, outside the entries that
        // Facility can wrap. The call takes this id over, as checked below.
        Far(second, R"({"type": "facility", "confId": ")" + conf +
                        R"(", "fty": [{"type": )"
                        R"("quorvalinde_remote_control", "control": "CONNECT"}]})");
        std::string conn = Sent(second, "conn");
        EXPECT_TRUE(kolt_test::Contains(conn, R"("channels_cmd":"SELECT")")) << conn;
        // The hold of the first call may have been read while Sent waited for the second call's
        // conn; it is then found among the kept messages.
        EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"remote_hold"})"));
        OnLoop([&] {
            EXPECT_EQ(Call(second)->State(), 0x85);
            EXPECT_TRUE(Call(second)->Answered());
            EXPECT_STREQ(Call(second)->ConferenceIdText(), conf.c_str());
            EXPECT_EQ(Call(id)->State(), 0x185);
        });
        OnLoop([&] {
            Call(second)->ClearCall(0);
            Call(id)->ClearCall(0);
        });
        // Both calls have to be gone before the third is offered, otherwise it would not be the
        // only one.
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));

        // the only call, ringing on the hook device: the command answers it there
        int third = Offer();
        ASSERT_TRUE(Await([&] { return Call(third) != nullptr; }));
        CompleteSessions();
        EXPECT_NE(Sent(third, "alert"), "");
        Far(third, Control("CONNECT"));
        EXPECT_NE(Sent(third, "conn"), "");
        OnLoop([&] { EXPECT_EQ(Call(third)->HookState(), HOOK_KEY_OFF_HOOK); });
        // The log was last cleared before the second call was answered, so the count of one also
        // says that answering the second call sent no 147 to the headset.
        EXPECT_EQ(DeviceCount("audio SendHookKey headset-1 147"), 1u);
        OnLoop([&] { Call(third)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// Recording on and off by command, refused while a recording failed or once the PBX reported the
// state with recording off by default.
TEST_F(Facilities, RecordingCommandsFollowThePbxState) {
    // Our own REC_ON is carried out and reported while the PBX has not said anything. Its report
    // then makes the state known, and because recording is off by default the commands after it
    // change nothing.
    Play([&] {
        Register();
        int id = Answered();
        Far(id, Control("REC_ON"));
        EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"quorvalinde_recording_state","on":true})"));
        // The list holds one entry for each order the session received, so an unchanged list later
        // proves that no further order reached it.
        OnLoop([&] { EXPECT_EQ(Session(0)->recordings, std::vector<bool>{true}); });
        // Added after the first REC_ON, so the monitor does not see our own start and its single
        // line comes from the PBX's report that recording is off.
        OnLoop([&] { Call(id)->AddMonitor(monitor); });
        Far(id, Facility(R"({"type": "quorvalinde_recording_state", "on": false})"));
        ASSERT_TRUE(Await([&] { return Call(id)->RecordingStateKnown(); }));
        EXPECT_EQ(MonitorCount("xmit facility_recording_stopped"), 1u);
        Far(id, Control("REC_ON"));
        Far(id, Control("REC_OFF"));
        OnLoop([&] { Call(id)->Rc(8); });
        // One check for all three commands above: a facility sent by one of them would be returned
        // here.
        EXPECT_EQ(SentFacility(id, 300), "");
        OnLoop([&] { EXPECT_EQ(Session(0)->recordings, std::vector<bool>{true}); });
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Facilities, RecordingOnByDefaultStaysAllowedAfterThePbxReport) {
    // Set before the script runs, and the one difference in set-up from the test above: the PBX's
    // report makes the state known here too, but REC_OFF still works afterwards.
    parameters.recordingByDefault = true;
    Play([&] {
        Register();
        int id = Answered();
        Far(id, Facility(R"({"type": "quorvalinde_recording_state", "on": true})"));
        ASSERT_TRUE(Await([&] { return Call(id)->RecordingStateKnown(); }));
        Far(id, Control("REC_OFF"));
        EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"quorvalinde_recording_state","on":false})"));
        // a recording that stopped with a reason takes no more commands
        OnLoop([&] { Call(id)->Media()->RecordingStopped("disk full"); });
        Far(id, Control("REC_ON"));
        EXPECT_EQ(SentFacility(id, 300), "");
        // The single false is from REC_OFF. Neither the PBX's report of on nor the refused REC_ON
        // gave the session an order.
        OnLoop([&] { EXPECT_EQ(Session(0)->recordings, std::vector<bool>{false}); });
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// The command answers a call that is still alerting, without ConnectCall from the test.
TEST_F(Facilities, AnnounceAnswersAfterTwoSecondsWithTheMicrophoneOff) {
    Play([&] {
        Register();
        int id = Offer();
        ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
        CompleteSessions();
        EXPECT_NE(Sent(id, "alert"), "");
        Far(id, Control("ANNOUNCE"));
        EXPECT_NE(Sent(id, "conn"), "");
        OnLoop([&] {
            // The delay is taken from the clock's record of what the timer was started with, not
            // measured. The conn was awaited first, so the timer has fired by now and the call is
            // in its answered state.
            EXPECT_EQ(clock->Delays(Call(id)->TimerId(CALL_TIMER_ANNOUNCE)), std::vector<unsigned>{2000});
            EXPECT_TRUE(Call(id)->Announce());
            EXPECT_TRUE(Call(id)->Muted());
            EXPECT_EQ(Call(id)->State(), 0x85);
            EXPECT_TRUE(deviceLog.Has("audio Mute 1 0"));
        });
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// Two connected calls, of which one at a time is active: after the set-up a is held (0x185) and b
// is active (0x85), and each command below starts from the state the one before it left.
TEST_F(Facilities, MicrophoneHoldAndRetrieveCommands) {
    Play([&] {
        Register();
        int a = Answered();
        int b = Answered();
        // Added to a alone and after b was answered, so the hold of a is not among the monitor's
        // lines.
        OnLoop([&] { Call(a)->AddMonitor(monitor); });
        // answering b held a
        EXPECT_EQ(SentFacility(a), Sent1(R"({"type":"remote_hold"})"));
        Far(a, Control("MIC_OFF"));
        // The mute works on a held call too; a is at 0x185 here.
        ASSERT_TRUE(Await([&] { return Call(a)->Muted(); }));
        EXPECT_EQ(MonitorCount("xmit facility_mute"), 1u);
        EXPECT_EQ(DeviceCount("audio Mute 1 0"), 1u);
        // RETRIEVE holds the other connected call first
        Far(a, Control("RETRIEVE"));
        // Now the roles are swapped: b is held and a is active.
        EXPECT_EQ(SentFacility(b), Sent1(R"({"type":"remote_hold"})"));
        EXPECT_EQ(SentFacility(a), Sent1(R"({"type":"remote_retrieve"})"));
        OnLoop([&] {
            EXPECT_EQ(Call(a)->State(), 0x85);
            EXPECT_EQ(Call(b)->State(), 0x185);
        });
        // the PBX tells of holds it made itself: nothing goes back
        Far(a, Control("INFO_REMOTE_HOLD"));
        ASSERT_TRUE(Await([&] { return StateNow(a) == 0x185; }));
        Far(b, Control("INFO_REMOTE_RETRIEVE"));
        ASSERT_TRUE(Await([&] { return StateNow(b) == 0x85; }));
        // This covers INFO_REMOTE_HOLD on a. For INFO_REMOTE_RETRIEVE on b the proof is the next
        // step: had it sent something, that would be read before the remote_hold expected there.
        EXPECT_EQ(SentFacility(a, 300), "");
        Far(b, Control("HOLD"));
        EXPECT_EQ(SentFacility(b), Sent1(R"({"type":"remote_hold"})"));
        // On a held call this command retrieves it, which is why b is put on hold just before.
        Far(b, Control("3PTY_ON"));
        EXPECT_EQ(SentFacility(b), Sent1(R"({"type":"remote_retrieve"})"));
        // An unknown control name is passed over without an answer and without ending the call.
        Far(b, Control("SOMETHING_NEW"));
        EXPECT_EQ(SentFacility(b, 300), "");
        OnLoop([&] {
            Call(a)->ClearCall(0);
            Call(b)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Facilities, WritersOfVideoSetupAndMute) {
    Play([&] {
        Register();
        int id = Answered();
        // The guid from this message is kept by the call and goes into the video_setup messages
        // below; passive is read as the conference mode "3pty".
        Far(id, Facility(R"({"type": "video_conn", "guid": "g-1", "passive": true})"));
        ASSERT_TRUE(Await([&] { return Call(id)->VideoConferenceGuid() != nullptr; }));
        OnLoop([&] {
            Call(id)->AddMonitor(monitor);
            EXPECT_STREQ(Call(id)->VideoConferenceMode(), "3pty");
            // The two commands send the same message except for the bitrate: 46 asks for 1024000
            // and 47 for 0.
            Call(id)->Rc(46);
            Call(id)->Rc(47);
            Call(id)->SetMuted(true);
        });
        EXPECT_EQ(SentFacility(id),
                  Sent1(R"({"type":"video_setup","mode":"sendonly","guid":"g-1","bitrate":1024000})"));
        EXPECT_EQ(SentFacility(id), Sent1(R"({"type":"video_setup","mode":"sendonly","guid":"g-1","bitrate":0})"));
        // muting goes to the monitors only
        EXPECT_EQ(MonitorCount("xmit facility_mute"), 1u);
        EXPECT_EQ(SentFacility(id, 300), "");
        EXPECT_EQ(DeviceCount("audio Mute 1 0"), 1u);
        // A video_conn without a guid ends the conference for the call: guid and mode both become
        // null.
        Far(id, Facility(R"({"type": "video_conn"})"));
        ASSERT_TRUE(Await([&] { return Call(id)->VideoConferenceGuid() == nullptr; }));
        OnLoop([&] {
            EXPECT_EQ(Call(id)->VideoConferenceMode(), nullptr);
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// Park, reroute and transfer to a number: what the call sends, and the test PBX carrying it out
// (the leg is released, the far party goes on elsewhere).
TEST_F(Facilities, WritersOfParkRerouteAndTransferToANumber) {
    // One writer with the message it must send and the event the PBX must report. An event that
    // ends after its first word and a space is checked for its arrival only.
    struct Case {
        std::function<void(SignalingCall*)> write;
        std::string sent;
        std::string event; // the PBX's event, after "<far> "
    };
    // The first case gives null for the number and an empty string for the name: both count as
    // absent, so parked_to is left out altogether. The other cases likewise write just the keys
    // that have a value.
    const Case cases[] = {
        {[](SignalingCall* c) { c->SendPark(nullptr, ""); }, R"({"type":"cp_park"})", "PARKED "},
        {[](SignalingCall* c) { c->SendPark("200", nullptr); }, R"({"type":"cp_park","parked_to":{"num":"200"}})",
         R"(PARKED {"num":"200"})"},
        {[](SignalingCall* c) { c->SendCallReroute("300", "bob"); },
         R"({"type":"diversion_callreroute","reason":"CFU","called":{"num":"300","sip":"bob"}})", "REROUTE "},
        {[](SignalingCall* c) { c->SendCtInitiate("400", nullptr); }, R"({"type":"ct_initiate","dst":{"num":"400"}})",
         "REROUTE "},
    };
    Play([&] {
        Register();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sent);
            int id = Answered();
            OnLoop([&] {
                // each call deletes its monitor; the next call gets a new one
                if (monitorGone) {
                    // The flag is reset before the new monitor is made, since it now speaks for
                    // that one. In the first round the fixture's own monitor is used.
                    monitorGone = false;
                    monitor = new RecordingMonitor(&monitorLines, &monitorGone, &monitorMessages);
                }
                Call(id)->AddMonitor(monitor);
                c.write(Call(id));
            });
            EXPECT_EQ(SentFacility(id), Sent1(c.sent));
            // Waits for the first word with its space, so "PARKED " is cut from the longer text in
            // the second case.
            std::string event = pbx.Event(c.event.substr(0, c.event.find(' ') + 1));
            EXPECT_FALSE(event.empty());
            // "PARKED " has 7 characters and "REROUTE " has 8, so only the second case, with
            // {"num":"200"} behind the word, is longer than 8. Position 7 is where that object
            // begins.
            if (c.event.size() > 8) {
                EXPECT_TRUE(kolt_test::Contains(event, c.event.substr(7))) << event;
            }
            // the PBX released the leg: no tone, the call ends
            ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        }
        // Successive monitors write to the same lines, so the count spans the rounds: the two park
        // cases give one line each.
        EXPECT_EQ(MonitorCountOfLines("xmit facility_park"), 2u);
    });
}

// Transfer by identification: the PBX's id for the first call goes as "ct_initiate" on the second,
// and the PBX joins the far parties and releases both calls.
TEST_F(Facilities, CtIdentifyResultInitiatesTheTransferOnTheOtherCall) {
    Play([&] {
        Register();
        int a = Answered();
        int b = Answered();
        // Answering b held a. The message is read here so that the next facility on a is the
        // ct_identify.
        EXPECT_EQ(SentFacility(a), Sent1(R"({"type":"remote_hold"})"));
        OnLoop([&] {
            // This first request links the two calls. The next two meet calls that are already
            // linked and send nothing, neither in the opposite direction nor a second time.
            SignalingCall::SendCtIdentify(Call(a), Call(b));
            // each call is in one link at most
            SignalingCall::SendCtIdentify(Call(b), Call(a));
            SignalingCall::SendCtIdentify(Call(a), Call(b));
        });
        // a result on the call that waits for none is ignored
        Far(b, Facility(R"({"type": "ct_identify_result", "id": 99})"));
        EXPECT_EQ(SentFacility(a), Sent1(R"({"type":"ct_identify"})"));
        std::string initiate = SentFacility(b);
        // The id is chosen by the PBX, so the message is matched by a pattern instead of a fixed
        // text.
        EXPECT_TRUE(std::regex_match(initiate, std::regex(R"(\{"type":"facility","fty":\[\{"type":"ct_initiate",)"
                                                          R"("id":[0-9]+\}\]\})")))
            << initiate;
        EXPECT_NE(pbx.Event("JOIN "), "");
        // No second ct_identify: the repeated request had no effect.
        EXPECT_EQ(SentFacility(a, 300), "");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// A transfer request of the PBX ("ct_initiate" with "dst") starts a call to the target that
// carries the request's id; the first message it reads releases the old call.
TEST_F(Facilities, CtInitiateWithADestinationStartsTheTransferCall) {
    Play([&] {
        Register();
        // The script waits under "+4711" although the request below says "4711": its flag "I"
        // makes the call put a plus in front. Without the flag, as in the next test, the number
        // stays "4711".
        ASSERT_TRUE(pbx.Command(R"({"cmd": "script", "number": "+4711"})"));
        user.onRequestStartCall = [&](const char*) { Call(4)->StartCall(nullptr, nullptr, nullptr); };
        int id = Answered();
        // Fetched now, because the old call is gone when the user's log is searched for its end.
        std::string old = Conf(id);
        Far(id, Facility(R"({"type": "ct_initiate", "id": 7, "dst": {"num": "4711", "flags": "I"}})"));
        ASSERT_TRUE(Await([&] { return Call(4) != nullptr; }));
        // The two calls refer to each other, and the new one is complete from the start, so no
        // further digits are waited for.
        OnLoop([&] {
            EXPECT_STREQ(Call(4)->Remote().Number(), "+4711");
            EXPECT_EQ(Call(4)->TransferOrigin(), Call(id));
            EXPECT_EQ(Call(id)->TransferCall(), Call(4));
            EXPECT_TRUE(Call(4)->Complete());
        });
        CompleteSessions();
        std::string setup = Sent(4, "setup");
        EXPECT_TRUE(kolt_test::Contains(setup, R"("cd":{"num":"+4711"})")) << setup;
        // The id 7 of the request comes back as ct_setup, which lets the PBX match the new call
        // with the transfer.
        EXPECT_TRUE(kolt_test::Contains(setup, R"("fty":[{"type":"video_capabilities","multivideo":true},)"
                                               R"({"type":"ct_setup","id":7},{"type":"reconnect_init"}])"))
            << setup;
        // the transfer call reads the target's alert through: the old call goes, and it was never held
        Far(4, R"({"type": "alert"})");
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return user.Has("ReportCallEnded " + old + " 2"); }));
        // Starting the transfer call is unlike answering a second one, which would have sent a
        // remote_hold here.
        EXPECT_EQ(SentFacility(id, 300), "");
        OnLoop([&] {
            ASSERT_NE(Call(4), nullptr);
            // The link has to be cleared when the old call goes, otherwise it would point to a
            // deleted object.
            EXPECT_EQ(Call(4)->TransferOrigin(), nullptr);
            Call(4)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// The call asked to transfer is replaced (reconnection on a new call id) and the PBX then releases
// the old leg: the replacement takes the transfer over, so the target's alert releases the
// replacement, never the old call that has gone.
TEST_F(Facilities, ATransferFollowsTheReplacementOfItsCall) {
    Play([&] {
        Register();
        ASSERT_TRUE(pbx.Command(R"({"cmd": "script", "number": "4711"})"));
        user.onRequestStartCall = [&](const char*) { Call(4)->StartCall(nullptr, nullptr, nullptr); };
        int id = Answered();
        std::string old = Conf(id);
        Far(id, Facility(R"({"type": "ct_initiate", "id": 7, "dst": {"num": "4711"}})"));
        ASSERT_TRUE(Await([&] { return Call(4) != nullptr; }));
        int reconnectId = 0;
        // The PBX has to name this id in the new setup for it to count as a reconnection of this
        // call.
        OnLoop([&] { reconnectId = Call(id)->ReconnectId(); });
        // Another id than those of the two calls that exist, the answered one and the transfer
        // call 4.
        const int replacement = id + 100;
        Far(replacement, R"({"type": "setup", "channel": -1, "confId": "fedcba9876543210fedcba9876543210",
            "cg": {"num": "300"}, "fty": [{"type": "reconnect_setup", "id": )" +
                             std::to_string(reconnectId) + R"(, "hw": "hw-0001"}]})");
        ASSERT_TRUE(Await([&] { return Call(replacement) != nullptr; }));
        CompleteSessions();
        // The replacement connects by itself; the test never answers it with ConnectCall.
        EXPECT_NE(Sent(replacement, "conn"), "");
        // the old leg goes at the PBX: the replacement is the call now, with the transfer
        Far(id, R"({"type": "rel"})");
        ASSERT_TRUE(Await([&] { return Call(id) == nullptr; }));
        OnLoop([&] {
            ASSERT_NE(Call(replacement), nullptr);
            // The replacement's setup carried a different conference id. After the old leg has
            // gone it goes by the old one, so the user keeps seeing the same call.
            EXPECT_STREQ(Call(replacement)->ConferenceIdText(), old.c_str());
            // Both directions of the link have moved from the old call to its replacement.
            EXPECT_EQ(Call(4)->TransferOrigin(), Call(replacement));
            EXPECT_EQ(Call(replacement)->TransferCall(), Call(4));
        });
        CompleteSessions();
        EXPECT_NE(Sent(4, "setup"), "");
        Far(4, R"({"type": "alert"})");
        EXPECT_EQ(Sent(replacement, "rel"), R"({"type":"rel"})");
        OnLoop([&] {
            ASSERT_NE(Call(4), nullptr);
            EXPECT_EQ(Call(4)->TransferOrigin(), nullptr);
            Call(4)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// The same request as in the two tests above, except that a monitor is attached; those tests leave
// the monitor out because the transfer call would not start with it.
TEST_F(Facilities, ATransferRequestWaitsWhileMonitorsFollowTheCall) {
    Play([&] {
        Register();
        int id = Answered();
        OnLoop([&] { Call(id)->AddMonitor(monitor); });
        Far(id, Facility(R"({"type": "ct_initiate", "id": 7, "dst": {"num": "4711"}})"));
        // The monitor's line tells that the request has been read, so the missing second call
        // below is a decision and not a delay.
        ASSERT_TRUE(Await([&] { return MonitorCountOfLines("recv facility") == 1; }));
        OnLoop([&] {
            EXPECT_EQ(Registration()->NumberOfCalls(), 1u);
            EXPECT_EQ(Call(id)->TransferCall(), nullptr);
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// The first pass: parties, presence, video conference and the records kept while the message
// is read.
TEST_F(Facilities, ReceivedFacilitiesChangeThePartiesAndKeepTheirRecords) {
    // The participant and message records exist only while their message is read, too briefly for
    // the script to see, so this monitor copies them into a list from inside MonitorRecv.
    class RecordsMonitor : public SignalingCallMonitor {
    public:
        explicit RecordsMonitor(std::vector<std::string>* seen) : seen(seen) {}
        SignalingCall* call = nullptr;
        void MonitorXmit(const char*, json_io&, uint16_t) override {}
        void MonitorRecv(const char*, json_io&, uint16_t) override {
            // Messages without such a record add no line, which lets the test compare the whole
            // list at the end.
            if (call->ParticipantRecord())
                seen->push_back("participant " + call->ParticipantRecord()->name.value_or("-") + " " +
                                std::to_string(call->ParticipantRecord()->videoChannels.size()));
            if (call->InstantMessageRecord())
                seen->push_back("im " + call->InstantMessageRecord()->data.value_or("-") + " " +
                                std::to_string(call->InstantMessageRecord()->time));
        }
        void MonitorSync() override {}
        std::vector<std::string>* seen;
    };
    std::vector<std::string> seen;
    Play([&] {
        Register();
        int id = Answered();
        std::string conf = Conf(id);
        OnLoop([&] {
            auto* m = new RecordsMonitor(&seen); // the call deletes it
            // Set before the monitor is added, since MonitorRecv uses the pointer without a check.
            m->call = Call(id);
            Call(id)->AddMonitor(m);
        });
        Far(id, Facility(R"({"type": "presence_notify", "contact": "c1", "status": "open", "activity": "busy"})"));
        // A second notice for another contact; the record checked below is still that of c1.
        Far(id, Facility(R"({"type": "presence_notify", "contact": "c2", "status": "closed"})"));
        Far(id, Facility(R"({"type": "name_identification", "name": "Alice"})"));
        Far(id, Facility(R"({"type": "diverting_leg2", "diverting": {"num": "21"}, "diverting_name": "Dora",)"
                         R"( "original_called": {"sip": "oscar"}})"));
        // Twelve channels, v0 to v11, are sent, and the record is expected to hold 10: the rest is
        // cut off.
        std::string channels;
        for (int i = 0; i < 12; ++i) channels += std::string(i ? "," : "") + R"({"id": "v)" + std::to_string(i) + "\"}";
        Far(id, R"({"type": "info", "fty": [{"type": "conference_info", "reason": "joined", "participant": )"
                R"({"id": 3, "name": "Pat", "videoChannels": [)" +
                    channels + R"(]}}, {"type": "im_message", "data": "hi", "time": 99}]})");
        // Used as a marker: the flag is false before, and once it is true the earlier messages of
        // this call have been read as well.
        Far(id, Facility(R"({"type": "video_capabilities", "multivideo": true})"));
        ASSERT_TRUE(Await([&] { return Call(id)->Multivideo(); }));
        OnLoop([&] {
            SignalingCall* c = Call(id);
            ASSERT_TRUE(c->PresenceRecord());
            EXPECT_EQ(c->PresenceRecord()->contact.value_or(""), "c1");
            EXPECT_EQ(c->PresenceRecord()->activity.value_or(""), "busy");
            EXPECT_STREQ(c->Remote().Display(), "Alice");
            // Number and name of the diverting party come from two separate fields, diverting and
            // diverting_name, and end up in one party.
            EXPECT_STREQ(c->DivertingParty().Number(), "21");
            EXPECT_STREQ(c->DivertingParty().Display(), "Dora");
            EXPECT_STREQ(c->OriginalCalledParty().Sip(), "oscar");
            // the records lived only while their message was read
            EXPECT_FALSE(c->ParticipantRecord());
            EXPECT_FALSE(c->InstantMessageRecord());
            EXPECT_EQ(seen, (std::vector<std::string>{"participant Pat 10", "im hi 99"}));
        });
        EXPECT_TRUE(user.Has("ReportNameIdentification " + conf + " 300 pbx-caller@example.test Alice"));
        // a second name does not replace the first; a redirection replaces the whole party
        Far(id, Facility(R"({"type": "name_identification", "name": "Bob"})"));
        Far(id, Facility(R"({"type": "diverting_leg3", "redirection": {"num": "77"}})"));
        ASSERT_TRUE(
            Await([&] { return Call(id)->Remote().Number() && std::string(Call(id)->Remote().Number()) == "77"; }));
        // The redirection brought just a number, so the name Alice and the SIP name of the caller
        // are gone with the party they belonged to.
        OnLoop([&] {
            EXPECT_EQ(Call(id)->Remote().Display(), nullptr);
            EXPECT_EQ(Call(id)->Remote().Sip(), nullptr);
        });
        Far(id, Facility(R"({"type": "diverting_leg1", "nominated": {"num": "88", "sip": "nina"}})"));
        ASSERT_TRUE(Await([&] { return Call(id)->Remote().Sip() && std::string(Call(id)->Remote().Sip()) == "nina"; }));
        OnLoop([&] { EXPECT_STREQ(Call(id)->Remote().Number(), "88"); });
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// What the message says of the new peer replaces the old one completely, so the empty fields
// matter as much as the filled ones: after Carol, number 202 has neither a SIP name nor a display
// name.
TEST_F(Facilities, CtCompleteNamesTheNewPeer) {
    // A lookup is expected only when there is a number, no restriction and no name. An empty
    // remote_name counts as no name, so 203 is looked up; 204 gets its name from a second entry of
    // the same message and is not. A message without a remote party leaves it restricted.
    struct Case {
        std::string fty;
        const char* number;
        const char* sip;
        const char* name;
        bool restricted;
        bool lookup;
    };
    const Case cases[] = {
        {R"({"type": "ct_complete"})", nullptr, nullptr, nullptr, true, false},
        {R"({"type": "ct_complete", "remote": {"num": "201", "sip": "carol"}, "remote_name": "Carol"})", "201", "carol",
         "Carol", false, false},
        {R"({"type": "ct_complete", "remote": {"num": "202", "flags": "R"}})", "202", nullptr, nullptr, true, false},
        {R"({"type": "ct_complete", "remote": {"num": "203"}, "remote_name": ""})", "203", nullptr, nullptr, false,
         true},
        {R"({"type": "ct_complete", "remote": {"num": "204"}}, {"type": "name_identification", "name": "Nina"})", "204",
         nullptr, "Nina", false, false},
    };
    Play([&] {
        Register();
        int id = Answered();
        std::string conf = Conf(id);
        bool multivideo = false;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fty);
            // Counted before each message, so the check below sees what this one message added.
            size_t lookups = user.With("LookUp").size();
            // the flag flips with every message: the script knows when one has been read
            multivideo = !multivideo;
            Far(id, R"({"type": "facility", "fty": [)" + c.fty + R"(, {"type": "video_capabilities", "multivideo": )" +
                        (multivideo ? "true" : "false") + "}]}");
            ASSERT_TRUE(Await([&] { return Call(id)->Multivideo() == multivideo; }));
            OnLoop([&] {
                const SignalingParty& r = Call(id)->Remote();
                // EXPECT_STREQ takes two null pointers as equal, so a null in the table demands
                // that the field is absent and not merely empty.
                EXPECT_STREQ(r.Number(), c.number);
                EXPECT_STREQ(r.Sip(), c.sip);
                EXPECT_STREQ(r.Display(), c.name);
                EXPECT_EQ(r.restricted, c.restricted);
                EXPECT_EQ(user.With("LookUp").size(), lookups + (c.lookup ? 1 : 0));
            });
        }
        // the caller of the setup ("300") was looked up when it came; of the new peers only "203"
        EXPECT_EQ(user.With("LookUp"), (std::vector<std::string>{"LookUp " + conf + " 300 000 00 0 49 - -",
                                                                 "LookUp " + conf + " 203 000 00 0 49 - -"}));
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// Entries of one message act one after the other on the state: 0x285 loses 0x200 by
// retrieve_notify and gains 0x400 by call_waiting, giving 0x485. After that co_alerting takes
// 0x400 away and leaves 0x85.
TEST_F(Facilities, SecondPassStatesAndVideoPriority) {
    Play([&] {
        Register();
        int id = Answered();
        std::string conf = Conf(id);
        Far(id, Facility(R"({"type": "hold_notify"})"));
        ASSERT_TRUE(Await([&] { return StateNow(id) == 0x285; }));
        Far(id, Facility(R"({"type": "retrieve_notify"}, {"type": "call_waiting"})"));
        ASSERT_TRUE(Await([&] { return StateNow(id) == 0x485; }));
        Far(id, Facility(R"({"type": "co_alerting"}, {"type": "video_priority", "on": true})"));
        ASSERT_TRUE(Await([&] { return StateNow(id) == 0x85; }));
        OnLoop([&] {
            EXPECT_TRUE(Call(id)->VideoPriority());
            EXPECT_TRUE(deviceLog.Has("video RemoteVideoPriority " + conf + " 1"));
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// Every 5000 ms of a connected call: the statistics report, and once per kind the news that its
// packets stopped.
TEST_F(Facilities, MediaInfoReportsAndMissingPackets) {
    Play([&] {
        Register();
        int id = Answered();
        // Statistics and packets are put in within one step on the loop, so the first report
        // cannot fall between them and show half of the values.
        OnLoop([&] {
            SignalingCall* c = Call(id);
            c->AddMonitor(monitor);
            SignalingCallMedia* m = c->Media();
            auto flagged = std::make_unique<RtcpStatistics>();
            // This mark decides the side of the report: these values appear under transmit, those
            // of the unmarked statistics under receive.
            flagged->remote = 1;
            flagged->lost = 3;
            flagged->jitter = 40;
            flagged->roundTrip = 120;
            m->MediaEventReceived(Session(0), MEDIA_EVENT_STATISTICS, std::move(flagged));
            auto other = std::make_unique<RtcpStatistics>();
            other->lost = 1;
            other->jitter = 20;
            other->roundTrip = 110;
            m->MediaEventReceived(Session(0), MEDIA_EVENT_STATISTICS, std::move(other));
            const uint8_t payload[160] = {};
            // These five packets come before the first report, and none follow. The later reports
            // find nothing new, which is what makes the news of missing packets due.
            for (int i = 0; i < 5; ++i) m->MediaRtpRecvResult(Session(0), payload, sizeof(payload), 160 * i, 0, false);
        });
        // Read with Sent, because SentFacility would skip the very report this test is about.
        EXPECT_EQ(Sent(id, "facility"),
                  Sent1(R"({"type":"media_info","receive":{"audio":"G711A","srtp":true,"loss":1,"jitter":20,)"
                        R"("roundTrip":110},"transmit":{"audio":"G711A","srtp":true,"loss":3,"jitter":40,)"
                        R"("roundTrip":120}})"));
        // Two more reports pass without new packets, so the single media_data_off line checked
        // below shows that the news is not repeated.
        EXPECT_NE(Sent(id, "facility"), "");
        EXPECT_NE(Sent(id, "facility"), "");
        OnLoop([&] {
            EXPECT_EQ(MonitorCountOfLines("xmit media_data_off"), 1u);
            EXPECT_TRUE(Call(id)->Media()->NoAudioData());
            EXPECT_EQ(clock->Delays(Call(id)->TimerId(CALL_TIMER_MEDIA_INFO)).back(), 5000u);
        });
        bool off = false;
        OnLoop([&] {
            // The news names the call by its conference id in channel, and the kind of media in
            // type.
            for (const std::string& m : monitorMessages)
                off = off || m == "media_data_off {\"channel\":\"" + std::string(Call(id)->ConferenceIdText()) +
                                      "\",\"type\":\"audio\"}";
        });
        EXPECT_TRUE(off);
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// The PBX moves the call to the manager's handsfree device and sends digits through the call.
TEST_F(Facilities, DeviceAndDigitCommands) {
    Play([&] {
        Register();
        int id = Answered();
        // Removes the first start of the headset, so that the start seen after the HEADSET command
        // can only be the move back.
        OnLoop([&] { deviceLog.lines.clear(); });
        Far(id, Control("HANDSFREE"));
        ASSERT_TRUE(Await([&] { return deviceLog.Has("audio StartDevice speaker 2"); }));
        EXPECT_EQ(DeviceCount("audio StopDevice headset-1"), 1u);
        OnLoop([&] { EXPECT_STREQ(Call(id)->AudioDevice(), "speaker"); });
        // no handset: nothing moves
        Far(id, Control("HANDSET"));
        Far(id, Control("HEADSET"));
        // Commands are read in order, so this start also shows that the HANDSET command before it
        // is done with.
        ASSERT_TRUE(Await([&] { return deviceLog.Has("audio StartDevice headset-1 2"); }));
        OnLoop([&] {
            // Neither "headset-1" nor "speaker" contains the word, so a hit would be an attempt to
            // use a handset.
            for (const std::string& l : deviceLog.lines) EXPECT_EQ(l.find("handset"), std::string::npos) << l;
        });
        // a digit before the media connected waits for it
        Far(id, Control("DTMF_DIGIT", R"(, "digit": "5")"));
        Far(id, Facility(R"({"type": "video_capabilities", "multivideo": true})"));
        // The marker tells that the digit command in front of it was read; the session's empty
        // DTMF text below then means that the digit is waiting.
        ASSERT_TRUE(Await([&] { return Call(id)->Multivideo(); }));
        OnLoop([&] {
            EXPECT_EQ(Session(0)->dtmf, "");
            Call(id)->Media()->MediaConnectResult(Session(0), nullptr);
        });
        // The digit does not go within the connect call itself but a little later by the queue's
        // timer, hence the wait.
        ASSERT_TRUE(Await([&] { return Session(0)->dtmf == "5"; }));
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// Adding and removing video on the PBX's command: sessions made and closed, audio offered again.
TEST_F(Facilities, AddAndRemoveVideo) {
    // Finds the session of a media type that is still in use: one that was asked to close may stay
    // in the live list for a while and must not be taken. It walks the provider's list and is
    // therefore called on the loop.
    auto sessionOf = [&](int type) -> FakeMedia* {
        for (FakeMedia* m : mediaProvider.live)
            if (m->parameters.mediaType == type && !m->closeAsked) return m;
        return nullptr;
    };
    Play([&] {
        Register();
        Outgoing(false);
        FakeMedia* firstAudio = nullptr;
        OnLoop([&] {
            EXPECT_EQ(sessionOf(MEDIA_TYPE_VIDEO), nullptr);
            // Kept for comparing addresses only; the session behind it may be gone after the next
            // command.
            firstAudio = sessionOf(MEDIA_TYPE_AUDIO);
            // the audio session still connects: it is made again for the new offer
            Call(4)->Rc(42);
            EXPECT_NE(sessionOf(MEDIA_TYPE_VIDEO), nullptr);
            EXPECT_NE(sessionOf(MEDIA_TYPE_AUDIO), firstAudio);
            EXPECT_FALSE(Call(4)->VideoDisabled());
        });
        // The new sessions have to be completed before the offer with their addresses can be
        // awaited.
        CompleteSessions();
        std::string offer = Sent(4, "channels");
        EXPECT_TRUE(kolt_test::Contains(offer, R"("channels_cmd":"PROPOSAL")")) << offer;
        Far(4,
            R"({"type": "channels", "channels_cmd": "SELECT", "channels": {"ch": [{"coder": "G711A", "pt": 8, )"
            R"("addr": "127.0.0.1", "port": 41000}, {"coder": "VP8", "pt": 107, "addr": "127.0.0.1", "port": 41002}]}})");
        ASSERT_TRUE(Await([&] { return Call(4)->Media()->VideoCoder() == CODER_VP8; }));
        OnLoop([&] {
            FakeMedia* audio = sessionOf(MEDIA_TYPE_AUDIO);
            // The audio session now counts as connected, unlike at the first command, when it was
            // still connecting.
            Call(4)->Media()->MediaConnectResult(audio, nullptr);
            FakeMedia* video = sessionOf(MEDIA_TYPE_VIDEO);
            ASSERT_NE(video, nullptr);
            Call(4)->Rc(43);
            // Closing may take effect at once or later, so either a session marked for closing or
            // one no longer in the list is accepted.
            EXPECT_TRUE(video->closeAsked || std::find(mediaProvider.live.begin(), mediaProvider.live.end(), video) ==
                                                 mediaProvider.live.end());
            EXPECT_TRUE(Call(4)->VideoDisabled());
            EXPECT_EQ(sessionOf(MEDIA_TYPE_VIDEO), nullptr);
            EXPECT_EQ(Call(4)->Media()->VideoCoder(), 0u);
        });
        offer = Sent(4, "channels");
        EXPECT_TRUE(kolt_test::Contains(offer, R"("channels_cmd":"PROPOSAL")")) << offer;
        // The new offer is made after the removal and must not mention the video coder any more.
        EXPECT_FALSE(kolt_test::Contains(offer, "VP8")) << offer;
        // after "RegisterSync" the PBX's add-video is ignored
        ASSERT_TRUE(pbx.Command(R"({"cmd": "register_sync"})"));
        ASSERT_TRUE(Await([&] { return Call(4)->IgnoresAddVideo(); }));
        OnLoop([&] {
            // The same command that added video before; now the call stays without it and no
            // session is made.
            Call(4)->Rc(42);
            EXPECT_TRUE(Call(4)->VideoDisabled());
            EXPECT_EQ(sessionOf(MEDIA_TYPE_VIDEO), nullptr);
        });
        OnLoop([&] { Call(4)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

// Transfer with three softphones of ours through the test PBX: B and C call A, A transfers B to
// C by identification; the PBX joins B and C (each hears "ct_complete" naming the other) and ends
// both of A's calls.
class ThreeSoftphones : public Facilities {
protected:
    void TearDown() override {
        // the loop's shutdown stopped them; they go before the test bed's own service
        for (auto& s : others) s.reset();
        Facilities::TearDown();
    }

    // A second softphone registered with its own SIP name and hardware id.
    Signaling* Softphone(int index, const char* sip, const char* hw) {
        // The returned pointer belongs to the service in others, so it is valid until TearDown
        // resets that entry.
        Signaling* made = nullptr;
        OnLoop([&] {
            others[index] = MakeService();
            made = others[index]->GetSignaling();
            made->SetSignalingUser(nullptr); // calls start without a phone action
            made->SetClient(pbx.Uri().c_str(), nullptr, sip, sip, sip, PASSWORD, "example.test", nullptr, 0, false);
            made->SetRegistration(hw, sip, 0);
        });
        // Waits for the registration, because calls are made on it directly by CallsA.
        EXPECT_TRUE(Await([&] { return made->GetRegistration() && made->GetRegistration()->Registered(); }));
        return made;
    }

    // The softphone calls A ("sip-app"); A answers. A's call id.
    int CallsA(Signaling* from) {
        // Comparing with the count from before lets the method work for the second caller too,
        // when A already has a call.
        size_t before = 0;
        OnLoop([&] {
            before = Registration()->NumberOfCalls();
            // The number is null and the SIP name is given, so A is reached by name.
            auto* call = new SignalingCall(from->GetRegistration(), 0, 0, nullptr, "sip-app", nullptr, true);
            call->StartCall(&audioIo, nullptr, nullptr);
        });
        CompleteSessions();
        EXPECT_TRUE(Await([&] { return Registration()->NumberOfCalls() == before + 1; }));
        int id = 0;
        OnLoop([&] {
            // A's new call is known by its state 0x81; a call answered earlier is at 0x85 and is
            // passed over. The id stays 0 if none is found.
            for (const auto& [callId, call] : Registration()->Calls())
                if (call->State() == 0x81) id = callId;
        });
        CompleteSessions();
        // While A has another call, the new one may alert with 0x400 set. Masking that bit makes
        // 0x84 and 0x484 both count as alerting.
        EXPECT_TRUE(Await([&] { return (StateNow(id) & ~0x400) == 0x84; }));
        OnLoop([&] { Call(id)->ConnectCall(&audioIo, nullptr); });
        // Call ids are counted per registration, so the first call of B and the first call of C
        // are both number 4.
        EXPECT_TRUE(Await([&] {
            return from->GetRegistration()->FindCall(4) &&
                   from->GetRegistration()->FindCall(4)->State() == CALL_STATE_CONNECTED;
        }));
        return id;
    }

    std::unique_ptr<SignalingService> others[2];
};

TEST_F(ThreeSoftphones, TransferJoinsBAndCAndEndsTheCallsOfA) {
    Play([&] {
        Register();
        // The numbers are assigned before the two register; they come back at the end as what each
        // side knows of the other.
        ASSERT_TRUE(pbx.SetNumber("bob", "201"));
        ASSERT_TRUE(pbx.SetNumber("carol", "202"));
        Signaling* b = Softphone(0, "bob", "hw-0002");
        Signaling* c = Softphone(1, "carol", "hw-0003");
        // Both ids are those of A's calls. The matching calls at B and C are number 4 in their own
        // registrations.
        int fromB = CallsA(b);
        int fromC = CallsA(c);
        // answering C held B
        ASSERT_TRUE(Await([&] { return StateNow(fromB) == 0x185; }));
        // B hears of the hold from the PBX, so its call shows 0x200, the mark for a hold by the
        // far side. Its call was an outgoing one and lacks the 0x80 seen in A's answered calls.
        ASSERT_TRUE(Await([&] { return b->GetRegistration()->FindCall(4)->State() == 0x205; }));
        // Copied while the calls exist, for searching the user's log after they have ended.
        std::string confB = Conf(fromB), confC = Conf(fromC);
        OnLoop([&] { SignalingCall::SendCtIdentify(Call(fromB), Call(fromC)); });
        EXPECT_NE(pbx.Event("JOIN "), "");
        // A's calls end; B and C talk to each other and know whom
        ASSERT_TRUE(Await([&] { return Registration()->NumberOfCalls() == 0; }));
        EXPECT_TRUE(user.Has("ReportCallEnded " + confB + " 2"));
        EXPECT_TRUE(user.Has("ReportCallEnded " + confC + " 2"));
        OnLoop([&] {
            SignalingCall* atB = b->GetRegistration()->FindCall(4);
            SignalingCall* atC = c->GetRegistration()->FindCall(4);
            ASSERT_NE(atB, nullptr);
            ASSERT_NE(atC, nullptr);
            EXPECT_STREQ(atB->Remote().Sip(), "carol");
            EXPECT_STREQ(atB->Remote().Number(), "202");
            EXPECT_STREQ(atC->Remote().Sip(), "bob");
            EXPECT_STREQ(atC->Remote().Number(), "201");
            // Only B hangs up. Alive counts the calls of all three softphones in this process, so
            // reaching 0 also shows that the PBX ended C's side.
            atB->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

} // namespace
