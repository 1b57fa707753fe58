#pragma once

#include <cstdint>

class IAudioIo;

// One segment of a tone as the audio device manager plays it: on and off times in ms, two
// oscillators with their levels in 1/256 dB (-32768: silent).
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
constexpr uint32_t TONE_FLAG_MODULATE = 1;    // the second oscillator modulates the first
constexpr uint32_t TONE_FLAG_LOOP = 2;        // after the last segment from the first again
constexpr uint32_t TONE_FLAG_AUTOOFF = 4;     // ends when a channel receives audio
constexpr uint32_t TONE_FLAG_PASSTHROUGH = 8; // the normal signal continues in the off times
constexpr uint32_t TONE_FLAG_PEER = 16;       // into what the channels send
constexpr uint32_t TONE_FLAG_BOTH = 32;       // into what the channels send and to the speaker
constexpr uint32_t TONE_FLAGS_TEST = 48;

// Call-progress tones of the built-in plans.
constexpr int TONE_DIALING = 0;
constexpr int TONE_DIALING_SPECIAL = 1;
constexpr int TONE_CALLING = 2;
constexpr int TONE_RINGBACK = 3;
constexpr int TONE_BUSY = 4;
constexpr int TONE_HOLDING = 5;
constexpr int TONE_FAST_BUSY = 6;
constexpr int TONE_CALLWAITING = 7;
constexpr int TONE_HOLDING_CISCO = 8;
constexpr int TONE_ZIPZIP = 9;
constexpr int TONE_INTRUSION = 10;
constexpr int TONE_CONFERENCE = 11;
constexpr int TONE_CONFIRM = 12;
// Segments a call-progress tone needs at most: a lead pause and four on/off pairs.
constexpr int TONE_MAX_SEGMENTS = 5;

// Writes the segment of a DTMF digit (0-9, *, #, A-D) at segment and returns the number written:
// 1, or 0 for a character that is no DTMF digit.
int tone_dtmf_lookup(char digit, ToneSegment* segment);

// The segments (at most TONE_MAX_SEGMENTS) and flags of a call-progress tone of a country plan;
// a tone outside 0 to 12 is taken as 0, a country outside 0 to 26 as 0 ("EUROPE-PBX"). Returns the
// number of segments; a continuous tone is one segment of 65535 ms on, 0 off, and loops. Levels are
// 256 x the plan's dB value (1/256 dB, below level 0 for the plans' negative values).
int tone_lookup(int tone, int country, uint32_t* flags, ToneSegment* segments);
// The same by names ("busy", "GERMANY"); unknown or null names are taken as tone or country 0.
int tone_lookup_by_name(const char* tone, const char* country, uint32_t* flags, ToneSegment* segments);
// Plays a call-progress tone of a country plan on the audio device manager, and stops it.
void tone_play(int tone, int country, IAudioIo* audio);
void tone_stop(IAudioIo* audio);
