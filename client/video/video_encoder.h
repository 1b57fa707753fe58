#pragma once

// The encoders of sent video. They do not compress: each hands its raw frames to a transcoder
// (the shell's coder) and decides what travels with every frame: a forced key frame, the
// quantiser bounds and, for a shared application, whether a frame is dropped to hold the bit rate
// and how the picture sharpens step by step after a key frame. Event-loop thread only.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/core/iomux.h"
#include "client/video/video_format.h"
#include "client/video/video_transcoder.h"

class IInstanceLog;
class UAppClientMain;
class IMediaEncoder;

class UMediaEncoder {
public:
    virtual ~UMediaEncoder() = default;
    // data: valid during the call.
    virtual void EncodeResult(IMediaEncoder* encoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                              uint32_t duration) = 0;
    // The user deletes the encoder now or later.
    virtual void MediaEncoderCloseResult(IMediaEncoder* encoder) = 0;
};

class IMediaEncoder {
public:
    // Coder 130 VP9, 129 VP8, any other H.264; the transcoders go to the shell through app.
    static std::unique_ptr<IMediaEncoder> Create(IIoMux* iomux, UAppClientMain* app, UMediaEncoder* user,
                                                 IInstanceLog* log, int coder);
    // The same with transcoders of the caller's making.
    static std::unique_ptr<IMediaEncoder> Create(IIoMux* iomux, UMediaEncoder* user, IInstanceLog* log, int coder,
                                                 const TranscoderMaker& makeTranscoder);

    virtual ~IMediaEncoder() = default;
    virtual bool Initialize(const VideoFormat& format) = 0;
    // A null frame only takes up a pending key-frame demand.
    virtual void EncodeSample(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration,
                              const VideoFormat& format) = 0;
    virtual void PacketLostIndication() = 0;
    virtual bool FullIntraRequest() = 0;
    // One generic NACK entry: packet id and lost-packet mask, both u16 big-endian.
    virtual void RtpNackMessage(const uint8_t entry[4]) = 0;
    // The endpoint's key-frame report: length u32, last and first sequence u16, big-endian.
    virtual void KeyFrameSequences(const uint8_t record[8]) = 0;
    virtual int GetCoder() const = 0;
    // MediaEncoderCloseResult follows.
    virtual void Close() = 0;
};

// Flags of a frame to encode, as the shell's coder reads them.
constexpr uint32_t VIDEO_ENCODE_KEY_FRAME = 1u << 0;
constexpr uint32_t VIDEO_ENCODE_INCREMENTAL = 1u << 2;

class VideoEncoderH264 : public IMediaEncoder, public UMediaTranscoder {
public:
    VideoEncoderH264(UMediaEncoder* user, IInstanceLog* log, const TranscoderMaker& makeTranscoder);
    ~VideoEncoderH264() override;

    bool Initialize(const VideoFormat& format) override;
    void EncodeSample(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration,
                      const VideoFormat& format) override;
    void PacketLostIndication() override {}
    bool FullIntraRequest() override;
    void RtpNackMessage(const uint8_t*) override {}
    void KeyFrameSequences(const uint8_t*) override {}
    int GetCoder() const override { return VIDEO_CODER_H264; }
    void Close() override;
    void TranscodeResult(IMediaTranscoder* transcoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                         uint32_t duration, int16_t sequenceDiff, int width, int height, int stride,
                         uint32_t flags) override;
    void TranscoderClosed(IMediaTranscoder* transcoder) override;

private:
    UMediaEncoder* user;
    IInstanceLog* log;
    uint32_t keyFrameRequests = 0, keyFramesServed = 0;
    std::unique_ptr<IMediaTranscoder> transcoder;
    bool closing = false;
};

class VideoEncoderKeyFrameTimer : public ITimer {
    using ITimer::ITimer;
};
class VideoEncoderQualityTimer : public ITimer {
    using ITimer::ITimer;
};

class VideoEncoderVPX : public IMediaEncoder,
                        public UMediaTranscoder,
                        public UTimerSubclass<VideoEncoderKeyFrameTimer>,
                        public UTimerSubclass<VideoEncoderQualityTimer> {
public:
    static constexpr unsigned KEY_FRAME_LIMIT_MS = 3000;
    static constexpr uint32_t RING = 200;
    // Stamps of the frames handed in: the 90 kHz clock of video.
    static constexpr uint32_t TICKS_PER_MS = 90;

    VideoEncoderVPX(IIoMux* iomux, UMediaEncoder* user, IInstanceLog* log, bool vp9,
                    const TranscoderMaker& makeTranscoder);
    ~VideoEncoderVPX() override;

    bool Initialize(const VideoFormat& format) override;
    void EncodeSample(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration,
                      const VideoFormat& format) override;
    void PacketLostIndication() override;
    bool FullIntraRequest() override;
    void RtpNackMessage(const uint8_t entry[4]) override;
    void KeyFrameSequences(const uint8_t record[8]) override;
    int GetCoder() const override { return vp9 ? VIDEO_CODER_VP9 : VIDEO_CODER_VP8; }
    void Close() override;
    void TranscodeResult(IMediaTranscoder* transcoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                         uint32_t duration, int16_t sequenceDiff, int width, int height, int stride,
                         uint32_t flags) override;
    void TranscoderClosed(IMediaTranscoder* transcoder) override;
    void TimerOnTimeout(VideoEncoderKeyFrameTimer* timer) override;
    void TimerOnTimeout(VideoEncoderQualityTimer* timer) override;

    uint32_t QMin() const { return qMin; }
    uint32_t QMax() const { return qMax; }

private:
    bool RateAllows(uint32_t timestamp) const;
    void IntoRings(uint32_t size, uint32_t timestamp);

    UMediaEncoder* user;
    IInstanceLog* log;
    std::unique_ptr<IMediaTranscoder> transcoder;
    bool appSharing = false;
    const bool vp9;
    bool closing = false;
    VideoEncoderKeyFrameTimer keyFrameTimer;
    bool forceKeyFrame = false;
    VideoEncoderQualityTimer qualityTimer;
    uint32_t qualityStep = 5000;
    uint32_t qMin = 4, qMax = 63;
    bool incremental = false;
    uint32_t pendingKeyFrameRequests = 0;
    uint32_t byteBudget = 0;
    uint32_t frameSizes[RING] = {};
    uint32_t ringIndex = 0;
    uint32_t frameIntervals[RING] = {};
    uint32_t lastTimestamp = 0;
    uint16_t keyFrameFirstSeq = 0, keyFrameLastSeq = 0;
    uint32_t lastKeyFrameLength = 0;
};
