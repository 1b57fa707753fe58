#include "client/media/audio_endpoint.h"

#include <cstdio>
#include <string>

#include "client/core/debug.h"
#include "client/core/iomux.h"

AudioEndpoint::AudioEndpoint(int mediaType, UMediaEndpoint* channel, IInstanceLog* log)
    : mediaType(mediaType), channel(channel), log(log) {}

AudioEndpoint::~AudioEndpoint() {
    std::string line = StatsLine();
    if (line.empty()) return;
    if (log) log->LogWrite("%s", line.c_str()); // without a category: the call's one summary
}

std::string AudioEndpoint::StatsLine() const {
    if (!figures.bytes) return {};
    auto duration = static_cast<uint32_t>(figures.lastMs - figures.firstMs);
    uint32_t kbps = duration ? static_cast<uint32_t>(uint64_t{figures.bytes} * 8 / duration) : 0;
    char text[256];
    std::snprintf(text, sizeof(text),
                  "AudioEndpoint(%p)::AudioEndpoint stats seq=%d ooo(%d)=%d lost(%d)=%d bitrate(%d,%d)=%d kbps",
                  static_cast<const void*>(this), static_cast<int>(figures.packets),
                  static_cast<int>(figures.oooEvents), static_cast<int>(figures.oooSum),
                  static_cast<int>(figures.lostEvents), static_cast<int>(figures.lostSum),
                  static_cast<int>(figures.bytes), static_cast<int>(duration), static_cast<int>(kbps));
    return text;
}

void AudioEndpoint::Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore, bool marker) {
    channel->RtpRecvResult(payload, length, timestamp, lostBefore, marker);
    int64_t now = get_time_ms();
    if (!figures.firstMs) figures.firstMs = now;
    figures.lastMs = now;
    figures.packets++;
    if (lostBefore > 0) {
        figures.lostSum += static_cast<uint32_t>(lostBefore);
        figures.lostEvents++;
    } else if (lostBefore < 0) {
        figures.oooSum += static_cast<uint32_t>(static_cast<int32_t>(lostBefore));
        figures.oooEvents++;
    }
    figures.bytes += static_cast<uint32_t>(length);
}

void AudioEndpoint::Send(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t, uint32_t, bool) {
    channel->RtpSend(payload, length, timestamp, 0, false);
}
