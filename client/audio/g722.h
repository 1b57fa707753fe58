#pragma once

#include <cstdint>

// G.722 sub-band ADPCM at 64 kbit/s: two 16 kHz samples to one code byte (lower band in bits 0-5,
// upper band in bits 6-7) and back. One record serves an encoder or a decoder; reset both ends of a
// stream together.
struct G722Band {
    int32_t s;    // signal estimate
    int32_t sp;   // pole section estimate
    int32_t sz;   // zero section estimate
    int32_t r[3]; // reconstructed signal
    int32_t a[3]; // pole coefficients
    int32_t ap[3];
    int32_t p[3]; // partial reconstruction
    int32_t d[7]; // quantised difference
    int32_t b[7]; // zero coefficients
    int32_t bp[7];
    int32_t sg[7];
    int32_t nb;  // logarithmic scale factor
    int32_t det; // step size
};

struct G722State {
    G722Band band[2];
    int16_t qmf[24];
};

void g722_encoder_reset(G722State* state);
void g722_decoder_reset(G722State* state);
// Two consecutive samples to one 64 kbit/s code.
uint8_t g722_encode(G722State* state, const int16_t in[2]);
// One code to two samples. mode 0 and 1 decode all 6 lower-band bits (64 kbit/s), mode 2 drops the
// last (56 kbit/s), 3 and above keep the top 4 (48 kbit/s). Returns true when an output sample had to
// be saturated.
bool g722_decode(G722State* state, int mode, uint8_t code, int16_t out[2]);
