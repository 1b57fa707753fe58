#pragma once

#include <cstdint>
#include <memory>

// G.729 through bcg729 behind ITU-T G.192 serial frames: word 0 the sync word, word 1 the number
// of bits, then one word per bit (most significant bit of each byte first).
constexpr uint16_t G192_SYNC = 0x6B21;
constexpr uint16_t G192_ONE = 0x0081;
constexpr uint16_t G192_ZERO = 0x007F;
constexpr unsigned G192_MAX_BITS = 80;
constexpr unsigned G192_WORDS = 2 + G192_MAX_BITS;
constexpr unsigned G729_SAMPLES = 80; // 10 ms at 8 kHz

// Bytes to a G.192 frame of length x 8 bits (at most 10 bytes are taken).
void g192_from_bytes(const uint8_t* bytes, unsigned length, uint16_t frame[G192_WORDS]);
// The bits of a frame back to bytes (bit 7 of each word); returns the number of bytes.
unsigned g192_to_bytes(const uint16_t frame[G192_WORDS], uint8_t bytes[G192_MAX_BITS / 8]);

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

class G729Encoder {
public:
    // vad: voice-activity detection with discontinuous transmission (SID frames, nothing sent).
    explicit G729Encoder(bool vad);
    ~G729Encoder();
    G729Encoder(const G729Encoder&) = delete;
    G729Encoder& operator=(const G729Encoder&) = delete;
    // 80 samples to a G.192 frame; returns its bit count: 80 speech, 16 a SID frame, 0 nothing.
    unsigned Encode(const int16_t in[G729_SAMPLES], uint16_t frame[G192_WORDS]);

private:
    bcg729EncoderChannelContextStruct_struct* context;
};

class G729Decoder {
public:
    G729Decoder();
    ~G729Decoder();
    G729Decoder(const G729Decoder&) = delete;
    G729Decoder& operator=(const G729Decoder&) = delete;
    // A G.192 frame to 80 samples; a wrong sync word or an erased bit (word 0) conceals the frame,
    // 16 bits are a SID frame.
    void Decode(const uint16_t frame[G192_WORDS], int16_t out[G729_SAMPLES]);

private:
    bcg729DecoderChannelContextStruct_struct* context;
};
