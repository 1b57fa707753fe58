// The signaling object as the device managers' selection and hook-device user, against the Python
// test PBX with recording device managers: the selections of the hardware id and their hook
// devices, removals, list changes during calls, calls moved to another device, ringing, and the
// hook device that must be acquired before a call uses it (acquired, denied, not found).
#include "tests/client/signaling/call_testbed.h"

namespace devices_test {

// Records what a call tells its monitors.
class DeviceRecordingMonitor : public SignalingCallMonitor {
public:
    // Only the pointer is kept, so the vector must outlive the call that owns the monitor. The
    // tests pass the fixture's monitorLines and wait until no call is alive before the script
    // ends.
    explicit DeviceRecordingMonitor(std::vector<std::string>* lines) : lines(lines) {}
    void MonitorXmit(const char* type, json_io&, uint16_t) override { lines->push_back(std::string("xmit ") + type); }
    // A line is "recv", the type, then errorText and channel where the message has them. A missing
    // field leaves no gap, so a message with neither gives just "recv <type>". The order matters
    // because the tests compare whole lines.
    void MonitorRecv(const char* type, json_io& json, uint16_t root) override {
        const char* channel = json.get_string(root, "channel");
        const char* error = json.get_string(root, "errorText");
        lines->push_back(std::string("recv ") + type + (error ? std::string(" ") + error : "") +
                         (channel ? std::string(" ") + channel : ""));
    }
    void MonitorSync() override {}

private:
    std::vector<std::string>* lines;
};

// The device managers keep their choices under this id, and selections made under another name are
// ignored. The expected log lines spell the value out, as in "audio ChangeDevice hw-0001 speaker",
// so a change here must be made there too.
constexpr const char* HW = "hw-0001";

class Devices : public CallTestbed {
protected:
    // The device lines recorded since the mark.
    std::vector<std::string> LinesSince(size_t mark) {
        // The mark is an index and not an iterator, so it stays good when the log grows and
        // reallocates. The result is a copy: lines logged later don't appear in it.
        return std::vector<std::string>(deviceLog.lines.begin() + static_cast<std::ptrdiff_t>(mark),
                                        deviceLog.lines.end());
    }

    // From the script: an incoming call offered and alerted; its id (0 when it never came).
    int RingingCall() {
        int id = Offer();
        // The id is known before the call object exists on this side, so the call has to be
        // awaited before it can be used.
        if (!Await([&] { return Call(id) != nullptr; })) {
            ADD_FAILURE() << "no call for the offer";
            // An ASSERT macro can't be used in a function that returns a value, so the failure is
            // added by hand and 0 tells the test to stop.
            return 0;
        }
        // The sessions are completed before the alert is looked for. Tests that expect a message
        // to be held back do the same, which leaves the hook device as the thing it waits for.
        CompleteSessions();
        EXPECT_NE(Sent(id, "alert"), "");
        return id;
    }

    // From the script: an incoming call offered and answered; its id.
    int AnsweredCall() {
        int id = RingingCall();
        // Calls are touched on the loop, while Sent and Await are called outside such blocks,
        // because they wait for what the loop does.
        OnLoop([&] { Call(id)->ConnectCall(&audioIo, nullptr); });
        EXPECT_NE(Sent(id, "conn"), "");
        return id;
    }

    // From the script: an outgoing call to a scripted number with a recording monitor (call id 4).
    void OutgoingCall() {
        // A failed assertion returns from this helper only, not from the test that called it.
        ASSERT_TRUE(pbx.Command(R"({"cmd": "script", "number": "500"})"));
        OnLoop([&] {
            signaling->SetSignalingUser(nullptr); // no phone action to wait for
            // The pointer isn't kept: later steps find the call again with Call(4). No test
            // deletes it; they wait until SignalingCall::Alive() is 0.
            auto* call = new SignalingCall(Registration(), 0, 0, "500", nullptr, "Bob", true);
            // Added before StartCall, so that nothing the start reports is missed.
            call->AddMonitor(new DeviceRecordingMonitor(&monitorLines)); // the call deletes it
            call->StartCall(&audioIo, nullptr, nullptr);
        });
    }

    // Filled by the monitors while calls run. A test that reads it outside the loop does so after
    // the last call is gone, when no monitor is left to write.
    std::vector<std::string> monitorLines;
};

TEST_F(Devices, SelectionsOfTheHardwareIdStartAndStopHookDevices) {
    // the registration starts with the hands-free device, which has no hook
    audioIo.chosen[HW] = "speaker";
    Play([&] {
        Register();
        OnLoop([&] {
            // Each step takes a new mark, so the comparison covers that step's lines alone: their
            // content, their order and the absence of others.
            size_t mark = deviceLog.lines.size();
            // another application's choice changes nothing
            signaling->SelectAudioDevice(&audioIo, "other-app", "headset-1", AUDIO_DEVICE_HEADSET);
            EXPECT_STREQ(signaling->AudioDevice(), "speaker");
            EXPECT_TRUE(LinesSince(mark).empty());
            // a hook device is started and put on hook
            signaling->SelectAudioDevice(&audioIo, HW, "headset-1", AUDIO_DEVICE_HEADSET);
            EXPECT_STREQ(signaling->AudioDevice(), "headset-1");
            EXPECT_EQ(LinesSince(mark),
                      (std::vector<std::string>{"audio StartHookDevice headset-1", "audio SendHookKey headset-1 148"}));
            // choosing it again does not restart it
            mark = deviceLog.lines.size();
            signaling->SelectAudioDevice(&audioIo, HW, "headset-1", AUDIO_DEVICE_HEADSET);
            EXPECT_TRUE(LinesSince(mark).empty());
            // another device: the hook device stops; a device without hook is not started
            signaling->SelectAudioDevice(&audioIo, HW, "speaker", AUDIO_DEVICE_HANDSFREE);
            EXPECT_EQ(LinesSince(mark), (std::vector<std::string>{"audio StopHookDevice headset-1"}));
            EXPECT_STREQ(signaling->AudioDevice(), "speaker");

            signaling->SelectVideoDevice(HW, "camera-1");
            // One check covers both selections: had the second counted, the camera would now be
            // camera-2.
            signaling->SelectVideoDevice("other-app", "camera-2");
            EXPECT_STREQ(signaling->VideoDevice(), "camera-1");
            signaling->SelectRingerDevice(&ringerIo, HW, "ringer-1");
            // A null name doesn't clear the selection: ringer-1 stays.
            signaling->SelectRingerDevice(&ringerIo, HW, nullptr);
            EXPECT_STREQ(signaling->RingerDevice(), "ringer-1");
            // The record is emptied first, so that the two ringtone selections must give exactly
            // one line, the one for the hardware id.
            user.Clear();
            signaling->SelectRingtone(&ringerIo, HW, "bells");
            signaling->SelectRingtone(&ringerIo, "other-app", "bells");
            EXPECT_EQ(user.Lines(), (std::vector<std::string>{"Ringtone bells"}));
        });
    });
}

// Choices made before there was a hardware id count once the registration is up: the chosen
// headset runs as hook device, and the camera and ringer are the chosen ones.
TEST_F(Devices, TheRegistrationUpTakesTheChoicesOfTheHardwareId) {
    // The choices are set in the managers before Register, and no Select function is called in
    // this test. What the signaling object knows afterwards it must have asked the managers for.
    audioIo.chosen[HW] = "headset-1";
    videoIo.devices.push_back({"camera-2", 0, 0});
    videoIo.chosen[HW] = "camera-2";
    ringerIo.devices.push_back({"ringer-2", DEVICE_TYPE_RINGER_SPEAKER, 0});
    ringerIo.chosen[HW] = "ringer-2";
    Play([&] {
        OnLoop([&] {
            // nothing is known before the registration
            EXPECT_EQ(signaling->AudioDevice(), nullptr);
            EXPECT_EQ(signaling->VideoDevice(), nullptr);
            EXPECT_EQ(signaling->RingerDevice(), nullptr);
        });
        Register();
        OnLoop([&] {
            EXPECT_STREQ(signaling->AudioDevice(), "headset-1");
            EXPECT_STREQ(signaling->VideoDevice(), "camera-2");
            EXPECT_STREQ(signaling->RingerDevice(), "ringer-2");
            // Counted and not just searched for, so that a second start or hook key while the
            // registration comes up fails the test.
            EXPECT_EQ(MonitorCountOf(deviceLog.lines, "audio StartHookDevice headset-1"), 1u);
            EXPECT_EQ(MonitorCountOf(deviceLog.lines, "audio SendHookKey headset-1 148"), 1u);
        });
    });
}

TEST_F(Devices, RemovalsForgetOnlyTheSelectedDevice) {
    Play([&] {
        Register();
        OnLoop([&] {
            signaling->SelectAudioDevice(&audioIo, HW, "speaker", AUDIO_DEVICE_HANDSFREE);
            signaling->SelectVideoDevice(HW, "camera-1");
            signaling->SelectRingerDevice(&ringerIo, HW, "ringer-1");
            // Three names that aren't selected come first and must change nothing. The same
            // functions with the selected names then leave null, not another device as a
            // replacement.
            signaling->AudioDeviceRemoved("headset-2");
            signaling->VideoDeviceRemoved("camera-9");
            signaling->RingerDeviceRemoved("ringer-9");
            EXPECT_STREQ(signaling->AudioDevice(), "speaker");
            EXPECT_STREQ(signaling->VideoDevice(), "camera-1");
            EXPECT_STREQ(signaling->RingerDevice(), "ringer-1");
            signaling->AudioDeviceRemoved("speaker");
            signaling->VideoDeviceRemoved("camera-1");
            signaling->RingerDeviceRemoved("ringer-1");
            EXPECT_EQ(signaling->AudioDevice(), nullptr);
            EXPECT_EQ(signaling->VideoDevice(), nullptr);
            EXPECT_EQ(signaling->RingerDevice(), nullptr);
        });
    });
}

TEST_F(Devices, ListChangesFollowTheManagersChoiceButNotDuringACall) {
    Play([&] {
        Register();
        OnLoop([&] {
            // Setting the choice only changes what the manager will answer. The signaling object
            // takes it over when it is told that the list changed.
            audioIo.chosen[HW] = "headset-1";
            signaling->AudioDeviceList(&audioIo);
            EXPECT_STREQ(signaling->AudioDevice(), "headset-1");
            EXPECT_TRUE(deviceLog.Has("audio StartHookDevice headset-1"));
            videoIo.chosen[HW] = "camera-1";
            signaling->VideoDeviceList(&videoIo);
            EXPECT_STREQ(signaling->VideoDevice(), "camera-1");
            // This test sets no ringer choice, so ringer-1 and bells are what the recording
            // manager gives by itself.
            signaling->RingerDeviceList(&ringerIo);
            signaling->RingtoneList(&ringerIo);
            EXPECT_STREQ(signaling->RingerDevice(), "ringer-1");
            EXPECT_STREQ(signaling->Ringtone(), "bells");
        });
        int id = AnsweredCall();
        OnLoop([&] {
            size_t mark = deviceLog.lines.size();
            // The manager's choice now differs from the device in use. With a call running, the
            // list change must neither alter the selection nor log a stop or start.
            audioIo.chosen[HW] = "speaker";
            signaling->AudioDeviceList(&audioIo);
            EXPECT_STREQ(signaling->AudioDevice(), "headset-1") << "a call keeps the device";
            EXPECT_TRUE(LinesSince(mark).empty());
            Call(id)->ClearCall(0);
        });
        // ClearCall doesn't remove the call at once. The list change below counts only when no
        // call is left, so the test waits for that.
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        OnLoop([&] {
            // The choice is still "speaker" from above. Telling the list change again is enough
            // for it to be taken, and the headset's hook device is stopped with it.
            signaling->AudioDeviceList(&audioIo);
            EXPECT_STREQ(signaling->AudioDevice(), "speaker");
            EXPECT_TRUE(deviceLog.Has("audio StopHookDevice headset-1"));
        });
    });
}

TEST_F(Devices, ChangingTheAudioDeviceMovesRunningCalls) {
    Play([&] {
        Register();
        OnLoop([&] {
            // no call: nothing moves
            size_t mark = deviceLog.lines.size();
            // ChangeAudioDevice moves running calls, while SelectAudioDevice sets the device for
            // later ones. Without a call the first has nothing to do, so the headset is then set
            // with the second.
            signaling->ChangeAudioDevice(&audioIo, HW, "speaker", AUDIO_DEVICE_HANDSFREE);
            EXPECT_TRUE(LinesSince(mark).empty());
            signaling->SelectAudioDevice(&audioIo, HW, "headset-1", AUDIO_DEVICE_HEADSET);
        });
        int id = AnsweredCall();
        OnLoop([&] {
            EXPECT_STREQ(Call(id)->AudioDevice(), "headset-1");
            // the device in use: nothing
            size_t mark = deviceLog.lines.size();
            signaling->ChangeAudioDevice(&audioIo, HW, "headset-1", AUDIO_DEVICE_HEADSET);
            EXPECT_TRUE(LinesSince(mark).empty());
            signaling->ChangeAudioDevice(&audioIo, HW, "speaker", AUDIO_DEVICE_HANDSFREE);
            // The new hook device starts before the audio on the old device stops, and the new
            // audio starts last. Unlike a selection, a move starts even the hands-free device as
            // hook device.
            EXPECT_EQ(LinesSince(mark),
                      (std::vector<std::string>{"audio StartHookDevice speaker", "audio StopDevice headset-1",
                                                "audio StartDevice speaker 2"}));
            EXPECT_STREQ(Call(id)->AudioDevice(), "speaker");
            // The moved-to device is kept apart from the selected one and is valid only while
            // calls run. That is why the selected headset can come back when the last call ends.
            EXPECT_EQ(signaling->CallShared().changedAudioDevice, std::optional<std::string>("speaker"));
            // back to the hook device: it learns the call is in progress
            mark = deviceLog.lines.size();
            signaling->ChangeAudioDevice(&audioIo, HW, "headset-1", AUDIO_DEVICE_HEADSET);
            // The order is the same as before, and the hook key comes last, after the audio has
            // been started on the headset.
            EXPECT_EQ(LinesSince(mark),
                      (std::vector<std::string>{"audio StartHookDevice headset-1", "audio StopDevice speaker",
                                                "audio StartDevice headset-1 2", "audio SendHookKey headset-1 147"}));
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        OnLoop([&] {
            // the last call gone: the moved-to device is forgotten, the selected one takes the hook
            EXPECT_FALSE(signaling->CallShared().changedAudioDevice.has_value());
            // Comparing the last line also shows that nothing is logged after this start.
            EXPECT_EQ(deviceLog.lines.back(), "audio StartHookDevice headset-1");
        });
    });
}

// For headset-2 the recording manager asks for an acquire step, which headset-1 doesn't need. The
// audio moves at once, but the hook key that tells of the running call must wait for the answer.
TEST_F(Devices, ACallMovedToAHeadsetThatMustBeAcquiredTellsItsStateOnceAcquired) {
    Play([&] {
        Register();
        int id = AnsweredCall();
        OnLoop([&] {
            size_t mark = deviceLog.lines.size();
            signaling->ChangeAudioDevice(&audioIo, HW, "headset-2", AUDIO_DEVICE_HEADSET);
            // Compare the move back to headset-1 in the test above: its fourth line was the hook
            // key 147. Here the acquire request stands in that place.
            EXPECT_EQ(LinesSince(mark),
                      (std::vector<std::string>{"audio StartHookDevice headset-2", "audio StopDevice headset-1",
                                                "audio StartDevice headset-2 2", "audio AcquireHookDevice headset-2"}));
            EXPECT_EQ(signaling->CallShared().hookDeviceState, HOOK_DEVICE_WAITING);
            mark = deviceLog.lines.size();
            audioIo.HookAnswer("headset-2", HOOK_MSG_ACQUIRED);
            // The key is in the log within the same block, so the answer is handled inside
            // HookAnswer and not in a later turn of the loop.
            EXPECT_EQ(LinesSince(mark), (std::vector<std::string>{"audio SendHookKey headset-2 147"}));
            // told once: a second answer sends nothing more
            audioIo.HookAnswer("headset-2", HOOK_MSG_ACQUIRED);
            // The mark is still the one from before the first answer, so one line is the total for
            // both answers.
            EXPECT_EQ(LinesSince(mark).size(), 1u);
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Devices, ChangingTheCameraMovesRunningCalls) {
    Play([&] {
        Register();
        ASSERT_TRUE(pbx.Command(R"({"cmd": "script", "number": "500"})"));
        OnLoop([&] {
            signaling->SetSignalingUser(nullptr);
            // Set before the call starts, as the camera is expected to run right after StartCall.
            signaling->CallShared().startVideo = true;
            auto* call = new SignalingCall(Registration(), 0, 0, "500", nullptr, nullptr, true);
            call->StartCall(&audioIo, &videoIo, nullptr);
            EXPECT_TRUE(deviceLog.Has("video StartVideoDevice camera-1 1280x720 0"));
            size_t mark = deviceLog.lines.size();
            signaling->ChangeVideoDevice(HW, "camera-1");
            EXPECT_TRUE(LinesSince(mark).empty()) << "the camera in use";
            signaling->ChangeVideoDevice(HW, "camera-2");
            // The old camera stops before the new one starts, and the new one gets the same
            // 1280x720 as the first.
            EXPECT_EQ(LinesSince(mark), (std::vector<std::string>{"video StopDevice camera-1",
                                                                  "video StartVideoDevice camera-2 1280x720 0"}));
            // while remote call control keeps cameras off, none is started
            mark = deviceLog.lines.size();
            signaling->CallShared().doNotStartCamera = true;
            signaling->ChangeVideoDevice(HW, "camera-3");
            // The empty log also shows that camera-2 isn't stopped: the move as a whole is
            // skipped.
            EXPECT_TRUE(LinesSince(mark).empty());
            Call(4)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Devices, RingingUsesTheChosenRingerAndRingtone) {
    Play([&] {
        Register();
        int id = RingingCall();
        ASSERT_NE(id, 0);
        std::string conf;
        OnLoop([&] {
            // StartRinging finds its call by the text of the conference id, not by the call number
            // the tests use elsewhere.
            conf = Call(id)->ConferenceIdText();
            ringerIo.chosen[HW] = "ringer-1";
            signaling->StartRinging("00000000000000000000000000000000"); // no such call
            EXPECT_FALSE(deviceLog.Has("ringer StartRinging ringer-1 0 bells"));
            signaling->StartRinging(conf.c_str());
            signaling->StartRinging(conf.c_str());
            size_t rings = 0;
            // Each comparison adds 1 or 0. StartRinging was called twice for this call, and the
            // sum must still be 1.
            for (const std::string& l : deviceLog.lines) rings += l == "ringer StartRinging ringer-1 0 bells";
            EXPECT_EQ(rings, 1u) << "a ringing call is not rung again";
            EXPECT_STREQ(Call(id)->RingingDevice(), "ringer-1");
            EXPECT_STREQ(Call(id)->RingingTone(), "bells");
            Call(id)->ConnectCall(&audioIo, nullptr);
            // Answering stops the ringer and clears the ringing device and tone within
            // ConnectCall, before the PBX is seen to get the "conn".
            EXPECT_TRUE(deviceLog.Has("ringer StopRinging ringer-1"));
            EXPECT_EQ(Call(id)->RingingDevice(), nullptr);
            EXPECT_EQ(Call(id)->RingingTone(), nullptr);
        });
        EXPECT_NE(Sent(id, "conn"), "");
        OnLoop([&] { Call(id)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Devices, AnIncomingCallTellsTheHookDeviceItRingsBeforeAnyoneAnswers) {
    // headset-1 needs no acquire step, so the alert goes out without an answer from the hook
    // device.
    audioIo.chosen[HW] = "headset-1";
    Play([&] {
        Register();
        int id = RingingCall();
        ASSERT_NE(id, 0);
        OnLoop([&] {
            // the call has no manager of its own yet: the signaling object's is the one it rings on
            EXPECT_EQ(Call(id)->CallAudioIo(), nullptr);
            EXPECT_TRUE(deviceLog.Has("audio SendHookKey headset-1 254"));
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Devices, AHookDeviceThatMustBeAcquiredHoldsTheSetupUntilAcquired) {
    // Chosen before the registration, so the outgoing call starts on the headset that must be
    // acquired.
    audioIo.chosen[HW] = "headset-2";
    Play([&] {
        Register();
        OutgoingCall();
        CompleteSessions();
        OnLoop([&] {
            EXPECT_TRUE(deviceLog.Has("audio AcquireHookDevice headset-2"));
            EXPECT_EQ(signaling->CallShared().hookDeviceState, HOOK_DEVICE_WAITING);
        });
        // Sent gives an empty text when no such message came, which is the expected result here.
        EXPECT_EQ(Sent(4, "setup", 300), "") << "the setup waits for the hook device";
        OnLoop([&] { audioIo.HookAnswer("headset-2", HOOK_MSG_ACQUIRED); });
        // Nothing else happens between the two checks, so it is the acquired answer that lets the
        // setup go.
        EXPECT_NE(Sent(4, "setup"), "");
        OnLoop([&] {
            EXPECT_EQ(signaling->CallShared().hookDeviceState, HOOK_DEVICE_READY);
            EXPECT_TRUE(deviceLog.Has("audio SendHookKey headset-2 147"));
            // This timer is what ends a call whose hook device is refused. It must not be left
            // running once the device is acquired, or it could end a good call.
            EXPECT_FALSE(Call(4)->CallTimerRunning(CALL_TIMER_HOOK_DEVICE));
            Call(4)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Devices, ADeniedHookDeviceEndsTheCallAfter20Seconds) {
    audioIo.chosen[HW] = "headset-2";
    Play([&] {
        Register();
        OutgoingCall();
        CompleteSessions();
        const ITimer* hookTimer = nullptr;
        std::string conf;
        OnLoop([&] {
            hookTimer = Call(4)->TimerId(CALL_TIMER_HOOK_DEVICE);
            // Copied as text because the call no longer exists when the monitor lines are
            // compared.
            conf = Call(4)->ConferenceIdText();
            audioIo.HookAnswer("headset-2", HOOK_MSG_DENIED);
            EXPECT_EQ(signaling->CallShared().hookDeviceState, HOOK_DEVICE_DENIED);
            // the device started for the call stops and is forgotten
            EXPECT_TRUE(deviceLog.Has("audio StopDevice headset-2"));
            EXPECT_EQ(Call(4)->AudioDevice(), nullptr);
            // The delay is read from the test clock's record for this timer. One entry of 20000
            // milliseconds means it was started once, with 20 seconds.
            EXPECT_EQ(clock->Delays(hookTimer), std::vector<unsigned>{20000});
        });
        EXPECT_EQ(Sent(4, "setup", 300), "") << "no setup with a refused hook device";
        // No ClearCall in this test: the call must end by itself through the timer.
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        EXPECT_EQ(std::count(monitorLines.begin(), monitorLines.end(),
                             "recv hook_device_denied Access denied to hook device " + conf),
                  1);
    });
}

TEST_F(Devices, AnIncomingCallWaitsForItsHookDeviceAndEndsWhenItIsMissing) {
    audioIo.chosen[HW] = "headset-2";
    Play([&] {
        Register();
        // RingingCall can't be used here, since it expects the alert that this test wants held
        // back.
        int id = Offer();
        ASSERT_TRUE(Await([&] { return Call(id) != nullptr; }));
        CompleteSessions();
        EXPECT_EQ(Sent(id, "alert", 300), "") << "the alert waits for the hook device";
        OnLoop([&] {
            EXPECT_TRUE(deviceLog.Has("audio AcquireHookDevice headset-2"));
            audioIo.HookAnswer("headset-2", HOOK_MSG_NOT_FOUND);
            EXPECT_EQ(signaling->CallShared().hookDeviceState, HOOK_DEVICE_NOT_FOUND);
            // A missing device gets the same 20 seconds as a denied one.
            EXPECT_EQ(clock->Delays(Call(id)->TimerId(CALL_TIMER_HOOK_DEVICE)), std::vector<unsigned>{20000});
        });
        // the hook-device timer clears the call
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Devices, AnAnswerWaitingForItsHookDeviceBecomesAReleaseWhenDenied) {
    Play([&] {
        Register();
        // No device is chosen before the offer, so the call rings on headset-1, the manager's
        // device without a choice. It needs no acquire step, and the alert isn't held.
        int id = RingingCall();
        ASSERT_NE(id, 0);
        std::string conf;
        OnLoop([&] {
            conf = Call(id)->ConferenceIdText();
            // the user answers on the headset that must be acquired first
            audioIo.chosen[HW] = "headset-2";
            // The choice was changed in the manager only, without a selection or list change. The
            // acquire request for headset-2 shows that answering asks the manager again.
            Call(id)->ConnectCall(&audioIo, nullptr);
            EXPECT_TRUE(deviceLog.Has("audio AcquireHookDevice headset-2"));
        });
        EXPECT_EQ(Sent(id, "conn", 300), "") << "the answer waits for the hook device";
        // The user has already answered, so the denial must turn the pending "conn" into a
        // release. The test itself never clears the call.
        OnLoop([&] { audioIo.HookAnswer("headset-2", HOOK_MSG_DENIED); });
        EXPECT_EQ(Sent(id, "rel"), R"({"type":"rel"})");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        EXPECT_TRUE(user.Has("ReportCallEnded " + conf + " 2"));
    });
}

TEST_F(Devices, AnAnswerWaitingForItsHookDeviceGoesWhenAcquired) {
    Play([&] {
        Register();
        int id = RingingCall();
        ASSERT_NE(id, 0);
        OnLoop([&] {
            audioIo.chosen[HW] = "headset-2";
            // Added before ConnectCall, so the count below covers a "conn" sent too early as well
            // as one sent twice.
            Call(id)->AddMonitor(new DeviceRecordingMonitor(&monitorLines)); // the call deletes it
            Call(id)->ConnectCall(&audioIo, nullptr);
        });
        EXPECT_EQ(Sent(id, "conn", 300), "");
        OnLoop([&] {
            audioIo.HookAnswer("headset-2", HOOK_MSG_ACQUIRED);
            // Checked in the same block as the answer: the "conn" is handed out during HookAnswer,
            // and only afterwards is it awaited at the PBX.
            EXPECT_EQ(std::count(monitorLines.begin(), monitorLines.end(), "xmit conn"), 1) << "one conn";
        });
        EXPECT_NE(Sent(id, "conn"), "");
        OnLoop([&] {
            EXPECT_EQ(StateNow(id), 0x85);
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

TEST_F(Devices, HookDeviceMessagesNeedARegistrationAndAKnownText) {
    Play([&] {
        OnLoop([&] {
            // Sent before Register, a text that otherwise counts must leave the state at
            // HOOK_DEVICE_NONE.
            signaling->HookDeviceMsg("headset-2", HOOK_MSG_DENIED);
            EXPECT_EQ(signaling->CallShared().hookDeviceState, HOOK_DEVICE_NONE);
        });
        Register();
        OnLoop([&] {
            signaling->HookDeviceMsg("headset-2", "HookDeviceSomethingElse");
            EXPECT_EQ(signaling->CallShared().hookDeviceState, HOOK_DEVICE_NONE);
            // There is no call in this test, so a known text changes the shared state even when no
            // call waits for it.
            signaling->HookDeviceMsg("headset-2", HOOK_MSG_ACQUIRED);
            EXPECT_EQ(signaling->CallShared().hookDeviceState, HOOK_DEVICE_READY);
        });
    });
}

TEST_F(Devices, AudioRouteChangesReachTheManagerForTheHardwareId) {
    Play([&] {
        OnLoop([&] {
            signaling->AudioRouteChanged("speaker");
            EXPECT_FALSE(deviceLog.Has("audio ChangeDevice hw-0001 speaker")) << "no registration";
        });
        Register();
        OnLoop([&] {
            // The null route comes first, so the check on the last line sees the result of the
            // second call alone.
            signaling->AudioRouteChanged(nullptr);
            signaling->AudioRouteChanged("speaker");
            EXPECT_EQ(deviceLog.lines.back(), "audio ChangeDevice hw-0001 speaker");
        });
        // the active call tells its monitors
        int id = AnsweredCall();
        OnLoop([&] {
            // The route change is told to the monitors of the active call, so the call must be
            // that one for the check below to mean anything.
            ASSERT_EQ(Registration()->ActiveCall(), Call(id));
            Call(id)->AddMonitor(new DeviceRecordingMonitor(&monitorLines)); // the call deletes it
            signaling->AudioRouteChanged("headset-1");
            // The monitor was added after the "conn", so the whole vector can be compared: the
            // route change must be the only message.
            EXPECT_EQ(monitorLines, std::vector<std::string>{"xmit facility_audio_route_changed"});
            Call(id)->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

} // namespace devices_test
