#pragma once

// The signaling test bed with the media provider and the silent audio manager: real sessions on a
// test link in a network namespace of the test's own (198.51.100.1), whose RTP the test PBX's peers
// exchange with on DTLS-SRTP (start the PBX with MediaPbxOptions()).

#include <memory>

#include "client/audio/silent_audio.h"
#include "client/media/media_session.h"
#include "tests/client/signaling/signaling_testbed.h"
#include "tests/support/dtls_context.h"
#include "tests/support/media_netns.h"

class MediaCallTestbed : public SignalingTestbed {
protected:
    bool StartsAtOnce() override { return false; }
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        SignalingTestbed::SetUp();
        audio = std::make_unique<SilentAudioIo>(mux.get());
        devices.audio = audio.get();
        devices.mediaProvider = &provider;
        dtls = dtls_session_context();
        parameters.socketContext = dtls.get();
        StartService(nullptr);
    }
    void TearDown() override {
        SignalingTestbed::TearDown();
        audio.reset();
        EXPECT_EQ(SignalingCall::Alive(), 0u);
    }
    SignalingCall* Call(int id) { return Registration() ? Registration()->FindCall(id) : nullptr; }

    // The test PBX's media peers on the test link (offering DTLS-SRTP, as they do by default).
    std::vector<std::string> MediaPbxOptions() const { return {"--media-address", MediaNetNs::ADDRESS}; }

    MediaNetNs ns; // entered before the base's set-up makes any socket
    MediaProvider provider;
    std::unique_ptr<SilentAudioIo> audio;
    std::unique_ptr<SSLSocketContext> dtls;
};
