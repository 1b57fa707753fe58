#pragma once

#include <cstdint>
#include <vector>

#include "client/audio/tones.h"

// Q15 gain (0x8000 = 1.0) of a tone level in 1/256 dB: 2560 and above full scale, below -30207
// silent, 6 dB of level doubling the amplitude.
uint16_t tone_level_gain(int32_t level);
// The modulation depth of a second oscillator at level1 relative to level0.
uint16_t tone_relative_gain(int32_t level0, int32_t level1);
// 2^(x/1536) in Q15 for x <= 0.
uint16_t tone_gain(int32_t x);

// The tone of the audio device manager: a list of segments played one after another, each an on
// time of one or two oscillators followed by an off time. The oscillators' gains are at the coders'
// and the device's scale (level 0 sounds about 10 dB below their full scale); the passes write the
// tone into the mixer's frames at its half scale. Tones switch at zero crossings: an on time
// that ends mid-wave finishes its half-wave first. The oscillators run at a nominal 16 kHz; a pass
// at 8 kHz takes two steps per sample.
class ToneGenerator {
public:
    // Where a tone is; a frame step runs its passes over copies and keeps one.
    struct State {
        uint32_t index = 0;
        bool onPhase = false;
        int16_t lastSample = 0;
        uint32_t remaining = 0; // 1/16 ms (samples at 16 kHz) left in the current phase
        uint32_t phase0 = 0, phase1 = 0;
        uint32_t increment0 = 0, increment1 = 0;
        uint16_t gain0 = 0, gain1 = 0;
    };

    ToneGenerator() { segments.reserve(16); }

    // Starts a tone, or queues its segments behind those not yet played when a non-looping tone
    // of the same flags plays. True when a tone now sounds that did not before.
    bool Play(uint32_t flags, int count, const ToneSegment* list);
    // Ends the tone; with finishWave a half-wave in progress still completes (and the tone stays
    // active until it has). True when the tone became silent at once.
    bool Stop(bool finishWave);
    // Clears every segment and the state.
    void Clear();

    bool Active() const { return state.remaining != 0; }
    uint32_t Flags() const { return flags; }
    // Only the closing half-wave of the last segment is left.
    bool Ended() const { return !state.onPhase && state.index >= segments.size(); }
    // Sent only: flag 16 without 32.
    bool SendOnly() const { return (flags & TONE_FLAG_PEER) && !(flags & TONE_FLAG_BOTH); }
    bool ToSend() const { return flags & (TONE_FLAG_PEER | TONE_FLAG_BOTH); }

    const State& Current() const { return state; }
    void Keep(const State& s) { state = s; }
    // One pass of the tone over n samples at rate (8000 or 16000) from s, changing s. quarter: the
    // speaker copy of a tone that is also sent (12 dB lower). received: a channel received a real
    // frame in this step (ends an autooff tone).
    void Pass(State& s, int16_t* samples, unsigned n, uint32_t rate, bool quarter, bool received) const;

private:
    void Start(State& s, uint32_t index) const;
    void NextSegment(State& s) const;
    int16_t Generate(State& s, uint32_t steps, uint16_t g0, uint16_t g1) const;

    std::vector<ToneSegment> segments;
    uint32_t flags = 0;
    State state;
};
