/*
 * Turns one RTP audio stream into device frames and back. PrepareFrame pulls slots from the jitter
 * buffer, which hands each payload to Decode through JitterBufferDeliver; Decode leaves the
 * samples in the play buffer and, at the record rate, in a second buffer for conference mixing.
 * Encode gathers microphone samples into chunks, codes them into a packet and passes it to the
 * user. SetCoder fixes rates and packet length, and Initialise resets both directions once the
 * channel is started; while slotSamples is 0 the channel plays silence and sends nothing.
 */
#include "client/audio/audio_channel.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

#include "client/audio/dsp.h"
#include "client/audio/g711.h"
#include "client/core/debug.h"

namespace {

bool is_g729(uint32_t coder) {
    return coder >= 5 && coder <= 8;
}
bool is_opus(uint32_t coder) {
    return coder == 25 || coder == 26;
}
// The numbers the jitter buffer frames.
bool is_framed(uint32_t coder) {
    return (coder >= 1 && coder <= 12) || coder == 22 || coder == 24 || (coder >= 25 && coder <= 27);
}

// Packet lengths in milliseconds. The bounds in frame_clamp are multiples of their step, so the
// rounding down in SetCoder cannot fall below shortest.
struct Clamp {
    uint32_t shortest, longest, step;
};
Clamp frame_clamp(uint32_t coder) {
    if (coder == 3 || coder == 4) return {30, 240, 30}; // 240: what the packet holds as A-law
    if (is_g729(coder)) return {20, 320, 10};
    if (coder >= 9 && coder <= 12) return {20, 40, 10};
    if (is_opus(coder)) return {20, 60, 20};
    return {20, 80, 10};
}

void trace(const void* self, const char* method, const char* text, const char* detail = nullptr) {
    if (debug)
        debug->printf("%x:AudioIoChannel::%s %s%s%s", trace_id(self), method, text, detail ? " " : "",
                      detail ? detail : "");
}

} // namespace

AudioIoChannel::AudioIoChannel(IIoMux* iomux, UMediaIoChannel* user, UAudioIoChannelOwner* owner)
    : iomux(iomux), user(user), owner(owner), opusDecoder(nullptr, opus_decoder_destroy),
      opusEncoder(nullptr, opus_encoder_destroy) {}

// A channel deleted while started still reports ChannelClosed before ChannelDestroyed; after
// DetachOwner neither call is made.
AudioIoChannel::~AudioIoChannel() {
    if (started && owner) owner->ChannelClosed(this);
    if (owner) owner->ChannelDestroyed(this);
}

void AudioIoChannel::Start() {
    if (closing) return;
    startRequested = true;
    if (started) return;
    // Set before the owner is told: its answer is SetCoder, which runs Initialise only on a
    // started channel.
    started = true;
    if (owner)
        owner->ChannelStarted(this);
    else
        Initialise();
}

void AudioIoChannel::Stop() {
    startRequested = false;
    if (!started) return;
    started = false;
    if (owner) owner->ChannelClosed(this);
}

void AudioIoChannel::Close() {
    if (closing) return;
    Stop();
    closing = true;
    // the user hears of the close from the loop, never inside its own call
    if (iomux) iomux->SetExec(this, nullptr);
}

void AudioIoChannel::IoExec(void*) {
    user->MediaIoCloseComplete(this); // the user may delete us now
}

void AudioIoChannel::RtpRecv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t, bool) {
    if (coder && slotSamples) jitterBuffer.Put(payload, length, timestamp);
}

bool AudioIoChannel::SetCoder(uint32_t newCoder, bool newVad, uint32_t ms, uint32_t samples8k, uint32_t delay,
                              uint32_t play, uint32_t record, bool) {
    if (!is_framed(newCoder)) {
        // a channel without slots could never prepare a frame
        if (newCoder) trace(this, "SetCoder", "coder without framing, none set");
        newCoder = 0;
    }
    uint32_t newCoderRate = newCoder == 22 || newCoder == 26 ? 16000 : 8000;
    // With these checks the ratio of device rate to coder rate is 1 or 2, which the resampler
    // set-up and Encode build on.
    auto rateOk = [&](uint32_t r) { return (r == 8000 || r == 16000) && r >= newCoderRate; };
    // a frame and one slot (G.723: 30 ms) must fit the 60 ms buffers
    if (!rateOk(play) || !rateOk(record) || !samples8k || samples8k > 160) {
        trace(this, "SetCoder", "rates or frame not supported");
        return false;
    }
    coder = newCoder;
    vad = newVad;
    frameSamples8k = samples8k;
    deviceDelay = delay;
    playRate = play;
    recordRate = record;
    coderRate = newCoderRate;
    // The Opus RTP clock runs at 48000 Hz whatever the coding rate, six times the 8000 Hz counted
    // here for the rest.
    timestampMultiplier = is_opus(coder) ? 6 : 1;
    Clamp c = frame_clamp(coder);
    // Clamp first, then round down to the step: for coder 3 a request of 100 becomes 90, and for
    // Opus 50 becomes 40.
    ms = std::min(std::max(ms, c.shortest), c.longest);
    frameMs = ms - ms % c.step;
    maxLossBurst = 2 * deviceDelay + 160;
    if (started)
        Initialise();
    else
        slotSamples = 0; // idle until started with this coder
    return true;
}

void AudioIoChannel::Initialise() {
    packetLength = packetSamples = chunkHeld = rtpTimestamp = 0;
    lostSlots = totalLost = 0;
    playFill = recordFill = playRead = recordRead = 0;
    opusPos = opusCount = 0;
    plc_reset(&plc);
    // The delays are passed on in milliseconds, counted in whole blocks of 160 samples: a device
    // delay of 960 gives 120, and the loss burst of 2080 that follows from it gives 260.
    slotSamples = jitterBuffer.Init(coder, frameMs, frameSamples8k, 0, deviceDelay / 160 * 20, maxLossBurst / 160 * 20);
    if (!coder) slotSamples = 0;
    if (coderRate < playRate) upsampler_init(&upPlay, static_cast<unsigned>(resampler_type(playRate / coderRate)));
    g729Decoder.reset();
    opusDecoder.reset();
    g729Encoder.reset();
    opusEncoder.reset();
    int error = OPUS_OK;
    if (is_g729(coder)) {
        g729Decoder = std::make_unique<G729Decoder>();
    } else if (is_opus(coder)) {
        opusDecoder.reset(opus_decoder_create(static_cast<opus_int32>(coderRate), 1, &error));
        if (error != OPUS_OK) trace(this, "Initialise", "Opus decoder initialization failed", opus_strerror(error));
    } else if (coder == 22) {
        g722_decoder_reset(&g722Decoder);
    }
    // A coder slower than the record rate needs both directions: up for the copy Decode makes at
    // the record rate, down for the microphone samples in Encode.
    if (coderRate < recordRate) {
        unsigned type = static_cast<unsigned>(resampler_type(recordRate / coderRate));
        upsampler_init(&upRecord, type);
        downsampler_init(&down, type);
    }
    if (is_g729(coder)) {
        g729Encoder = std::make_unique<G729Encoder>(vad);
    } else if (is_opus(coder)) {
        opusEncoder.reset(opus_encoder_create(static_cast<opus_int32>(coderRate), 1, OPUS_APPLICATION_VOIP, &error));
        if (error != OPUS_OK) {
            trace(this, "Initialise", "Opus encoder initialization failed", opus_strerror(error));
        } else if ((error = opus_encoder_ctl(opusEncoder.get(), OPUS_SET_COMPLEXITY(5))) != OPUS_OK) {
            trace(this, "Initialise", "Opus encoder set complexity failed", opus_strerror(error));
        }
    } else if (coder == 22) {
        g722_encoder_reset(&g722Encoder);
    }
}

// Slots and frames need not match in length, and playRead marks the end of the frame handed out
// last. With 30 ms slots and 20 ms frames at 16000 Hz, the first call pulls 480 samples and hands
// out 320, the second moves the 160 left to the front and pulls 480 more, and the third finds its
// 320 still in the buffer and pulls nothing.
bool AudioIoChannel::PrepareFrame() {
    const unsigned frameA = FrameSamples(playRate), frameB = FrameSamples(recordRate);
    if (playRead + frameA <= playFill) {
        playRead += frameA;
        recordRead += frameB;
        return false;
    }
    // Must be caught before the loop below, which would never fill the buffer with slots of zero
    // samples.
    if (!slotSamples) {
        // no coder: a frame of silence
        std::fill_n(playBuffer, frameA, int16_t(0));
        std::fill_n(recordBuffer, frameB, int16_t(0));
        playRead = playFill = frameA;
        recordRead = recordFill = frameB;
        return false;
    }
    playFill -= std::min(playRead, playFill);
    recordFill -= std::min(recordRead, recordFill);
    std::memmove(playBuffer, playBuffer + playRead, playFill * sizeof(int16_t));
    std::memmove(recordBuffer, recordBuffer + recordRead, recordFill * sizeof(int16_t));
    playRead = recordRead = 0;
    bool received = false;
    while (playFill < frameA) {
        // Get reaches Decode, which writes at these two pointers, so they are set for each slot
        // before the call.
        playOut = playBuffer + playFill;
        recordOut = recordBuffer + recordFill;
        received |= jitterBuffer.Get(false);
        playFill += slotSamples * playRate / 8000;
        recordFill += slotSamples * recordRate / 8000;
    }
    playRead = frameA;
    recordRead += frameB;
    return received;
}

// The shift by one brings the samples to the half scale of the device side. plc_good gets the same
// value twice, as there is one sample per step where G.722 has two.
void AudioIoChannel::DecodeG711(const uint8_t* payload, size_t length, bool ulaw, int16_t* out) {
    for (uint32_t i = 0; i < slotSamples; i++) {
        // a frame shorter than its slot (numbers carried as A-law) ends in silence, never in old bytes
        int16_t x = i < length
                        ? static_cast<int16_t>((ulaw ? ulaw_to_linear(payload[i]) : alaw_to_linear(payload[i])) >> 1)
                        : int16_t(0);
        out[i] = plc_good(&plc, x, x).a;
    }
}

// Fills a slot for which no payload came, using the coder's own decoder for G.729 and Opus and the
// shared PlcState for the others.
void AudioIoChannel::Conceal(int16_t* out, unsigned n) {
    if (is_g729(coder)) {
        uint16_t frame[G192_WORDS] = {G192_SYNC, G192_MAX_BITS};
        int16_t pcm[G729_SAMPLES];
        g729Decoder->Decode(frame, pcm);
        for (unsigned i = 0; i < G729_SAMPLES; i++) out[i] = half_scale(pcm[i]);
    } else if (is_opus(coder)) {
        // Opus conceals a stretch as long as the last packet; the part beyond this slot is played
        // by Decode in the following ones.
        int r = opusDecoder ? opus_decode(opusDecoder.get(), nullptr, 0, opusPcm, opusCount < 1 ? int(n) : opusCount, 0)
                            : OPUS_INVALID_STATE;
        if (r < 0) {
            trace(this, "Decode", "Opus decode error", opus_strerror(r));
        } else {
            for (int i = 0; i < r; i++) opusPcm[i] = half_scale(opusPcm[i]);
        }
        opusCount = r;
        std::copy_n(opusPcm, n, out);
        opusPos = static_cast<int32_t>(n);
    } else if (coder == 22) {
        for (unsigned i = 0; i < slotSamples; i++) {
            PlcPair p = plc_conceal(&plc);
            out[2 * i] = p.a;
            out[2 * i + 1] = p.b;
        }
    } else {
        for (unsigned i = 0; i < slotSamples; i++) out[i] = plc_conceal(&plc).a;
    }
}

void AudioIoChannel::Decode(const uint8_t* payload, size_t length) {
    if (!slotSamples) return; // no coder: no slot
    const unsigned n = slotSamples * coderRate / 8000;
    int16_t* out = playOut;
    // At a doubled play rate the decoded samples go into the upper half of the slot's space, so
    // upsampling can expand them in place: 160 samples sit at playOut + 160 and become 320 from
    // playOut on.
    if (coderRate < playRate) out = playOut + slotSamples * (playRate - coderRate) / 8000;
    if (payload && length) {
        if (lostSlots) {
            // A gap longer than maxLossBurst is left out of the total: with 2080 and slots of 160,
            // runs of up to 13 slots count.
            if (lostSlots <= maxLossBurst / slotSamples) totalLost += lostSlots;
            if (!is_g729(coder) && debug)
                debug->printf("%x:AudioIoChannel::Decode RTP lost or late %u ms all %u ms", trace_id(this),
                              lostSlots * slotSamples / 8, totalLost * slotSamples / 8);
            lostSlots = 0;
        }
        if (coder == 2) {
            DecodeG711(payload, length, true, out);
        } else if (is_g729(coder)) {
            uint16_t frame[G192_WORDS];
            int16_t pcm[G729_SAMPLES];
            g192_from_bytes(payload, static_cast<unsigned>(length), frame);
            g729Decoder->Decode(frame, pcm);
            for (unsigned i = 0; i < G729_SAMPLES; i++) out[i] = half_scale(pcm[i]);
        } else if (coder == 22) {
            for (uint32_t i = 0; i < slotSamples; i++) {
                int16_t pair[2] = {0, 0};
                if (i < length) g722_decode(&g722Decoder, 1, payload[i], pair);
                PlcPair p = plc_good(&plc, half_scale(pair[0]), half_scale(pair[1]));
                out[2 * i] = p.a;
                out[2 * i + 1] = p.b;
            }
        } else if (is_opus(coder)) {
            int r = opusDecoder
                        ? opus_decode(opusDecoder.get(), payload, static_cast<opus_int32>(length), opusPcm, OPUS_PCM, 0)
                        : OPUS_INVALID_STATE;
            opusCount = r;
            if (r < 0) {
                trace(this, "Decode", "Opus decode error", opus_strerror(r));
            } else {
                for (int i = 0; i < r; i++) opusPcm[i] = half_scale(opusPcm[i]);
            }
            std::copy_n(opusPcm, n, out);
            opusPos = static_cast<int32_t>(n);
        } else {
            DecodeG711(payload, length, false, out);
        }
    } else if (is_opus(coder) && opusPos < opusCount) {
        // a packet longer than one slot plays on over the following ones
        std::copy_n(opusPcm + opusPos, std::min<int32_t>(n, OPUS_PCM - opusPos), out);
        opusPos += static_cast<int32_t>(n);
    } else {
        lostSlots++;
        Conceal(out, n);
    }
    // The record copy must be taken from out before the play upsampling below, which overwrites
    // it. When both device rates are equal, the upsampled play samples are copied instead of being
    // computed twice.
    if (recordRate == coderRate) {
        std::copy_n(out, n, recordOut);
    } else if (recordRate != playRate && coderRate < recordRate) {
        upsample(&upRecord, out, n, recordOut);
    }
    if (coderRate < playRate) upsample(&upPlay, out, n, playOut);
    if (recordRate != coderRate && recordRate == playRate)
        std::copy_n(playOut, slotSamples * playRate / 8000, recordOut);
}

// Cuts chunks so that a packet ends on its target: 30 ms at 16000 Hz is 480 samples, taken as 320
// and then 160. G.729 and Opus take 10 ms at a time.
unsigned AudioIoChannel::ChunkSize() const {
    if (is_g729(coder) || is_opus(coder)) return 80 * recordRate / 8000;
    unsigned packetTarget = recordRate / 1000 * frameMs;
    return std::min(160 * recordRate / 8000, packetTarget - packetSamples);
}

// packetLength counts samples for Opus, which is coded as a whole in SendPacket, and bytes for the
// others, which are coded here at once.
void AudioIoChannel::EncodeChunk(const int16_t* in, unsigned k, bool* ended) {
    if (is_opus(coder)) {
        for (unsigned i = 0; i < k; i++) packet.pcm[packetLength + i] = full_scale(in[i]);
        packetLength += k;
    } else if (coder == 22) {
        for (unsigned i = 0; i + 1 < k; i += 2) {
            const int16_t pair[2] = {full_scale(in[i]), full_scale(in[i + 1])};
            packet.bytes[packetLength++] = g722_encode(&g722Encoder, pair);
        }
    } else if (is_g729(coder)) {
        int16_t doubled[G729_SAMPLES];
        for (unsigned i = 0; i < G729_SAMPLES; i++) doubled[i] = full_scale(in[i]);
        uint16_t frame[G192_WORDS];
        unsigned bits = g729Encoder->Encode(doubled, frame);
        if (bits == 16 || bits == 80) packetLength += g192_to_bytes(frame, packet.bytes + packetLength);
        // a SID frame or nothing ends the packet
        if (bits != 80) *ended = true;
    } else {
        bool ulaw = coder == 2;
        for (unsigned i = 0; i < k; i++)
            packet.bytes[packetLength++] = ulaw ? linear_to_ulaw(full_scale(in[i])) : linear_to_alaw(full_scale(in[i]));
    }
}

void AudioIoChannel::SendPacket() {
    if (packetLength && coder && frameMs) {
        if (is_opus(coder)) {
            int r = opusEncoder ? opus_encode(opusEncoder.get(), packet.pcm, static_cast<int>(packetLength), opusPacket,
                                              sizeof(opusPacket))
                                : OPUS_INVALID_STATE;
            if (r < 1)
                trace(this, "Encode", "Opus encode error", opus_strerror(r));
            else
                user->MediaIoRtpSend(opusPacket, static_cast<size_t>(r), rtpTimestamp, 0, MEDIA_TYPE_AUDIO);
        } else {
            user->MediaIoRtpSend(packet.bytes, packetLength, rtpTimestamp, 0, MEDIA_TYPE_AUDIO);
        }
    }
    packetLength = 0;
    // the timestamp moves on over packets that carried nothing as well
    rtpTimestamp += packetSamples / (recordRate / 8000) * timestampMultiplier;
    packetSamples = 0;
}

// Samples that do not fill a chunk wait for the next call: with 160-sample frames and a chunk size
// of 320, the second call completes the first chunk.
void AudioIoChannel::Encode(const int16_t* samples) {
    if (!coder || !slotSamples) return;
    const unsigned m = recordRate / coderRate;
    const unsigned packetTarget = recordRate / 1000 * frameMs;
    unsigned count = FrameSamples(recordRate), used = 0;
    unsigned size = ChunkSize();
    while (chunkHeld + (count - used) >= size) {
        unsigned take = size - chunkHeld;
        std::copy_n(samples + used, take, chunk + chunkHeld);
        used += take;
        const int16_t* in = chunk;
        int16_t coded[320];
        unsigned k = size / m;
        if (coderRate != recordRate) {
            downsample(&down, chunk, k, coded);
            in = coded;
        }
        bool ended = false;
        EncodeChunk(in, k, &ended);
        packetSamples += size;
        chunkHeld = 0;
        if (packetSamples >= packetTarget || ended) SendPacket();
        size = ChunkSize();
    }
    std::copy_n(samples + used, count - used, chunk + chunkHeld);
    chunkHeld += count - used;
}
