#pragma once

// The video side of one media channel's RTP stream. Sending, it cuts each coded frame into RTP
// payloads: VP8 (and VP9) behind a payload descriptor, H.264 as single NAL units, STAP-A and
// FU-A, AV1 behind one aggregation header; application-sharing frames may be paced. Receiving, it
// passes every payload on unchanged and only watches it: frame boundaries, damaged and key
// frames, loss figures, key-frame requests to the sender. Event-loop thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_endpoint.h"

class IInstanceLog;

// The event kind that reports the sequence range of a key frame sent (VP8, VP9, AV1).
constexpr int VIDEO_EVENT_KEY_FRAME_SEQUENCES = 2;

// Its record, as the encoder takes it: frame length (u32), last and first sequence number (u16),
// all big-endian.
struct VideoKeyFrameSequences : MediaEventRecord {
    uint8_t bytes[8] = {};
};

class VideoEndpoint : public IMediaEndpoint, public UTimer {
public:
    static constexpr uint32_t MAX_PAYLOAD = 1216;
    static constexpr unsigned KEY_FRAME_MS = 5000, WINDOW_MS = 3000, PACING_MS = 30;
    static constexpr uint32_t WINDOW = 2048, WINDOW_START = 512;

    VideoEndpoint(IIoMux* iomux, uint32_t coder, UMediaEndpoint* user, IInstanceLog* log);
    ~VideoEndpoint() override;

    void Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker) override;
    // reserved: 0; mode 2: an application-sharing stream, paced; conference: a smaller budget.
    void Send(const uint8_t* frame, size_t length, uint32_t timestamp, uint32_t reserved, uint32_t mode,
              bool conference) override;
    void TimerOnTimeout(ITimer* timer) override;

    uint32_t KeyFramesReceived() const { return keyFramesReceived; }

private:
    struct Chunk {
        std::vector<uint8_t> packet;
        uint32_t timestamp;
        bool last;
    };

    void MarkWindow(int16_t gap);
    void ResetWindow();
    void CheckWindow();
    void RecvVpx(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker, bool av1);
    void RecvH264(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker);
    void CountLoss(size_t length, int16_t gap);
    void KeyFrameEnded(const char* kind);

    void SendVp8(const uint8_t* frame, size_t length, uint32_t timestamp, uint32_t mode);
    void SendAV1(const uint8_t* frame, size_t length, uint32_t timestamp, uint32_t mode);
    void SendH264(const uint8_t* frame, size_t length, uint32_t timestamp);
    void SendNal(const uint8_t* unit, size_t length, uint32_t timestamp, bool marker);
    // A VP8, VP9 or AV1 packet: at once, or queued for the pacing timer in mode 2; true when queued.
    bool Emit(std::vector<uint8_t> packet, uint32_t timestamp, bool last, uint32_t mode);
    void Pace();
    void ReportKeyFrame(size_t length, uint16_t first, uint32_t queued);

    UMediaEndpoint* user;
    IInstanceLog* log;
    const uint32_t coder;

    bool damaged = false;
    bool lastMarker = false;
    uint32_t lastTimestamp = 0;
    bool keyFrameInProgress = false;
    uint32_t keyFrameLength = 0;
    uint32_t keyFramesReceived = 0;
    uint64_t firstRecvTime = 0, lastRecvTime = 0;
    uint32_t bytesReceived = 0;
    uint32_t packetsReceived = 0;
    int32_t lostSum = 0, outOfOrderSum = 0;
    uint32_t lostEvents = 0, outOfOrderEvents = 0;

    ITimer keyFrameTimer, pacingTimer, windowTimer;
    std::deque<Chunk> queue;
    uint32_t queuedCount = 0;
    uint32_t pacingBudget = 6000;

    std::vector<uint8_t> sps, pps;
    uint32_t pictureId = 0;
    bool av1NewSequence = true;

    uint8_t window[WINDOW] = {};
    uint32_t windowCurrent = WINDOW_START, windowBase = WINDOW_START, windowHigh = WINDOW_START;
    uint32_t windowCount = 0;
};

// Made by the media channels for video (types 1 and 2); application sharing (type 3) stays with
// the channel's own endpoint.
class VideoEndpointFactory : public IMediaEndpointFactory {
public:
    std::unique_ptr<IMediaEndpoint> CreateEndpoint(IIoMux* iomux, int mediaType, uint32_t coder,
                                                   UMediaEndpoint* channel, IInstanceLog* log) override;
};
