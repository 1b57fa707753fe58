#pragma once

#include <cstdint>

// G.711 A-law and u-law of 16-bit linear samples (the standard's 13- and 14-bit scales shifted up),
// by table.
extern const int16_t ALAW_TO_LINEAR[256];
extern const int16_t ULAW_TO_LINEAR[256];
uint8_t linear_to_alaw(int16_t x);
uint8_t linear_to_ulaw(int16_t x);
inline int16_t alaw_to_linear(uint8_t code) {
    return ALAW_TO_LINEAR[code];
}
inline int16_t ulaw_to_linear(uint8_t code) {
    return ULAW_TO_LINEAR[code];
}
