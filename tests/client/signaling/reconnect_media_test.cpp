// Reconnection end to end: two softphones of this process, each with its own signaling object,
// registered at the test PBX, in a call through its relay over the least media on loopback. A
// receive switch of the media stops one side's incoming RTP; the two rebuild the call with a
// replacement that keeps its conference id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/audio/silent_audio.h"
#include "client/media/media_session.h"
#include "client/signaling/signaling_call.h"
#include "tests/client/signaling/signaling_testbed.h"
#include "tests/support/bytes_text.h"
#include "tests/support/media_netns.h"

namespace {

// A session of the least media whose received RTP reaches its user only while receiving is on.
class SwitchedMedia : public IMedia, public UMedia {
public:
    // Passes itself to the inner provider as the user, so the real session's callbacks arrive here
    // first. Members initialize in declaration order, so user and live are set before CreateMedia
    // runs and a callback during creation would already find its target.
    SwitchedMedia(IMediaProvider& inner, IIoMux* mux, UMedia* user, IInstanceLog* log, int type,
                  std::vector<SwitchedMedia*>* live)
        : user(user), live(live), media(inner.CreateMedia(mux, this, log, type)) {
        live->push_back(this);
    }
    // Leaves the provider's list before the inner session is destroyed, so StopReceiving never
    // reaches a dead session. The list belongs to the provider, which therefore has to outlive its
    // sessions.
    ~SwitchedMedia() override { std::erase(*live, this); }

    // Calls going down pass straight through whatever the switch says. A side that has stopped
    // hearing still sends, so the other side's incoming audio goes on and only one direction falls
    // silent.
    void Initialize(const MediaInitParameters& p) override { media->Initialize(p); }
    void Connect(std::unique_ptr<MediaConfig> remote, bool controlled, int remoteRole, int localRole) override {
        media->Connect(std::move(remote), controlled, remoteRole, localRole);
    }
    void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, bool marker) override {
        media->RtpSend(payload, length, timestamp, value, marker);
    }
    void RtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t advance, bool marker) override {
        media->RtpForward(payload, length, timestamp, advance, marker);
    }
    void RtcpSend(const uint8_t* packet, size_t length) override { media->RtcpSend(packet, length); }
    void SendDtmf(char digit, uint8_t payloadType) override { media->SendDtmf(digit, payloadType); }
    void Recording(bool on) override { media->Recording(on); }
    void SendFir() override { media->SendFir(); }
    void RewriteIceCredentials(const char* user_, const char* password) override {
        media->RewriteIceCredentials(user_, password);
    }
    void ResetSrtpSessions() override { media->ResetSrtpSessions(); }
    void ReleaseEndpoints() override { media->ReleaseEndpoints(); }
    void Close() override { media->Close(); }

    // Callbacks replace the inner session's pointer with this one, because the wrapper is the only
    // session that CreateMedia handed to the user.
    void MediaInitializeComplete(IMedia*, const MediaConfig& local) override {
        user->MediaInitializeComplete(this, local);
    }
    void MediaConnectResult(IMedia*, const char* error) override { user->MediaConnectResult(this, error); }
    void MediaRtpRecvResult(IMedia*, const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lost,
                            bool marker) override {
        // A dropped packet is simply not reported. The inner session stays connected and no error
        // is raised, so the user can notice the silence only by missing packets.
        if (receiving) user->MediaRtpRecvResult(this, payload, length, timestamp, lost, marker);
    }
    // The user deletes this session here.
    void MediaCloseComplete(IMedia*) override { user->MediaCloseComplete(this); }
    void MediaEventReceived(IMedia*, int kind, std::unique_ptr<MediaEventRecord> record) override {
        user->MediaEventReceived(this, kind, std::move(record));
    }
    void MediaRtpRecv(IMedia*, const char* address, uint16_t port, uint32_t ssrc, uint8_t pt) override {
        // The report of an RTP source is held back by the same switch, otherwise the user would
        // still learn that media arrives.
        if (receiving) user->MediaRtpRecv(this, address, port, ssrc, pt);
    }
    void MediaRtpDtmfNearStart(char digit) override { user->MediaRtpDtmfNearStart(digit); }
    void MediaRtpDtmfNear(char digit) override { user->MediaRtpDtmfNear(digit); }
    uint32_t AvailableAudioCoder(int index) override { return user->AvailableAudioCoder(index); }
    int AvailableAudioCoders() override { return user->AvailableAudioCoders(); }
    uint32_t AvailableVideoCoder(int index) override { return user->AvailableVideoCoder(index); }
    int AvailableVideoCoders() override { return user->AvailableVideoCoders(); }
    uint32_t AvailableAppSharingCoder(int index) override { return user->AvailableAppSharingCoder(index); }
    int AvailableAppSharingCoders() override { return user->AvailableAppSharingCoders(); }
    void RecordingStopped(const char* reason) override { user->RecordingStopped(reason); }
    void RecordingStarted() override { user->RecordingStarted(); }

    // On from the start, so a session made for a replacement call hears normally even after the
    // earlier ones were silenced.
    bool receiving = true;

private:
    UMedia* user;
    std::vector<SwitchedMedia*>* live;
    // The real session, owned here and destroyed together with the wrapper.
    std::unique_ptr<IMedia> media;
};

// Hands out wrapped sessions and can silence them. Each phone has a provider of its own, so a test
// can cut the incoming audio of one side alone.
class SwitchedMediaProvider : public IMediaProvider {
public:
    IMedia* CreateMedia(IIoMux* mux, UMedia* user, IInstanceLog* log, int type) override {
        return new SwitchedMedia(inner, mux, user, log, type, &live); // owned by the user
    }
    // The sessions that exist now hear nothing more; later ones do.
    void StopReceiving() {
        for (SwitchedMedia* m : live) m->receiving = false;
    }

private:
    MediaProvider inner;
    // Pointers without ownership; the sessions add and remove themselves in their constructor and
    // destructor.
    std::vector<SwitchedMedia*> live;
};

// Softphone A is the testbed's signaling object (connection 1 of the PBX, hw-0001, SIP "sip-a");
// softphone B a second one (connection 2, hw-0002, SIP "sip-b").
class TwoPhones : public SignalingTestbed {
protected:
    // Holds back the testbed's own start, because SetUp must first put the silent audio and the
    // switchable provider into devices and then calls StartService itself.
    bool StartsAtOnce() override { return false; }
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        SignalingTestbed::SetUp();
        audioA = std::make_unique<SilentAudioIo>(mux.get());
        audioB = std::make_unique<SilentAudioIo>(mux.get());
        devices.audio = audioA.get();
        devices.mediaProvider = &mediaA;
        StartService(nullptr);
        // The second service shares the testbed's mux, sockets and crypto provider objects but has
        // its own parameters, audio and media provider, so nothing done to mediaB touches phone A.
        SignalingDevices devicesB;
        devicesB.audio = audioB.get();
        devicesB.mediaProvider = &mediaB;
        AppServiceStartArgs args;
        args.logFlags = LOG_APP | SIGNALING_LOG_MESSAGES;
        serviceB = std::make_unique<SignalingService>(mux.get(), ud.get(), nullptr, tcp.get(), nullptr, provider.get(),
                                                      &parametersB, devicesB, &args);
        AppStartInfo info;
        info.appName = "signaling";
        info.appDomain = "";
        info.appPassword = SERVICE_PASSWORD;
        info.webserver = nullptr;
        info.webserverPath = "/signaling";
        serviceB->AppStart(info);
        signalingB = serviceB->GetSignaling();
        ASSERT_NE(signalingB, nullptr);
        signalingB->SetSignalingUser(&userB);
    }
    void TearDown() override {
        // Phone B goes first, since it was given raw pointers to objects of the testbed that the
        // base TearDown may release. Its audio is released only after it.
        serviceB.reset();
        SignalingTestbed::TearDown();
        audioA.reset();
        audioB.reset();
        // The count is static and so covers the calls of both phones; a broken call or a
        // replacement left behind on either side fails here.
        EXPECT_EQ(SignalingCall::Alive(), 0u);
    }

    SignalingRegistration* RegB() { return signalingB->GetRegistration(); }
    // Null both without a registration and without such a call, so Await conditions can poll for a
    // call that does not exist yet or has already gone.
    SignalingCall* CallA(int id) { return Registration() ? Registration()->FindCall(id) : nullptr; }
    SignalingCall* CallB(int id) { return RegB() ? RegB()->FindCall(id) : nullptr; }

    // Both registered; A calls B, B answers, RTP flows both ways. The conference id.
    std::string Connect() {
        // The checks in this function are EXPECT because ASSERT needs a function returning void.
        // After a failure the steps therefore go on.
        std::string conf;
        EXPECT_TRUE(pbx.Start(PASSWORD, false, {"--media-address", MediaNetNs::ADDRESS}));
        EXPECT_TRUE(pbx.Command(R"({"cmd": "registration", "result": {"prefixIntl": "000", "maxIntern": 4}})"));
        OnLoop([&] {
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "phone-1", "sip-a", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
        // A has to be registered before B starts, which makes A connection 1 and B connection 2.
        // The Route and CallMessage checks rely on these numbers.
        EXPECT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        OnLoop([&] {
            signalingB->SetClient(pbx.Uri().c_str(), nullptr, "phone-2", "sip-b", "usr-2", PASSWORD, "example.test",
                                  nullptr, 0, false);
            signalingB->SetRegistration("hw-0002", "phone-2", 0);
        });
        EXPECT_TRUE(Await([&] { return RegB() && RegB()->Registered(); }));
        // Set before the call is made. The handler uses CallA(4) without a null check, relying on
        // A's first call having id 4.
        user.onRequestStartCall = [&](const char*) { CallA(4)->StartCall(nullptr, nullptr, nullptr); };
        OnLoop([&] {
            auto* call = new SignalingCall(Registration(), 0, 0, nullptr, "sip-b", nullptr, true);
            call->StartCall(audioA.get(), nullptr, nullptr);
            conf = call->ConferenceIdText();
        });
        EXPECT_EQ(pbx.Route(1, 4), "reg 2 65536");
        EXPECT_TRUE(Await([&] { return CallB(65536) && CallB(65536)->State() == 0x84; }));
        OnLoop([&] { CallB(65536)->ConnectCall(audioB.get(), nullptr); });
        // Packets must have arrived on both sides before a test stops them; otherwise a later
        // silence could come from a call that never had audio.
        EXPECT_TRUE(Await([&] {
            return CallA(4) && CallA(4)->Media()->MediaConnected() && CallA(4)->Media()->AudioPackets() > 0 &&
                   CallB(65536) && CallB(65536)->Media()->MediaConnected() && CallB(65536)->Media()->AudioPackets() > 0;
        }));
        OnLoop([&] {
            // A has learned B's reconnect id as its remote call id. The replacement's setup later
            // names this id so that B can find the broken call.
            EXPECT_EQ(CallA(4)->RemoteCallId(), CallB(65536)->ReconnectId());
            EXPECT_EQ(CallB(65536)->ConferenceIdText(), conf);
        });
        return conf;
    }

    // Both sides carry the call again on the replacements (A's call 5, B's 65537) under the old
    // conference id, with RTP flowing, and the broken calls are gone.
    void AwaitTakeover(const std::string& conf) {
        // A replacement begins with a conference id of its own and gets the old one at the
        // takeover. Comparing with conf thus waits for the takeover, not just for calls 5 and
        // 65537 to appear.
        ASSERT_TRUE(Await([&] {
            return !CallA(4) && CallA(5) && CallA(5)->ConferenceIdText() == conf && !CallB(65536) && CallB(65537) &&
                   CallB(65537)->ConferenceIdText() == conf;
        }));
        // Uses the new calls without null checks, which the wait above has made possible.
        ASSERT_TRUE(Await([&] {
            return CallA(5)->Media()->MediaConnected() && CallA(5)->Media()->AudioPackets() > 0 &&
                   CallB(65537)->Media()->AudioPackets() > 0;
        }));
        OnLoop([&] {
            EXPECT_EQ(CallA(5)->State(), CALL_STATE_CONNECTED);
            EXPECT_EQ(CallB(65537)->State(), CALL_STATE_INCOMING | CALL_STATE_CONNECTED);
            EXPECT_EQ(Registration()->NumberOfCalls(), 1u);
            EXPECT_EQ(RegB()->NumberOfCalls(), 1u);
            EXPECT_EQ(Registration()->ActiveCall(), CallA(5));
            // The text stops after "reconnect " because the replacement's own conference id
            // follows there, which the test does not know.
            EXPECT_EQ(user.With("ReportCallEnded " + conf + " 2 reconnect ").size(), 1u);
            EXPECT_EQ(userB.With("ReportCallEnded " + conf + " 2 reconnect ").size(), 1u);
            EXPECT_EQ(userB.With("ReportNewIncomingCall").size(), 1u) << "the replacement is no new call";
        });
    }

    void Hangup() {
        // Only A hangs up. Waiting for the process-wide count to reach 0 also proves that the
        // release went through the PBX and ended B's call.
        OnLoop([&] { CallA(5)->ClearCall(0); });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    }

    std::unique_ptr<SilentAudioIo> audioA, audioB;
    MediaNetNs ns; // the calls' media on a test link, entered before the set-up makes any socket
    SwitchedMediaProvider mediaA, mediaB;
    MediaParameters parametersB;
    std::unique_ptr<SignalingService> serviceB;
    Signaling* signalingB = nullptr;
    RecordingUser userB;
};

TEST_F(TwoPhones, TheCallerHearingNothingRebuildsTheCallUnderItsConferenceId) {
    Play([&] {
        const std::string conf = Connect();
        size_t mark = 0;
        const ITimer *watchdog = nullptr, *tone = nullptr;
        int32_t reconnectIdB = 0;
        // All of this is taken in one step on the loop while the old calls still exist. Call 4 is
        // gone by the takeover, so the timer pointers serve only for comparison with the clock's
        // records.
        OnLoop([&] {
            mediaA.StopReceiving();
            mark = clock->Starts().size();
            watchdog = CallA(4)->TimerId(CALL_TIMER_RTP_WATCHDOG);
            tone = CallA(4)->TimerId(CALL_TIMER_MEDIA_LOST_TONE);
            reconnectIdB = CallB(65536)->ReconnectId();
        });
        // the replacement's setup names B's hardware id and call; B answers it at once
        std::string setup = pbx.CallMessage(1, 5, "setup");
        EXPECT_TRUE(kolt_test::Contains(setup, R"({"type":"reconnect_setup","hw":"hw-0002","id":)" +
                                                   std::to_string(reconnectIdB) + "}"))
            << setup;
        EXPECT_EQ(pbx.Route(1, 5), "reg 2 65537");
        std::string conn = pbx.CallMessage(2, 65537, "conn");
        EXPECT_TRUE(kolt_test::Contains(conn, R"({"type":"reconnect_info")")) << conn;
        OnLoop([&] {
            // two checks without packets came before the media-lost tone and the replacement
            size_t checks = 0, toneAt = std::string::npos;
            std::vector<std::pair<const ITimer*, unsigned>> starts = clock->Starts();
            // Counts watchdog starts up to the first tone start. For watchdog, watchdog, tone
            // after mark, checks is 2 and toneAt is mark + 2; later watchdog starts no longer
            // count.
            for (size_t i = mark; i < starts.size() && toneAt == std::string::npos; ++i) {
                if (starts[i].first == watchdog) checks++;
                if (starts[i].first == tone) toneAt = i;
            }
            EXPECT_NE(toneAt, std::string::npos);
            EXPECT_GE(checks, 2u);
            EXPECT_TRUE(user.Has("SendEvent 5000f RECONNECT: No RTP Audio received RTP"));
        });
        AwaitTakeover(conf);
        Hangup();
    });
}

// Here the side without audio is the one that was called. It does not call again itself but
// reports cause 41, and the caller, whose own audio still flows, makes the replacement.
TEST_F(TwoPhones, TheCalleeHearingNothingSendsOneProgressAndTheCallerRebuilds) {
    Play([&] {
        const std::string conf = Connect();
        OnLoop([&] { mediaB.StopReceiving(); });
        EXPECT_EQ(pbx.CallMessage(2, 65536, "progress"), R"({"type":"progress","cau":{"num":41}})");
        // the caller starts its replacement on the relayed "progress"
        std::string setup = pbx.CallMessage(1, 5, "setup");
        EXPECT_TRUE(kolt_test::Contains(setup, R"({"type":"reconnect_setup","hw":"hw-0002")")) << setup;
        AwaitTakeover(conf);
        // A's own watchdog never missed packets, so the event of the first test must be absent;
        // this shows that the relayed progress started the rebuild.
        OnLoop([&] { EXPECT_FALSE(user.Has("SendEvent 5000f RECONNECT: No RTP Audio received RTP")); });
        Hangup();
        // Asked after the hangup, so it covers the whole life of call 65536. The first progress
        // was already read above, and an empty result means no other one followed.
        EXPECT_EQ(pbx.CallMessage(2, 65536, "progress", 300), "") << "one progress only";
    });
}

} // namespace
