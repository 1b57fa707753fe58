#pragma once

// The decoders of received video: they rebuild whole frames from the RTP payloads of one stream
// (H.264 as single NAL units, STAP-A and FU-A; VP8 and VP9 behind their payload descriptor),
// drop frames with lost or reordered packets, and hand each complete frame to their transcoder,
// whose decoded picture goes to the user with its VideoFormat. Event-loop thread only.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/video/video_format.h"
#include "client/video/video_transcoder.h"

class IIoMux;
class IInstanceLog;
class UAppClientMain;
class IMediaDecoder;

class UMediaDecoder {
public:
    virtual ~UMediaDecoder() = default;
    // data: valid during the call.
    virtual void DecodeResult(IMediaDecoder* decoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                              uint32_t duration, const VideoFormat* format) = 0;
    // The user deletes the decoder now or later.
    virtual void MediaDecoderCloseResult(IMediaDecoder* decoder) = 0;
};

class IMediaDecoder {
public:
    // Coder 130 VP9, 129 VP8, any other H.264; the transcoders go to the shell through app.
    static std::unique_ptr<IMediaDecoder> Create(IIoMux* iomux, UAppClientMain* app, UMediaDecoder* user,
                                                 IInstanceLog* log, int coder);
    // The same with transcoders of the caller's making.
    static std::unique_ptr<IMediaDecoder> Create(UMediaDecoder* user, IInstanceLog* log, int coder,
                                                 const TranscoderMaker& makeTranscoder);

    virtual ~IMediaDecoder() = default;
    virtual void Decode(const uint8_t* frame, uint32_t length, uint32_t timestamp) = 0;
    // gap: sequence difference to the previous payload minus one (0 in order).
    virtual void Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker) = 0;
    virtual int GetCoder() const = 0;
    // MediaDecoderCloseResult follows.
    virtual void Close() = 0;
};

// What both decoders share: the frame buffer, the frame boundaries by timestamp and the
// transcoder's side.
class VideoDecoder : public IMediaDecoder, public UMediaTranscoder {
public:
    static constexpr uint32_t FRAME_BUFFER = 614400;

    void Decode(const uint8_t* frame, uint32_t length, uint32_t timestamp) override;
    void Close() override;
    void TranscodeResult(IMediaTranscoder* transcoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                         uint32_t duration, int16_t sequenceDiff, int width, int height, int stride,
                         uint32_t flags) override;
    void TranscoderClosed(IMediaTranscoder* transcoder) override;

    // The record of a decoded picture.
    static VideoFormat PictureFormat(int width, int height, int stride);

protected:
    VideoDecoder(UMediaDecoder* user, IInstanceLog* log, int coder, const TranscoderMaker& makeTranscoder);

    // Ends the frame before a payload of a new timestamp (decoding it when whole) or marks the
    // frame damaged on a gap within it; true when a new frame begins.
    bool FrameBoundary(uint32_t timestamp, int16_t gap, bool marker);
    // Appends to the frame at `at`; a frame that would not fit is damaged and keeps none of it.
    bool Put(uint32_t at, const uint8_t* data, size_t length);

    UMediaDecoder* user;
    IInstanceLog* log;
    std::unique_ptr<IMediaTranscoder> transcoder;
    bool closing = false;
    std::unique_ptr<uint8_t[]> frame;
    uint32_t frameLength = 0;
    bool damaged = false;
    bool lastMarker = false;
    uint32_t lastTimestamp = 0;
};

class VideoDecoderH264 : public VideoDecoder {
public:
    VideoDecoderH264(UMediaDecoder* user, IInstanceLog* log, const TranscoderMaker& makeTranscoder);
    ~VideoDecoderH264() override;
    void Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker) override;
    int GetCoder() const override { return VIDEO_CODER_H264; }

private:
    void Unit(const uint8_t* unit, size_t length, bool aggregated);
    void Fragment(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap);

    uint32_t fragmentLength = 0;
    bool fragmentActive = false;
    uint32_t fragmentTimestamp = 0;
};

class VideoDecoderVPX : public VideoDecoder {
public:
    VideoDecoderVPX(UMediaDecoder* user, IInstanceLog* log, bool vp9, const TranscoderMaker& makeTranscoder);
    ~VideoDecoderVPX() override;
    void Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker) override;
    int GetCoder() const override { return vp9 ? VIDEO_CODER_VP9 : VIDEO_CODER_VP8; }

private:
    bool vp9;
    bool assembling = false;
    uint32_t pictureId = 0;
};
