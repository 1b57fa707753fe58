#pragma once

// The core's hand on the shell's coders: each encoder and decoder owns one VideoTranscoder, which
// sends every frame to the shell ("forms_video_transcode") under a session number and receives the
// coded or decoded result back as event 12 (video_transcoder_result). A process-wide table of eight
// slots maps session numbers to transcoders. Event-loop thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "client/core/iomux.h"

class IInstanceLog;
class UAppClientMain;
class IMediaTranscoder;

// Coders of the core.
constexpr int VIDEO_CODER_RAW = 0;
constexpr int VIDEO_CODER_H264 = 128;
constexpr int VIDEO_CODER_VP8 = 129;
constexpr int VIDEO_CODER_VP9 = 130;

class UMediaTranscoder {
public:
    virtual ~UMediaTranscoder() = default;
    // data: valid during the call.
    virtual void TranscodeResult(IMediaTranscoder* transcoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                                 uint32_t duration, int16_t sequenceDiff, int width, int height, int stride,
                                 uint32_t flags) = 0;
    virtual void TranscoderClosed(IMediaTranscoder* transcoder) = 0;
};

class IMediaTranscoder {
public:
    virtual ~IMediaTranscoder() = default;
    virtual void Transcode(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration,
                           int16_t sequenceDiff, int width, int height, int stride, uint32_t flags) = 0;
    // TranscoderClosed follows, always from the loop.
    virtual void Close() = 0;
};

// Makes the transcoder of an encoder or decoder, with it as the user; tests hand in their own.
using TranscoderMaker = std::function<std::unique_ptr<IMediaTranscoder>(UMediaTranscoder* user, int from, int to)>;

// The tag of the transcoder's posted close.
class VideoTranscoderClose {};

class VideoTranscoder : public IMediaTranscoder, public UIoExecSubclass<VideoTranscoderClose> {
public:
    static constexpr int SLOTS = 8;

    VideoTranscoder(IIoMux* iomux, UAppClientMain* app, UMediaTranscoder* user, IInstanceLog* log, int from, int to);
    ~VideoTranscoder() override; // gives up its slot; a late result for it is ignored

    void Transcode(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration, int16_t sequenceDiff,
                   int width, int height, int stride, uint32_t flags) override;
    void Close() override;
    void IoExec(VideoTranscoderClose*, void*) override;

    // -1 while it holds none.
    int Slot() const { return slot; }
    // The shell's code of a coder: 2 H.264, 1 VP8, 0 raw pictures, -1 one the shell cannot code.
    static int BridgeCode(int coder);

    // Event 12 for session; no data: the shell has ended the session.
    static void Result(int session, uint32_t timestamp, uint32_t duration, int16_t sequenceDiff, uint32_t length,
                       const uint8_t* data, int width, int height, int stride, uint32_t flags);

private:
    void PostClosed();

    IIoMux* iomux;
    UAppClientMain* app;
    UMediaTranscoder* user;
    IInstanceLog* log;
    const int fromCode, toCode;
    // A side the shell cannot code: no slot, frames dropped.
    const bool unsupported;
    bool unsupportedTraced = false;
    int slot = -1;
    bool closePosted = false;
};

// The entry function behind event 12.
void video_transcoder_result(int session, int timestamp, int duration, int16_t sequenceDiff, uint32_t length,
                             const uint8_t* data, int width, int height, int stride, int flags);
