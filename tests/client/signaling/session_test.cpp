// The "/signaling" sessions of the web user interface behind the real webserver, with a Python
// stand-in of the interface: the PBX connection and registration set through them, their answers
// with "sync", the updates by kind, the device tests, the window title and the ICE-gathering test.
#include "tests/client/signaling/session_testbed.h"

#include <cstring>
#include <set>

#include "tests/client/signaling/fake_devices.h"

namespace {

class Sessions : public SessionTestbed {
protected:
    void SetUp() override {
        SessionTestbed::SetUp();
        devices.audio = &audio;
        devices.ringer = &ringer;
        devices.video = &video;
        devices.mediaProvider = &media;
    }

    DeviceLog deviceLog;
    FakeAudioIo audio{&deviceLog};
    FakeRingerIo ringer{&deviceLog};
    FakeVideoIo video{&deviceLog};
    FakeMediaProvider media;
};

TEST_F(Sessions, ConnectionAndRegistrationThroughTheInterface) {
    Play([&] {
        Serve();
        ASSERT_TRUE(pbx.Start(PASSWORD));
        auto ui = Ui();
        ASSERT_TRUE(Await([&] { return user.Has("UserSession open"); }));
        ui->Write(R"({"mt":"ConnInfoNotAvailable","src":"c"})"
                  "\n");
        EXPECT_EQ(Received(*ui, "ConnInfoNotAvailableResult"),
                  R"({"mt":"ConnInfoNotAvailableResult","src":"c","credentials":true})");
        std::string setClient = R"({"mt":"SetClient","src":"cl","url":")" + pbx.Uri() +
                                R"(","phys":"phone-1","sip":"sip-app","usr":"usr-1","pwd":")" + PASSWORD +
                                R"(","domain":"example.test","timeout":0})";
        ui->Write(setClient + "\n");
        EXPECT_EQ(Received(*ui, "SetClientResult"), R"({"mt":"SetClientResult","src":"cl"})");
        // the client filter made by that request answers with its src
        EXPECT_EQ(Received(*ui, "ClientUp"), R"({"src":"cl","mt":"ClientUp"})");
        EXPECT_EQ(pbx.Event("LOGIN "), "LOGIN 1 ok");
        ui->Write(R"({"mt":"SetRegistration","src":"r","hw":"hw-0001","phys":"phone-1"})"
                  "\n");
        EXPECT_EQ(Received(*ui, "SetRegistrationResult"), R"({"mt":"SetRegistrationResult","src":"r"})");
        EXPECT_EQ(Received(*ui, "RegistrationUp"), R"({"src":"r","mt":"RegistrationUp"})");
        EXPECT_EQ(pbx.Event("REGISTER "), "REGISTER 1 ok example.test@phone-1");
        // another hardware id while registered: refused
        ui->Write(R"({"mt":"SetRegistration","src":"r2","hw":"hw-0002"})"
                  "\n");
        EXPECT_EQ(Received(*ui, "SetRegistrationResult"),
                  R"({"mt":"SetRegistrationResult","src":"r2","sync":{"mt":"RegistrationBusy"}})");
        // the registered hardware id: updated, answered with its state
        ui->Write(R"({"mt":"SetRegistration","src":"r","hw":"hw-0001"})"
                  "\n");
        EXPECT_EQ(Received(*ui, "SetRegistrationResult"),
                  R"({"mt":"SetRegistrationResult","src":"r","sync":{"mt":"RegistrationUp"}})");
        ui->Write(R"({"mt":"ConnInfoNotAvailable","src":"c2"})"
                  "\n");
        EXPECT_EQ(Received(*ui, "ConnInfoNotAvailableResult"),
                  R"({"mt":"ConnInfoNotAvailableResult","src":"c2","credentials":true,"sync":{"mt":"ClientUp"}})");
        // kind 1 goes to the registration filters (src "r" and "r2"), not to the client filter
        ASSERT_TRUE(pbx.Command(R"({"cmd": "pbxdata", "value": 12})"));
        std::set<std::string> attached{Received(*ui, "PhoneAppAttached"), Received(*ui, "PhoneAppAttached")};
        EXPECT_EQ(attached, (std::set<std::string>{R"({"src":"r","mt":"PhoneAppAttached"})",
                                                   R"({"src":"r2","mt":"PhoneAppAttached"})"}));
        ui->Write(R"({"mt":"WindowTitle","title":"Phone - ui-user"})"
                  "\n");
        ui->Write(R"({"mt":"NoSuchMessage","src":"x"})"
                  "\n");
        // the PBX drops the connection: the interface hears ClientDown, with the connection lost as its
        // reason, and RegistrationDown
        ASSERT_TRUE(pbx.Command(R"({"cmd": "drop"})"));
        EXPECT_EQ(Received(*ui, "ClientDown"), R"({"src":"cl","mt":"ClientDown","info":{"reason":"lost"}})");
        EXPECT_NE(Received(*ui, "RegistrationDown"), "");
        EXPECT_TRUE(Await([&] { return user.Has("WindowTitle Phone - ui-user"); }));
        ui->Write("\n");
        EXPECT_EQ(ui->WaitFor("CLOSED"), "CLOSED");
        EXPECT_TRUE(Await([&] { return user.Has("UserSession closed") && signaling->SessionCount() == 0; }));
    });
}

TEST_F(Sessions, DeviceTestsEndWithTheLastSession) {
    Play([&] {
        Serve();
        OnLoop([&] {
            // start-up registered the signaling object with every device manager and asked for devices
            for (const char* line :
                 {"video AddSelectUser", "video QueryDevices", "ringer AddSelectUser", "ringer QueryDevices",
                  "audio AddSelectUser", "audio AddHookUser", "audio QueryDevices"})
                EXPECT_TRUE(deviceLog.Has(line)) << line;
            deviceLog.lines.clear();
        });
        auto one = Ui();
        auto two = Ui();
        one->Write(R"({"mt":"TestAudioDevice","id":"headset-1"})"
                   "\n");
        // two connections: the second request waits for the first one's effect, so the order is known
        ASSERT_TRUE(Await([&] { return deviceLog.lines.size() >= 3; }));
        two->Write(R"({"mt":"TestVideoDevice","id":"camera-1"})"
                   "\n");
        ASSERT_TRUE(Await([&] { return deviceLog.lines.size() >= 4; }));
        OnLoop([&] {
            std::vector<std::string> expected{"audio StartDevice headset-1 2", "audio TestMode on",
                                              "audio PlayTone 48 1 941+1477",
                                              "video StartVideoDevice camera-1 1280x720 1"};
            EXPECT_EQ(deviceLog.lines, expected);
            EXPECT_STREQ(signaling->AudioTestDevice(), "headset-1");
            deviceLog.lines.clear();
        });
        // without an id: the running audio test stops and nothing starts
        one->Write(R"({"mt":"TestAudioDevice"})"
                   "\n");
        ASSERT_TRUE(Await([&] { return deviceLog.lines.size() >= 3; }));
        OnLoop([&] {
            std::vector<std::string> expected{"audio StopDevice headset-1", "audio TestMode off", "audio StopTone"};
            EXPECT_EQ(deviceLog.lines, expected);
            EXPECT_EQ(signaling->AudioTestDevice(), nullptr);
            deviceLog.lines.clear();
        });
        // no registration: the ringer test does nothing
        one->Write(R"({"mt":"TestRingerDevice","id":"ringer-1"})"
                   "\n");
        one->Write(R"({"mt":"TestAudioDevice","id":"headset-2"})"
                   "\n");
        ASSERT_TRUE(Await([&] { return signaling->AudioTestDevice() != nullptr; }));
        OnLoop([&] {
            EXPECT_EQ(signaling->RingerTestDevice(), nullptr);
            // a registration (without a PBX connection) gives the ringtone of its hardware id
            signaling->SetRegistration("hw-0009", nullptr, 0);
            EXPECT_TRUE(user.Has("Ringtone bells"));
        });
        two->Write(R"({"mt":"TestRingerDevice","id":"ringer-1"})"
                   "\n");
        ASSERT_TRUE(Await([&] { return signaling->RingerTestDevice() != nullptr; }));
        OnLoop([&] { EXPECT_TRUE(deviceLog.Has("ringer StartRinging ringer-1 0 bells")); });
        one->Write("\n");
        EXPECT_EQ(one->WaitFor("CLOSED"), "CLOSED");
        ASSERT_TRUE(Await([&] { return signaling->SessionCount() == 1; }));
        OnLoop([&] {
            EXPECT_STREQ(signaling->AudioTestDevice(), "headset-2") << "another session is still open";
            EXPECT_STREQ(signaling->VideoTestDevice(), "camera-1");
            EXPECT_STREQ(signaling->RingerTestDevice(), "ringer-1");
            deviceLog.lines.clear();
        });
        two->Write("\n");
        EXPECT_EQ(two->WaitFor("CLOSED"), "CLOSED");
        ASSERT_TRUE(Await([&] { return signaling->SessionCount() == 0; }));
        OnLoop([&] {
            EXPECT_EQ(signaling->AudioTestDevice(), nullptr);
            EXPECT_EQ(signaling->VideoTestDevice(), nullptr);
            EXPECT_TRUE(deviceLog.Has("audio StopDevice headset-2"));
            EXPECT_TRUE(deviceLog.Has("video StopDevice camera-1"));
            EXPECT_TRUE(deviceLog.Has("ringer StopRinging ringer-1"));
            EXPECT_EQ(signaling->RingerTestDevice(), nullptr);
        });
    });
}

TEST_F(Sessions, IceGatheringTest) {
    Play([&] {
        Serve();
        OnLoop([&] {
            parameters.stun = "stun.example.test";
            parameters.turnOnly = true;
        });
        auto ui = Ui();
        ui->Write(R"({"mt":"TestIceGathering","src":"t"})"
                  "\n");
        ui->Write(R"({"mt":"TestIceGathering","src":"t"})"
                  "\n");
        ui->Write(R"({"mt":"WindowTitle","title":"after"})"
                  "\n");
        ASSERT_TRUE(Await([&] { return user.Has("WindowTitle after"); }));
        OnLoop([&] {
            ASSERT_EQ(media.live.size(), 1u) << "a second test while one runs is ignored";
            const MediaInitParameters& p = media.live[0]->parameters;
            EXPECT_TRUE(p.iceGatheringOnly);
            EXPECT_EQ(p.portMin, 50100);
            EXPECT_EQ(p.portMax, 50199);
            EXPECT_EQ(p.stun, "stun.example.test");
            EXPECT_TRUE(p.turnOnly);
            MediaConfig config;
            config.ice.emplace();
            config.ice->userFragment = "ufrag";
            config.ice->password = "icepwd";
            IceCandidate host;
            host.address = "127.0.0.1";
            host.rtpPort = 50100;
            host.rtcpPort = 50101;
            host.rtpPriority = 2130706431;
            host.rtcpPriority = 2130706430;
            host.foundation = "1";
            IceCandidate relay = host;
            relay.type = ICE_CANDIDATE_RELAY;
            relay.relatedAddress = "127.0.0.1";
            relay.relatedRtpPort = 50100;
            config.ice->candidates = {host, relay};
            media.live[0]->Complete(config);
        });
        EXPECT_EQ(
            Received(*ui, "TestIceGatheringResult"),
            R"({"mt":"TestIceGatheringResult","candidate":[{"addr":"127.0.0.1","r_addr":"","rtp":50100,"rtcp":50101,"r_rtp":0,"r_rtcp":0,"rtp_prio":2130706431,"rtcp_prio":2130706430,"type":"HOST","foundation":"1"},{"addr":"127.0.0.1","r_addr":"127.0.0.1","rtp":50100,"rtcp":50101,"r_rtp":50100,"r_rtcp":0,"rtp_prio":2130706431,"rtcp_prio":2130706430,"type":"RELAY","foundation":"1"}]})");
        ASSERT_TRUE(Await([&] { return media.live.empty(); })) << "the media session is closed after its answer";
        // a session that closes while its test runs lives until the media session has closed
        ui->Write(R"({"mt":"TestIceGathering"})"
                  "\n");
        ASSERT_TRUE(Await([&] { return media.live.size() == 1; }));
        OnLoop([&] { media.live[0]->closeAtOnce = false; });
        ui->Write("\n");
        EXPECT_EQ(ui->WaitFor("CLOSED"), "CLOSED");
        ASSERT_TRUE(Await([&] { return media.live.size() == 1 && media.live[0]->closeAsked; }));
        OnLoop([&] {
            EXPECT_EQ(signaling->SessionCount(), 0u);
            EXPECT_FALSE(signaling->Sessions().empty()) << "kept for its media session";
            media.live[0]->FinishClose();
        });
        ASSERT_TRUE(Await([&] { return media.live.empty() && signaling->Sessions().empty(); }));
    });
}

TEST_F(Sessions, AudioDeviceDelaysAndOpeningsReachEverySession) {
    Play([&] {
        Serve();
        // no session: nothing to send to
        OnLoop([&] { signaling->AudioDeviceDelayed("mic-1", "speaker-1"); });
        auto one = Ui();
        auto two = Ui();
        ASSERT_TRUE(Await([&] { return signaling->SessionCount() == 2; }));
        OnLoop([&] {
            signaling->AudioDeviceDelayed("mic-1", "speaker-1");
            signaling->AudioDeviceOpened("mic-1", nullptr);
        });
        for (auto* ui : {one.get(), two.get()}) {
            std::string delayed = Received(*ui, "AudioDevice");
            EXPECT_EQ(delayed, R"({"mt":"AudioDeviceDelayed","deviceIn":"mic-1","deviceOut":"speaker-1"})");
            std::string opened = Received(*ui, "AudioDevice");
            EXPECT_EQ(opened, R"({"mt":"AudioDeviceOpened","deviceIn":"mic-1"})");
        }
    });
}

} // namespace
