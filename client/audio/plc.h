#pragma once

#include <cstdint>

// Packet-loss concealment of decoded audio, sample pair by sample pair at 8000 pairs a second: two
// 8 kHz samples (the same value twice) or two consecutive 16 kHz samples. A loss continues the last
// pitch periods with decay and shaped noise, holds the level 100 ms, then fades to silence over
// about 100 ms; returning audio is cross-faded in over 10 ms.
struct PlcPair {
    int16_t a;
    int16_t b;
};

constexpr unsigned PLC_HISTORY = 280;
// The longest period the pitch search can fit (coarse 120, one longer at the fine step).
constexpr unsigned PLC_MAX_PERIOD = 121;

struct PlcState {
    int16_t historyA[PLC_HISTORY];
    int16_t historyB[PLC_HISTORY];
    uint32_t writeIndex;
    bool lost;
    bool generating;
    bool recoveryFade;
    uint16_t gain; // Q15, 32768 = 1.0
    uint16_t gainStep;
    uint32_t period; // Q16: integer T, fraction F
    uint32_t periodCount;
    uint16_t phase;
    uint32_t readIndex;
    int16_t buffersA[4][PLC_MAX_PERIOD];
    int16_t buffersB[4][PLC_MAX_PERIOD];
    uint8_t current;
    uint8_t nextNormal;
    uint8_t nextLonger;
    int16_t spareA[2];
    int16_t spareB[2];
    uint16_t weight; // Q15 cross-fade weight of the real signal
    uint16_t level;  // full while >= 32768
    uint16_t noiseAmplitude;
    uint32_t noiseState;
};

void plc_reset(PlcState* state);
// One good pair in, the pair to play out.
PlcPair plc_good(PlcState* state, int16_t a, int16_t b);
// The pair to play in place of a missing one.
PlcPair plc_conceal(PlcState* state);
