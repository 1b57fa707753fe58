// A PBX call with video, through the test PBX: the call's media sessions are real (on a test link),
// its video channel is the video manager's; the PBX's answering peer takes the video and sends RTCP
// as a receiver that lost a picture does. Its full intra request reaches the call's video channel
// and the manager is asked for a key frame, the same request number again is not passed on, a
// picture loss indication is, a NACK reaches the channel. (What the key frame looks like on the
// wire is the media service tests' business: a call's pictures come from the web UI's stream.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/audio/silent_audio.h"
#include "client/media/media_session.h"
#include "client/signaling/signaling_call.h"
#include "client/video/video_endpoint.h"
#include "client/video/video_io.h"
#include "client/video/webcam_provider.h"
#include "tests/client/signaling/signaling_testbed.h"
#include "tests/support/fake_platform.h"
#include "tests/support/media_netns.h"
#include "tests/support/test_instance_log.h"
#include "tests/support/trace_keeper.h"

namespace {

// RTCP of the far end (sender and media SSRCs 0: the call's media have heard no RTP of the peer).
std::vector<uint8_t> FullIntraRequest(uint8_t number) {
    return {0x84, 206, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, number, 0, 0, 0};
}
std::vector<uint8_t> PictureLoss() {
    return {0x81, 206, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
}
std::vector<uint8_t> Nack() {
    return {0x81, 205, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
}

class VideoCallFeedback : public SignalingTestbed {
protected:
    bool StartsAtOnce() override { return false; }
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        Debug::GetInstance();
        TraceKeeper::Start();
        SignalingTestbed::SetUp();
        audio = std::make_unique<SilentAudioIo>(mux.get());
        // the loop runs on this thread once the test plays
        video = std::make_unique<VideoIo>(mux.get(), &platform, &log, false);
        video->QueryDevices(nullptr);
        webcam_event_added("cam", true, 0, "(nil)", "Camera");
        webcam_event_query_result("(nil)");
        devices.audio = audio.get();
        devices.video = video.get();
        devices.mediaProvider = &media;
        StartService(nullptr);
    }
    void TearDown() override {
        service.reset();
        video.reset();
        SignalingTestbed::TearDown();
        audio.reset();
        if (HasFailure()) TraceKeeper::Print();
        TraceKeeper::Stop();
    }

    // Lines of the trace that hold the text.
    static size_t Count(const std::string& text) { return TraceKeeper::With(text).size(); }

    MediaNetNs ns; // the call's media on a test link, entered before the set-up makes any socket
    std::unique_ptr<SilentAudioIo> audio;
    TestInstanceLog log{"video", LOG_VIDEO};
    RecordingPlatform platform;
    std::unique_ptr<VideoIo> video;
    VideoEndpointFactory endpoints;
    MediaProvider media{&endpoints};
};

TEST_F(VideoCallFeedback, KeyFrameRequestsOfThePbxPeerReachTheCallsVideoChannel) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, false, {"--media-address", MediaNetNs::ADDRESS}));
        ASSERT_TRUE(pbx.Command(R"({"cmd": "answer_video", "on": true})"));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        // the phone's action answers the request to start the call
        user.onRequestStartCall = [&](const char*) {
            Registration()->FindCall(4)->StartCall(nullptr, nullptr, nullptr);
        };
        OnLoop([&] {
            auto* call = new SignalingCall(Registration(), 0, 0, nullptr, "answer", nullptr, true);
            call->SetVideoAllowed(true);
            call->StartCall(audio.get(), video.get(), nullptr);
        });
        ASSERT_EQ(pbx.Route(1, 4), "answer");
        // the call's video channel opens once the video session connected
        ASSERT_TRUE(Await([&] { return Count("VideoIo(") > 0 && Count("::Add ") > 0; }));
        const std::string stats = pbx.VideoMedia(1, 4);
        ASSERT_NE(stats.find("\"coder\":\"VP8\""), std::string::npos) << stats;
        const size_t asked = Count("::FullIntraRequest webcams=");
        // a full intra request
        ASSERT_TRUE(pbx.SendRtcp(1, 4, FullIntraRequest(7)));
        ASSERT_TRUE(Await([&] { return Count("EventRecv (event=0)") == 1; }));
        EXPECT_EQ(Count("::FullIntraRequest webcams="), asked + 1) << "the manager asked for a key frame";
        // the same request number, then a NACK: once the NACK is in, the repeated request was seen
        ASSERT_TRUE(pbx.SendRtcp(1, 4, FullIntraRequest(7)));
        ASSERT_TRUE(pbx.SendRtcp(1, 4, Nack()));
        ASSERT_TRUE(Await([&] { return Count("EventRecv (event=3)") == 1; }));
        EXPECT_EQ(Count("EventRecv (event=0)"), 1u) << "a repeated request number is not passed on";
        EXPECT_EQ(Count("::FullIntraRequest webcams="), asked + 1);
        // a picture loss indication
        ASSERT_TRUE(pbx.SendRtcp(1, 4, PictureLoss()));
        ASSERT_TRUE(Await([&] { return Count("EventRecv (event=1)") == 1; }));
        EXPECT_EQ(Count("::FullIntraRequest webcams="), asked + 2) << "a picture loss asks for a key frame";
        OnLoop([&] {
            if (SignalingCall* call = Registration()->FindCall(4)) call->ClearCall(0);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

} // namespace
