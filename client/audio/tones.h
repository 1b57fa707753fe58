#pragma once

#include <cstdint>

// One segment of a tone as the audio device manager plays it.
struct ToneSegment {
    uint16_t onMs;
    uint16_t offMs;
    uint16_t frequency1;
    int16_t level1;
    uint16_t frequency2;
    int16_t level2;
};
static_assert(sizeof(ToneSegment) == 12, "a tone segment is 12 bytes");

// Flags of IAudioIo::PlayTone.
constexpr uint32_t TONE_FLAGS_TEST = 48;

// Writes the segment of a DTMF digit (0-9, *, #, A-D) at segment and returns the number written:
// 1, or 0 for a character that is no DTMF digit.
int tone_dtmf_lookup(char digit, ToneSegment* segment);
