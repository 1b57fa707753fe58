/*
 * Wraps the bcg729 encoder and decoder so that callers exchange frames of one 16-bit word per bit
 * instead of packed bytes. Each class owns one library context from constructor to destructor;
 * copying is deleted, so two objects cannot close the same one. Two helpers translate between
 * bytes and words, and Decode also turns damaged frames into a concealment request.
 */
#include "client/audio/g729_g192.h"

#include <algorithm>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

void g192_from_bytes(const uint8_t* bytes, unsigned length, uint16_t frame[G192_WORDS]) {
    length = std::min(length, G192_MAX_BITS / 8);
    frame[0] = G192_SYNC;
    frame[1] = static_cast<uint16_t>(8 * length);
    // Byte 0x80 becomes 0x0081 and seven times 0x007F; words after the last bit keep their old
    // contents.
    for (unsigned i = 0; i < 8 * length; i++) frame[2 + i] = (bytes[i / 8] >> (7 - i % 8)) & 1 ? G192_ONE : G192_ZERO;
}

unsigned g192_to_bytes(const uint16_t frame[G192_WORDS], uint8_t bytes[G192_MAX_BITS / 8]) {
    // Bits short of a whole byte are dropped: 15 bits give 1 byte.
    unsigned count = std::min<unsigned>(frame[1], G192_MAX_BITS) / 8;
    for (unsigned i = 0; i < count; i++) {
        uint8_t b = 0;
        for (unsigned bit = 0; bit < 8; bit++) b = static_cast<uint8_t>(b << 1 | ((frame[2 + 8 * i + bit] >> 7) & 1));
        bytes[i] = b;
    }
    return count;
}

G729Encoder::G729Encoder(bool vad) : context(initBcg729EncoderChannel(vad ? 1 : 0)) {}

G729Encoder::~G729Encoder() {
    closeBcg729EncoderChannel(context);
}

unsigned G729Encoder::Encode(const int16_t in[G729_SAMPLES], uint16_t frame[G192_WORDS]) {
    uint8_t bytes[G192_MAX_BITS / 8] = {};
    uint8_t length = 0;
    bcg729Encoder(context, in, bytes, &length);
    g192_from_bytes(bytes, length, frame);
    return frame[1];
}

G729Decoder::G729Decoder() : context(initBcg729DecoderChannel()) {}

G729Decoder::~G729Decoder() {
    closeBcg729DecoderChannel(context);
}

void G729Decoder::Decode(const uint16_t frame[G192_WORDS], int16_t out[G729_SAMPLES]) {
    // bcg729 reads a whole speech frame whatever the length: the rest stays zero
    uint8_t bytes[G192_MAX_BITS / 8] = {};
    unsigned bits = frame[1];
    // The length is checked before the scan because it bounds the index 2 + i to the frame.
    bool erased = frame[0] != G192_SYNC || bits > G192_MAX_BITS;
    for (unsigned i = 0; !erased && i < bits; i++)
        if (frame[2 + i] == 0) erased = true;
    unsigned length = erased ? 0 : g192_to_bytes(frame, bytes);
    bcg729Decoder(context, bytes, static_cast<uint8_t>(length), erased ? 1 : 0, !erased && bits == 16 ? 1 : 0, 0, out);
}
