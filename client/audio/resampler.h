#pragma once

#include <cstdint>

// Fixed FIR sample-rate converters of 16-bit audio over a circular history, sample-exact across
// calls. Types by ratio: 0 = 2:1 / 1:2, 1 = 3:1 / 1:3, 2 = 4:1 / 1:4, 3 = 6:1 / 1:6, 4 = 3:2 / 2:3,
// 5 = 4:3 / 3:4, 6 = 8:3 / 3:8 (input:output for the downsampler, the reverse for the upsampler). A type
// above 6 processes nothing.
constexpr unsigned RESAMPLER_TYPES = 7;

// The type of an integer ratio of rates (2, 3, 4, 6; 5 maps to 0 as well); -1 for any other ratio.
int resampler_type(unsigned ratio);

struct Downsampler {
    uint16_t type;
    uint16_t index;
    int16_t history[97];
};
struct Upsampler {
    uint16_t type;
    uint16_t index;
    int16_t history[16];
};

void downsampler_init(Downsampler* state, unsigned type);
// count output samples from count * in / out input samples; types 4 to 6 take whole groups of
// outputs only (2 for type 4, 3 for 5 and 6) and ignore a remainder.
void downsample(Downsampler* state, const int16_t* in, unsigned count, int16_t* out);

void upsampler_init(Upsampler* state, unsigned type);
// count input samples to count * out / in output samples; types 4 to 6 take whole groups of inputs
// only (2 for type 4, 3 for 5 and 6). Each input sample is read before the outputs it makes are
// written, so in may lie inside out at the offset of the growth (in place expansion to the start).
void upsample(Upsampler* state, const int16_t* in, unsigned count, int16_t* out);
