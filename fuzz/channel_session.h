#pragma once

// The session of a media channel that a fuzz target drives: offers G.711 A-law, H.264, VP8 and the
// sharing coder, takes every candidate, reads every payload it is handed, and keeps the outcome and
// the channel's end. It is the channel's log too, with the given trace categories on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/media/media_channel.h"

class FuzzChannelSession : public UMediaChannel, public UMedia, public IInstanceLog {
public:
    explicit FuzzChannelSession(uint64_t flags = 0) { logFlags = flags; }
    bool AddIceCandidate(IceCandidate&) override { return true; }
    void SetLocalFingerprint(const std::string&) override {}
    void TryMediaInitialized(bool, bool) override { initialized = true; }
    void ChannelConnectResult(MediaChannel*, int code, const MediaErrorReport*) override { outcome = code; }
    void ChannelDisconnected(MediaChannel*) override { disconnected = true; }
    void EventReceived(int, std::unique_ptr<MediaEventRecord>) override {}
    bool MayNominate() override { return true; }
    UMedia* MediaUser() override { return this; }
    IMedia* MediaSession() override { return nullptr; }
    void MediaInitializeComplete(IMedia*, const MediaConfig&) override {}
    void MediaCloseComplete(IMedia*) override {}
    void MediaEventReceived(IMedia*, int, std::unique_ptr<MediaEventRecord>) override {}
    uint32_t AvailableAudioCoder(int) override { return MEDIA_CODER_G711A; }
    int AvailableAudioCoders() override { return 1; }
    uint32_t AvailableVideoCoder(int i) override { return i ? MEDIA_CODER_VP8 : MEDIA_CODER_H264; }
    int AvailableVideoCoders() override { return 2; }
    int AvailableAppSharingCoders() override { return 1; }
    void MediaRtpRecvResult(IMedia*, const uint8_t* payload, size_t length, uint32_t, int16_t, bool) override {
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + payload[i]);
    }
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return "media"; }

    bool initialized = false, disconnected = false;
    int outcome = -1;
};
