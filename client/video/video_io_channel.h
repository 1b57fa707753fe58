#pragma once

// The video end of one media channel: a call leg, a local stream of the web user interface or a
// stream towards it. Its user feeds it received payloads and RTCP events and sends what it encodes;
// VideoIo decides which picture or packet goes where. Event-loop thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/video/video_decoder.h"
#include "client/video/video_encoder.h"
#include "client/video/video_io.h"

class IInstanceLog;

// Types of a channel.
constexpr int VIDEO_CHANNEL_REMOTE_RTP = 0;
constexpr int VIDEO_CHANNEL_REMOTE_VIDEO_STREAM = 1;
constexpr int VIDEO_CHANNEL_LOCAL_VIDEO_STREAM = 2;
constexpr int VIDEO_CHANNEL_LOCAL_SHARING_STREAM = 3;
constexpr int VIDEO_CHANNEL_LOCAL_WEBCAM_STREAM = 4;

// Kinds of an encoded frame sent: camera video or application frames.
constexpr int VIDEO_KIND_CAMERA = 1;
constexpr int VIDEO_KIND_APPLICATION = 2;

// Packets between two statistics lines, and what each packet costs on the wire beside its payload.
constexpr uint32_t VIDEO_STATISTICS_PACKETS = 1024;
constexpr uint32_t VIDEO_PACKET_OVERHEAD = 54;

class VideoIoChannel : public IVideoIoChannel, public UMediaEncoder, public UMediaDecoder, public UIoExec {
public:
    VideoIoChannel(IIoMux* iomux, VideoIo* videoIo, UMediaIoChannel* user, IInstanceLog* log);
    ~VideoIoChannel() override;

    // IVideoIoChannel
    void Initialize(void* context, const char* channelId, uint32_t coder, int type, int remoteServices) override;
    // Open: registers with VideoIo.
    void Start() override;
    void Stop() override {}
    void Close() override;
    void RtpRecv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore, bool marker) override;
    void EventRecv(int kind, std::unique_ptr<MediaEventRecord> record) override;

    // An encoded frame to send.
    void VideoSample(const uint8_t* data, uint32_t length, uint32_t timestamp, uint32_t duration, int kind);
    // A received payload of another channel (of sourceType) sent on.
    void ForwardRtp(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t difference, bool marker,
                    int sourceType);
    // Another channel's decoded picture re-encoded with this channel's coder.
    void Transcoding(const uint8_t* picture, uint32_t length, uint32_t timestamp, uint32_t duration,
                     const VideoFormat& format);
    // The camera frame beside another party's picture (none: grey), for this channel's encoder.
    void Mix(const uint8_t* frame, uint32_t length, const VideoFormat& format, const uint8_t* second,
             uint32_t secondLength, const VideoFormat* secondFormat, uint32_t timestamp, uint32_t duration);
    void FullIntraRequest();
    // Asks this channel's remote party for a key frame of what it sends, without touching our encoder.
    void SourceKeyFrameRequest();
    void RemoteVideoPriority(bool on);
    // Another party got priority: the pictures mixed so far are not sent after the forwarded ones,
    // and mixing later starts again with a fresh encoder (a key frame).
    void StopMixing();

    // UMediaEncoder, UMediaDecoder
    void EncodeResult(IMediaEncoder* encoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                      uint32_t duration) override;
    void MediaEncoderCloseResult(IMediaEncoder* encoder) override;
    void DecodeResult(IMediaDecoder* decoder, const uint8_t* data, uint32_t length, uint32_t timestamp,
                      uint32_t duration, const VideoFormat* format) override;
    void MediaDecoderCloseResult(IMediaDecoder* decoder) override;
    void IoExec(void* context) override;

    int Type() const { return type; }
    uint32_t Coder() const { return coder; }
    void* Context() const { return context; }
    const std::string& ChannelId() const { return channelId; }
    bool Opened() const { return opened; }
    bool HasEncoder() const { return encoder != nullptr; }
    bool HasDecoder() const { return decoder != nullptr; }

    // Kept by VideoIo.
    bool conference = false;
    bool decodeStream = false;
    bool remoteVideoPriority = false;
    std::unique_ptr<std::string> prioritizedChannelId;

    static const char* TypeName(int type);
    // The manager is going before the channel: the channel carries nothing from now on.
    void Detach();

private:
    struct Statistics {
        uint32_t packets = 0;
        uint64_t periodStart = 0, totalStart = 0;
        uint64_t periodBytes = 0, totalBytes = 0;
    };
    void Count(Statistics& s, size_t length, bool sending);
    uint32_t Timestamp90k();
    uint64_t WallClockMs() const;
    void CloseCoders();
    void CloseEncoder();
    void TryClose();
    bool MakeEncoder(const VideoFormat& format);

    IIoMux* iomux;
    VideoIo* videoIo;
    UMediaIoChannel* user;
    IInstanceLog* log;
    std::unique_ptr<IMediaDecoder> decoder, decoderClosing;
    std::unique_ptr<IMediaEncoder> encoder, encoderClosing;
    uint32_t coder = 0;
    uint32_t encoderWidth = 0, encoderHeight = 0;
    VideoFormat encoderFormat;
    void* context = nullptr;
    std::string channelId;
    int type = VIDEO_CHANNEL_REMOTE_RTP;
    bool opened = false;
    bool initialized = false;
    int remoteServices = 0;
    uint32_t last90k = 0, sameValue = 0;
    uint32_t forwardTimestamp = 0;
    bool lastMarker = true, sequenceStepPending = false;
    Statistics sent, received;
    // The composite of Mix, kept between frames with the layout it was painted for.
    std::vector<uint8_t> mixBuffer;
    std::array<uint32_t, 6> mixLayout{};
    bool closePosted = false;
    bool closing = false;
};

// The process-wide signals of video activity: start when the first channel is made, end when the
// last is gone. The shell sets them once at start.
void video_channel_activity(void (*start)(), void (*end)());
