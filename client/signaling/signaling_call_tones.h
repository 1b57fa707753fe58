#pragma once

#include <cstdint>

class IAudioIo;
struct ToneSegment;

// The call-progress tones of the audio layer's built-in table: 27 countries (0 "EUROPE-PBX" to 26
// "BRAZIL"; any other value is 0) and 13 tones (0 dialing, 3 ringback, 4 busy, 7 call waiting, ...;
// any value outside 1 to 12 is 0).

// Writes the tone's segments (at most 5) and its flags; returns the number of segments.
int call_tone_lookup(int tone, int country, uint32_t* flags, ToneSegment* segments);
// Looks the tone up and plays it on the audio device manager.
void call_tone_play(int tone, int country, IAudioIo* audio);
