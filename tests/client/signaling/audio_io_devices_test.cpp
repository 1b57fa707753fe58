// The signaling object over the real audio device manager and a scripted platform device: the
// hardware id's selections start and stop hook devices on the platform, hook keys of the platform
// reach the calls, and a removed device is reported through the manager.
#include <memory>

#include "client/audio/audio_io.h"
#include "client/signaling/signaling_hook_keys.h"
#include "tests/client/signaling/call_testbed.h"
#include "tests/support/scripted_audio_phone.h"

namespace {

constexpr const char* HW = "hw-0001";

class SignalingAudioIo : public CallTestbed {
protected:
    bool ServedLater() override { return true; }
    void SetUp() override {
        CallTestbed::SetUp();
        auto owned = std::make_unique<audio_test::ScriptedPhone>(mux.get(), 160);
        phone = owned.get();
        phone->devices = {{"headset-1", AUDIO_DEVICE_HEADSET, 19, "Headset"},
                          {"speaker", AUDIO_DEVICE_HANDSFREE, 3, "Speaker"}};
        audio = std::make_unique<AudioIo>(mux.get(), std::move(owned), nullptr, 160);
        audio->ReportDevices();
        devices.audio = audio.get();
        StartService(nullptr);
    }
    void TearDown() override {
        // the service leaves the manager before the manager goes
        service.reset();
        audio.reset();
        CallTestbed::TearDown();
    }
    // From the script: the registration without PBX connection.
    void Registered() {
        OnLoop([&] { signaling->SetRegistration(HW, "phone-1", 0); });
    }
    std::vector<std::string> CallsSince(size_t mark) const {
        return std::vector<std::string>(phone->calls.begin() + static_cast<std::ptrdiff_t>(mark), phone->calls.end());
    }

    audio_test::ScriptedPhone* phone = nullptr;
    std::unique_ptr<AudioIo> audio;
};

TEST_F(SignalingAudioIo, SelectionsStartAndStopHookDevicesOnThePlatform) {
    Play([&] {
        Registered();
        OnLoop([&] {
            size_t mark = phone->calls.size();
            audio->SelectDevice("other-app", "headset-1");
            EXPECT_TRUE(CallsSince(mark).empty());
            audio->SelectDevice(HW, "headset-1");
            EXPECT_STREQ(signaling->AudioDevice(), "headset-1");
            EXPECT_EQ(CallsSince(mark),
                      (std::vector<std::string>{"StartHookDevice headset-1", "SendHookKey headset-1 148"}));
            // the manager remembers it and does not ask for a start again
            EXPECT_STREQ(audio->GetDeviceIo(HW), "headset-1");
            mark = phone->calls.size();
            audio->SelectDevice(HW, "speaker");
            EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"StopHookDevice headset-1"}));
            EXPECT_STREQ(signaling->AudioDevice(), "speaker");
        });
    });
}

TEST_F(SignalingAudioIo, APlatformHookKeyAnswersTheAlertingCall) {
    Play([&] {
        Registered();
        OnLoop([&] {
            audio->SelectDevice(HW, "headset-1");
            auto* call = new SignalingCall(Registration(), 0, 0, "200", nullptr, nullptr, true);
            call->ChangeState(0x84);
            phone->Key("headset-1", HOOK_KEY_EHS_TALK);
            EXPECT_EQ(call->State(), 0x85);
        });
    });
}

TEST_F(SignalingAudioIo, UnpluggingTheSelectedHeadsetStopsIt) {
    Play([&] {
        Registered();
        OnLoop([&] {
            audio->SelectDevice(HW, "headset-1");
            audio->GetDeviceIo(HW);
            const size_t mark = phone->calls.size();
            phone->devices = {{"speaker", AUDIO_DEVICE_HANDSFREE, 3, "Speaker"}};
            phone->Changed();
            EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"StopHookDevice headset-1"}));
            EXPECT_EQ(audio->GetDeviceIo(HW), std::string("speaker"));
        });
    });
}

} // namespace
