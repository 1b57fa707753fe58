#pragma once

#include <cstdint>

#include "client/media/media_endpoint.h"

// The endpoint of an audio channel: passes payloads through and keeps the call's receive figures,
// which it traces when it goes.
class AudioEndpoint : public IMediaEndpoint {
public:
    AudioEndpoint(int mediaType, UMediaEndpoint* channel, IInstanceLog* log);
    ~AudioEndpoint() override;
    AudioEndpoint(const AudioEndpoint&) = delete;
    AudioEndpoint& operator=(const AudioEndpoint&) = delete;

    void Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore, bool marker) override;
    // One packet per payload, no extra sequence step, never a marker.
    void Send(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, uint32_t extra,
              bool flag) override;

    struct Figures {
        int64_t firstMs = 0, lastMs = 0;
        uint32_t bytes = 0;
        uint32_t packets = 0;
        uint32_t lostSum = 0, lostEvents = 0;
        uint32_t oooSum = 0, oooEvents = 0; // the sum runs down from 0
    };
    const Figures& Stats() const { return figures; }
    // The trace line of the figures; empty when nothing was received.
    std::string StatsLine() const;

private:
    int mediaType;
    UMediaEndpoint* channel;
    IInstanceLog* log;
    Figures figures;
};
