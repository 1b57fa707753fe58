#pragma once

// The signaling test bed with the least media and the silent audio manager: real sessions on
// loopback, whose RTP the test PBX's peers exchange with.

#include <memory>

#include "client/audio/silent_audio.h"
#include "client/media/local_media.h"
#include "tests/client/signaling/signaling_testbed.h"

class MediaCallTestbed : public SignalingTestbed {
protected:
    bool StartsAtOnce() override { return false; }
    void SetUp() override {
        SignalingTestbed::SetUp();
        audio = std::make_unique<SilentAudioIo>(mux.get());
        devices.audio = audio.get();
        devices.mediaProvider = &provider;
        StartService(nullptr);
    }
    void TearDown() override {
        SignalingTestbed::TearDown();
        audio.reset();
        EXPECT_EQ(SignalingCall::Alive(), 0u);
    }
    SignalingCall* Call(int id) { return Registration() ? Registration()->FindCall(id) : nullptr; }

    LocalMediaProvider provider{"sha-256 00:11:22"};
    std::unique_ptr<SilentAudioIo> audio;
};
