#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/audio/device_io.h"
#include "client/audio/g722.h"
#include "client/audio/g729_g192.h"
#include "client/audio/jitter_buffer.h"
#include "client/audio/plc.h"
#include "client/audio/resampler.h"
#include "client/core/iomux.h"

struct OpusEncoder;
struct OpusDecoder;
class AudioIoChannel;

// The device manager that made a channel and drives its frames.
class UAudioIoChannelOwner {
public:
    // The channel started: the owner applies its coder again (SetCoder), which initialises it.
    virtual void ChannelStarted(AudioIoChannel* channel) = 0;
    virtual void ChannelClosed(AudioIoChannel* channel) = 0;
    virtual void ChannelDestroyed(AudioIoChannel* channel) = 0;

protected:
    ~UAudioIoChannelOwner() = default;
};

// The audio end of one media stream: received RTP payloads go through its jitter buffer to the
// decoder of the coder (with loss concealment) into frames for the speaker mix; the microphone's
// frames go through the encoder into RTP payloads for the user. Samples exchanged with the device
// manager are at half the coders' scale. G.711, G.722, G.729 (bcg729) and Opus (libopus); the
// other framed coder numbers ride on the A-law tables. Event-loop thread only.
class AudioIoChannel : public IAudioIoChannel, public UJitterBuffer, public UIoExec {
public:
    static constexpr unsigned BUFFER_SAMPLES = 960;
    static constexpr unsigned PACKET_BYTES = 2050;
    static constexpr unsigned OPUS_PCM = 1920;

    // owner may be null: Start then initialises the channel itself.
    AudioIoChannel(IIoMux* iomux, UMediaIoChannel* user, UAudioIoChannelOwner* owner);
    ~AudioIoChannel() override;

    // Start: the owner hears of it (or the channel initialises itself); Stop: the owner hears of
    // it; Close stops for good and completes from the loop.
    void Start() override;
    void Stop() override;
    void Close() override;
    void RtpRecv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore, bool marker) override;

    // Rates in Hz, 8000 or 16000 and not below the coder's; anything else is refused (false).
    // Numbers without framing (13 to 21, 23, above 27) set no coder. Re-initialises when started.
    bool SetCoder(uint32_t coder, bool vad, uint32_t frameMs, uint32_t frameSamples8k, uint32_t deviceDelay,
                  uint32_t playRate, uint32_t recordRate, bool recordRtp);
    // Makes the next frame ready in both buffers; true when a slot of it held a received frame.
    bool PrepareFrame();
    // The frame just prepared: frameSamples8k scaled to the play rate, and to the record rate.
    const int16_t* DecodeBuffer() const { return playBuffer + playRead - FrameSamples(playRate); }
    const int16_t* EncodeBuffer() const { return recordBuffer + recordRead - FrameSamples(recordRate); }
    // One frame of frameSamples8k at the record rate; sends every payload it completes.
    void Encode(const int16_t* samples);
    // The jitter buffer's slot (null: lost, or nothing there).
    void JitterBufferDeliver(const uint8_t* payload, size_t length) override { Decode(payload, length); }
    void Decode(const uint8_t* payload, size_t length);

    void IoExec(void* context) override;
    // The owner goes away first.
    void DetachOwner() { owner = nullptr; }

    uint32_t Coder() const { return coder; }
    uint32_t FrameMs() const { return frameMs; }
    bool Started() const { return started; }
    uint32_t SlotSamples() const { return slotSamples; }
    uint32_t TotalLost() const { return totalLost; }
    uint32_t LostSlots() const { return lostSlots; }

private:
    unsigned FrameSamples(uint32_t rate) const { return frameSamples8k * rate / 8000; }
    void Initialise();
    void Conceal(int16_t* out, unsigned n);
    void DecodeG711(const uint8_t* payload, size_t length, bool ulaw, int16_t* out);
    unsigned ChunkSize() const;
    void EncodeChunk(const int16_t* in, unsigned k, bool* ended);
    void SendPacket();

    IIoMux* iomux;
    UMediaIoChannel* user;
    UAudioIoChannelOwner* owner;
    uint32_t coder = 0;
    bool vad = false;
    uint32_t frameSamples8k = 160;
    uint32_t deviceDelay = 960;
    jitter_buffer jitterBuffer{this};
    bool startRequested = false;
    bool started = false;
    bool closing = false;
    uint32_t recordRate = 16000, playRate = 16000, coderRate = 8000;
    uint32_t frameMs = 20;
    uint32_t timestampMultiplier = 1;
    uint32_t maxLossBurst = 2080;
    uint32_t lostSlots = 0, totalLost = 0;
    uint32_t slotSamples = 0;

    int16_t* playOut = nullptr;
    int16_t playBuffer[BUFFER_SAMPLES] = {};
    uint32_t playRead = 0, playFill = 0;
    int16_t opusPcm[OPUS_PCM] = {};
    int32_t opusPos = 0, opusCount = 0;
    int16_t* recordOut = nullptr;
    int16_t recordBuffer[BUFFER_SAMPLES] = {};
    uint32_t recordRead = 0, recordFill = 0;
    PlcState plc{};
    Upsampler upPlay{}, upRecord{};
    std::unique_ptr<G729Decoder> g729Decoder;
    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> opusDecoder;
    G722State g722Decoder{};

    int16_t chunk[320] = {};
    uint32_t chunkHeld = 0;
    uint32_t rtpTimestamp = 0;
    union {
        uint8_t bytes[PACKET_BYTES];
        int16_t pcm[PACKET_BYTES / 2];
    } packet{};
    uint32_t packetLength = 0, packetSamples = 0;
    Downsampler down{};
    std::unique_ptr<G729Encoder> g729Encoder;
    std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> opusEncoder;
    G722State g722Encoder{};
    // What libopus writes, no more than a jitter buffer can join.
    uint8_t opusPacket[jitter_buffer::SCRATCH_BYTES] = {};
};
