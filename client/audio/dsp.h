#pragma once

#include <cstdint>

// 16-bit fixed-point building blocks of the audio path and its two gain stages. Samples are int16;
// Q15 means value / 32768. All functions are pure integer code without allocation; in and out of the
// block functions may be the same buffer.

// Gain codes count 1/1536 octave (1536 doubles, 256 is about 1 dB): lin(x) = 2^(x / 1536), returned
// as a Q15 mantissa (32768..65535, 1.0 to 2.0) and a power of two: lin(x) = mantissa / 32768 * 2^exponent.
struct GainLin {
    int32_t mantissa;
    int32_t exponent;
};
GainLin gain_lin(int16_t code);

// The fractional-delay interpolators of the loss concealer: row k (1..63) centres on 8 - k / 64
// samples from the oldest tap, row 0 on 7; row 64 - k is row k reversed.
extern const int16_t FRACTIONAL_DELAY[64][16];

// n samples of Gaussian noise scaled by amplitude (Q15); advances state once per sample, also when
// amplitude is 0.
void noise_fill(int16_t* out, int n, uint16_t amplitude, uint32_t* state);
// Between the platform device, the mixer and the channels samples are at half the coders' (and the
// device's) scale: headroom for the mixer's sums. To half scale with rounding (32767 gives 16383),
// and back, doubled with saturation.
inline int16_t half_scale(int32_t x) {
    return static_cast<int16_t>(x >= 32767 ? 16383 : (x + 1) >> 1);
}
inline int16_t full_scale(int16_t x) {
    return x < -16384 ? int16_t(-32768) : x < 16384 ? static_cast<int16_t>(2 * x) : int16_t(32767);
}

// Sine of a 16-bit phase (65536 is one turn), Q15.
int16_t sine_q15(uint16_t phase);
// Square root of a Q31 value 0..2^31-1 as Q15.
int32_t sqrt_q15(uint32_t x);
// Cube root of hi * 65536 + lo; for a Q15 value v passed as (v << 16, 0) the Q15 cube root.
uint16_t cbrt_q15(uint32_t hi, uint16_t lo);

// One saturated FIR output over a circular history of n samples whose oldest sample is at index:
// accumulator 16384 plus the 32-bit products, then 32767 / -32768 beyond the int16 range of sum >> 15.
// The symmetric forms take the first half of the taps (plus the centre tap for an odd n).
int16_t fir_general(const int16_t* coefficients, const int16_t* history, unsigned index, unsigned n);
int16_t fir_symmetric_even(const int16_t* half, const int16_t* history, unsigned index, unsigned n);
int16_t fir_symmetric_odd(const int16_t* half, const int16_t* history, unsigned index, unsigned n);
// 2 * sum x[i] * y[i] in 64 bits (the concealer needs 40: it never wraps); sum x[i] * c[i] in 32 bits
// (wrapping).
int64_t dot48(const int16_t* x, const int16_t* y, int n);
int32_t dot32(const int16_t* x, const int16_t* coefficients, int n);

// Scales by lin(gain); when ceiling < gain the output is also limited to +-lin(ceiling) (32767 for a
// ceiling of 0 or more).
void apply_gain(int16_t gain, int16_t ceiling, const int16_t* in, int16_t* out, int n);

// Playback stage: a 40-sample look-ahead peak limiter followed by apply_gain(gain, ceiling). With
// gain 3072 and ceiling 0 quiet audio is raised 12 dB and peaks reach full scale without clipping,
// 40 samples late.
struct PlaybackGain {
    int16_t gain;
    int16_t ceiling;
    bool limiting;
    uint16_t position;
    uint16_t threshold;
    uint16_t windowParameter;
    const int16_t* detector;
    uint32_t gains[40];  // Q31
    int32_t samples[40]; // Q16
};
void playback_gain_init(PlaybackGain* state, int16_t gain, int16_t ceiling);
void playback_gain(PlaybackGain* state, const int16_t* in, int16_t* out, int n);

// Capture stage: automatic gain control of up to lin(maxGain) steering towards lin(target) of full
// scale (two cascaded equal stages); off (plain apply_gain(maxGain, 0)) when target >= maxGain.
struct CaptureGain {
    int16_t maxGain;
    int16_t target;
    bool off;
    int mode;
    int preShift;
    int32_t targetEnergy;
    int32_t maxEnergy;
    int32_t quietThreshold;
    uint32_t fixedGain;    // Q15, per stage
    uint16_t floorGain;    // Q15
    uint16_t quietMinimum; // Q15
    uint16_t rate;         // Q15
    uint32_t adaptiveGain; // Q15 gain in the upper 16 bits
};
void capture_gain_init(CaptureGain* state, int16_t maxGain, int16_t target, bool quiet);
void capture_gain(CaptureGain* state, const int16_t* in, int16_t* out, int n);
