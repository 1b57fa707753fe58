/*
 * Synthesizes tones from two phase-accumulating sine oscillators. Play and Stop edit the segment
 * list and the stored state, while Pass advances a state given by the caller, so one step can be
 * run over several copies before Keep stores one. A phase ends by sample count, but the sound ends
 * only at the next zero crossing; until then lastSample is nonzero. A tone counts as active while
 * remaining is nonzero.
 */
#include "client/audio/tone_generator.h"

#include "client/audio/dsp.h"

namespace {

// A 32-bit phase is one full turn and wraps by itself. At 1000 Hz the step is 268435000, so 16
// steps make almost exactly one period.
constexpr uint32_t HZ_INCREMENT = 268435; // 2^32 / 16000

// round(32768 * 2^(i/16)) as 16-bit values; the 17th entry 0 keeps the slope of the last step.
constexpr uint16_t POW2[17] = {32768, 34219, 35734, 37316, 38968, 40693, 42495, 44376, 46341,
                               48393, 50535, 52773, 55109, 57549, 60097, 62757, 0};

void reset_phases(ToneGenerator::State& s) {
    s.phase0 = s.phase1 = 0;
}

} // namespace

// The sum scales x by about 65536 / 1536, giving log2 of the gain in 16.16 fixed point. The whole
// part becomes a right shift, the top four fraction bits pick a table entry and the other twelve
// interpolate. For x = -1536 rounding gives a = -65537, so e = 2, m = 65535 and the result is
// 0x4000, one half.
uint16_t tone_gain(int32_t x) {
    const int32_t a = ((x * 21846) >> 15) + 42 * x;
    const int16_t e = static_cast<int16_t>(-(a >> 16));
    if (e > 15) return 0;
    const uint32_t i = (static_cast<uint32_t>(a) & 0xFFFF) >> 12;
    const uint32_t t = (static_cast<uint32_t>(a) << 4) & 0xFFFF;
    // The masks make the last table entry act as 65536: 0 - 62757 wraps to 2779, the true slope.
    const uint32_t m = POW2[i] + ((((POW2[i + 1] - POW2[i]) & 0xFFFFu) * t) >> 16);
    return static_cast<uint16_t>(((0x8000u >> e) * (m & 0xFFFF) + 0x4000) >> 15);
}

uint16_t tone_level_gain(int32_t level) {
    if (level < -30207) return 0;
    if (level > 2559) return 0x8000;
    return tone_gain(level - 2560);
}

// Equal levels give d = 0 and a depth of 0x4000; a second level 6 dB higher gives the full 0x8000.
uint16_t tone_relative_gain(int32_t level0, int32_t level1) {
    const int32_t d = level1 - level0;
    if (d < -31231) return 0;
    if (d > 1535) return 0x8000;
    return tone_gain(d - 1536);
}

void ToneGenerator::Clear() {
    segments.clear();
    state = State{};
}

bool ToneGenerator::Play(uint32_t newFlags, int count, const ToneSegment* list) {
    const bool wasActive = Active();
    if (!wasActive || (newFlags & TONE_FLAG_LOOP) || newFlags != flags || state.index >= segments.size()) {
        // an ended tone's segments go too, so a run of tones never grows the list
        Clear();
    } else {
        // queued behind what is still to play (DTMF digits one after another)
        segments.erase(segments.begin(), segments.begin() + state.index);
        // The segment now playing has moved to the front; its phase and remaining time carry on
        // untouched.
        state.index = 0;
    }
    // Must be set before Start, which reads the modulate flag to choose how gain1 is computed.
    flags = newFlags;
    if (count > 0 && list) segments.insert(segments.end(), list, list + count);
    // A cleared tone is silent: the new one starts at once. Nothing to play (no segments given)
    // starts nothing.
    if (!Active() && state.index < segments.size()) Start(state, state.index);
    return !wasActive && Active();
}

bool ToneGenerator::Stop(bool finishWave) {
    if (!Active()) return false;
    // An index past the end tells Pass that no segment follows, even for a looping tone.
    state.index = static_cast<uint32_t>(segments.size());
    state.onPhase = false;
    if (state.lastSample != 0 && finishWave) {
        state.remaining = 1;
        return false;
    }
    state.lastSample = 0;
    state.remaining = 0;
    reset_phases(state);
    return true;
}

void ToneGenerator::Start(State& s, uint32_t index) const {
    const ToneSegment& seg = segments[index];
    s.index = index;
    s.onPhase = seg.onMs != 0;
    // There are 16 nominal samples per millisecond. A segment without on time starts directly in
    // its off phase, as a pause. The oscillator phases are not reset here, so segments without a
    // gap join without a jump.
    s.remaining = 16u * (seg.onMs ? seg.onMs : seg.offMs);
    s.increment0 = seg.frequency1 * HZ_INCREMENT;
    s.increment1 = seg.frequency2 * HZ_INCREMENT;
    s.gain0 = tone_level_gain(seg.level1);
    s.gain1 = (flags & TONE_FLAG_MODULATE) ? tone_relative_gain(seg.level1, seg.level2) : tone_level_gain(seg.level2);
}

void ToneGenerator::NextSegment(State& s) const {
    uint32_t next = s.index + 1;
    if (next >= segments.size()) {
        if (!(flags & TONE_FLAG_LOOP) || segments.empty()) {
            s.index = static_cast<uint32_t>(segments.size());
            s.onPhase = false;
            s.remaining = s.lastSample != 0 ? 1 : 0; // the half-wave still finishes
            // For a looping list of a pause followed by two tones, the index runs 0, 1, 2, 1, 2.
            return;
        }
        // a lead pause plays once
        next = segments[0].onMs == 0 && segments.size() > 1 ? 1 : 0;
    }
    Start(s, next);
}

int16_t ToneGenerator::Generate(State& s, uint32_t steps, uint16_t g0, uint16_t g1) const {
    s.phase0 += steps * s.increment0;
    s.phase1 += steps * s.increment1;
    const int64_t s0 = sine_q15(static_cast<uint16_t>(s.phase0 >> 16));
    const int64_t s1 = sine_q15(static_cast<uint16_t>(s.phase1 >> 16));
    int64_t h;
    // The modulating factor swings between 0x8000 - 2 * g1 and 0x8000, so a depth of 0x4000 takes
    // the first oscillator from silence to full amplitude.
    if (flags & TONE_FLAG_MODULATE)
        h = (((((s1 * g1) >> 15) - g1 + 0x8000) * s0) >> 15) * g0;
    else
        h = s0 * g0 + s1 * g1;
    // Two loud oscillators can add up to twice full scale, so the sum is clipped before it is
    // narrowed to 16 bits.
    if (h >= 0x40000000) return 32767;
    if (h < -0x40000000) return -32768;
    return static_cast<int16_t>(h >> 15);
}

void ToneGenerator::Pass(State& s, int16_t* samples, unsigned n, uint32_t rate, bool quarter, bool received) const {
    if (s.remaining == 0) return;
    const uint32_t steps = rate ? 16000 / rate : 1;
    // Received audio ends the tone as Stop does with finishWave: a half-wave in progress still
    // completes.
    if ((flags & TONE_FLAG_AUTOOFF) && received) {
        s.remaining = s.lastSample != 0 ? 1 : 0;
        if (s.lastSample == 0) reset_phases(s);
        s.onPhase = false;
        s.index = static_cast<uint32_t>(segments.size());
    }
    uint16_t g0 = s.gain0, g1 = s.gain1;
    if (quarter) {
        g0 /= 4;
        // When modulating, g1 is a depth and not a volume, so lowering g0 alone makes the tone
        // quieter.
        if (!(flags & TONE_FLAG_MODULATE)) g1 /= 4;
    }
    for (unsigned i = 0; i < n && s.remaining != 0; i++) {
        if (s.onPhase) {
            s.lastSample = Generate(s, steps, g0, g1);
            samples[i] = half_scale(s.lastSample);
        } else if (s.lastSample != 0) {
            // the off time begins where the wave crosses zero
            const int16_t v = Generate(s, steps, g0, g1);
            if (v == 0 || (v < 0) != (s.lastSample < 0)) {
                s.lastSample = 0;
                reset_phases(s);
                if (!(flags & TONE_FLAG_PASSTHROUGH)) samples[i] = 0;
            } else {
                s.lastSample = v;
                samples[i] = half_scale(v);
            }
        } else if (!(flags & TONE_FLAG_PASSTHROUGH)) {
            samples[i] = 0;
        }
        // At 8 kHz 100 ms are 1600 units used up two per sample: the 800th sample finds 2 left and
        // ends the phase.
        if (s.remaining > steps) {
            s.remaining -= steps;
            continue;
        }
        if (s.index >= segments.size()) {
            // past the last segment: only a half-wave was left
            s.remaining = s.lastSample != 0 ? 1 : 0;
            continue;
        }
        if (s.onPhase) {
            s.onPhase = false;
            const uint16_t off = segments[s.index].offMs;
            if (off) {
                // The off time is counted from here, so a half-wave still finishing uses up part
                // of it.
                s.remaining = 16u * off;
                if (s.lastSample == 0) reset_phases(s);
                continue;
            }
        }
        // Reached after an off time, or straight from an on time whose segment has none.
        NextSegment(s);
    }
}
