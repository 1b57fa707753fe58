/*
 * Converts 16-bit audio between rates in fixed ratios, evaluating one FIR filter per output sample
 * directly at that output's instant. A call switches on the type held in the state; each branch
 * pushes input samples into a circular history and evaluates a coefficient table whenever an
 * output instant falls due before the next push. After a push the index stands on the oldest
 * sample, and the filters start from there. History and index survive between calls but the
 * position inside a group of inputs does not, so a call covers whole groups. An init has to come
 * before the first conversion.
 */
#include "client/audio/resampler.h"

#include <cstring>

#include "client/audio/dsp.h"

namespace {

// Taps per downsampler type, which is also where push wraps the history, so no entry may exceed
// the 97 samples of Downsampler::history. For types 0 to 3 the table holds the first half and the
// centre, (length + 1) / 2 values: 33 taps need 17, 97 taps need 49. A changed length needs a
// changed table.
constexpr unsigned DOWN_LENGTH[RESAMPLER_TYPES] = {33, 49, 65, 97, 24, 24, 48};
constexpr unsigned UP_LENGTH = 16;

// 2:1, the first half of a 33-tap symmetric low-pass (tap 16 is the centre).
constexpr int16_t DOWN0[17] = {-33,  41,  72,   -51,   -179,  30,   378,   101,  -661,
                               -449, 987, 1197, -1295, -2874, 1515, 10215, 14785};
// 1:2: r reproduces the input 8 samples late, s interpolates half-way before it.
constexpr int16_t UP_R[16] = {143,  -358,  756,  -1321, 1975, -2591, 3032, 29511,
                              3032, -2591, 1975, -1321, 756,  -358,  143,  0};
// First half of a 16-tap symmetric filter whose centre lies between taps 7 and 8, so its output is
// 7.5 samples behind the newest input. UP_R peaks at tap 7 from the oldest, 8 samples behind. The
// two outputs made from one input are therefore half a sample apart, r first.
constexpr int16_t UP_S[8] = {82, -103, 62, 197, -893, 2385, -5735, 20393};

// The other ratios: Kaiser-windowed sincs (beta 5.5; the upsampler phases beta 5, half-width 8)
// with the cut-off at 0.9 of the lower rate's Nyquist frequency, each rounded to a DC gain of exactly
// 1.0. Downsampler types 4 to 6 and the upsampler phases are fractional delays of one such design.
constexpr int16_t DOWN1[25] = {
    -10,  8, 38,  45,  0,   -82,  -125,  -52,   123,  261,  188,  -121, -451,
    -463, 0, 672, 955, 377, -883, -1886, -1437, 1036, 4878, 8399, 9828,
};
constexpr int16_t DOWN2[33] = {
    -7,   1,    16,  30,  32,  12,  -29, -72,  -90,   -60,   21,   123, 191,  170,  41,   -158, -334,
    -374, -212, 125, 501, 712, 584, 75,  -660, -1293, -1425, -753, 776, 2902, 5100, 6754, 7370,
};
constexpr int16_t DOWN3[49] = {
    -4,  -1,   3,    10,   16,   21,   20,   13,   0,    -18,  -37,  -53,  -58,  -49,  -24,  14,  58,
    99,  125,  124,  91,   27,   -59,  -148, -220, -251, -227, -140, 0,    169,  331,  445,  472, 387,
    187, -105, -439, -744, -939, -948, -716, -221, 517,  1436, 2437, 3400, 4199, 4727, 4914,
};
// Centred on tap 11 of 24, 12 samples behind the newest; the closing zero only fills the row up to
// the length that it shares with DOWN4B.
constexpr int16_t DOWN4A[24] = {
    55,   0,     -214,  221,  348, -853, 0,   1866, -1744, -2857, 9741, 19642,
    9741, -2857, -1744, 1866, 0,   -853, 348, 221,  -214,  0,     55,   0,
};
constexpr int16_t DOWN4B[12] = {
    17, 91, -163, -103, 521, -242, -926, 1344, 754, -3770, 2071, 16790,
};
// The rows are centred at taps 11, 11 1/3 and 11 2/3. With one input pushed between two rows, the
// outputs lie 1 + 1/3 = 4/3 inputs apart, the step of a 4:3 conversion.
constexpr int16_t DOWN5[3][24] = {
    {-78,  108,   61,  -400, 488,   149, -1276, 1627, 236, -4362, 8759, 22133,
     8759, -4362, 236, 1627, -1276, 149, 488,   -400, 61,  108,   -78,  11},
    {-55,   10,    179,   -334, 88,   636,  -1161, 414,  1851, -3988, 2352, 20305,
     15360, -2293, -2053, 2283, -710, -563, 734,   -254, -140, 184,   -59,  -18},
    {-18,   -59,  184,   -140, -254, 734,   -563, -710, 2283, -2053, -2293, 15360,
     20305, 2352, -3988, 1851, 414,  -1161, 636,  88,   -334, 179,   10,    -55},
};
constexpr int16_t DOWN6[3][48] = {
    {-15,  -33,  -13,   49,    89,   28,   -115, -190,  -49,  235,  356,  72,    -440,  -627, -96,  804,
     1101, 117,  -1563, -2175, -132, 4377, 9069, 11066, 9069, 4377, -132, -2175, -1563, 117,  1101, 804,
     -96,  -627, -440,  72,    356,  235,  -49,  -190,  -115, 28,   89,   49,    -13,   -33,  -15,  4},
    {-1,   -23,  -33,  4,     69,    82,   -16,  -157,  -169,  42,   311,  308,   -96,   -569,  -531, 204,
     1022, 918,  -437, -1986, -1827, 1174, 6072, 10150, 10833, 7676, 2708, -1144, -2212, -1021, 583,  1131,
     518,  -350, -636, -275,  212,   355,  141,  -121,  -184,  -66,  62,   84,    26,    -26,   -30,  -7},
    {-7,   -30,  -26,   26,    84,    62,   -66,  -184,  -121,  141,  355,  212,   -275,  -636, -350, 518,
     1131, 583,  -1021, -2212, -1144, 2708, 7676, 10833, 10150, 6072, 1174, -1827, -1986, -437, 918,  1022,
     204,  -531, -569,  -96,   308,   311,  42,   -169,  -157,  -16,  82,   69,    4,     -33,  -23,  -1},
};
// Upsampler phases p1..p10 (index 0 unused).
constexpr int16_t UP_PHASE[11][16] = {
    {},
    {126, -224, 335, -320, -51, 1191, -4365, 25211, 14593, -5650, 2875, -1404, 577, -166, 11, 29},
    {29, 11, -166, 577, -1404, 2875, -5650, 14593, 25211, -4365, 1191, -51, -320, 335, -224, 126},
    {130, -305, 515, -652, 510, 304, -3020, 27009, 11614, -5197, 2880, -1531, 706, -251, 50, 6},
    {6, 50, -251, 706, -1531, 2880, -5197, 11614, 27009, -3020, 304, 510, -652, 515, -305, 130},
    {141, -348, 637, -926, 1039, -637, -1332, 28355, 8629, -4497, 2723, -1562, 786, -320, 90, -10},
    {-10, 90, -320, 786, -1562, 2723, -4497, 8629, 28355, -1332, -637, 1039, -926, 637, -348, 141},
    {103, -219, 305, -227, -240, 1503, -4813, 24123, 16129, -5802, 2817, -1304, 489, -103, -28, 35},
    {143, -364, 689, -1053, 1302, -1134, -348, 28836, 7178, -4081, 2592, -1544, 807, -345, 106, -16},
    {-16, 106, -345, 807, -1544, 2592, -4081, 7178, 28836, -348, -1134, 1302, -1053, 689, -364, 143},
    {35, -28, -103, 489, -1304, 2817, -5802, 16129, 24123, -4813, 1503, -240, -227, 305, -219, 103},
};

// Overwrites the oldest sample and leaves the index on the next oldest. The wrap uses the type's
// own length, not the size of the array, so a state must keep one type from its init on.
void push(Downsampler* s, unsigned length, int16_t x) {
    s->history[s->index] = x;
    if (++s->index == length) s->index = 0;
}

void push(Upsampler* s, int16_t x) {
    s->history[s->index] = x;
    if (++s->index == UP_LENGTH) s->index = 0;
}

int16_t up_r(const Upsampler* s) {
    return fir_general(UP_R, s->history, s->index, UP_LENGTH);
}
int16_t up_s(const Upsampler* s) {
    return fir_symmetric_even(UP_S, s->history, s->index, UP_LENGTH);
}
// Row k interpolates between taps 7 and 8 from the oldest. Rows 1 and 2 stand at 1/3 and 2/3 of
// the way, 3 and 4 at 1/4 and 3/4, 5 and 6 at 1/6 and 5/6, 7 and 10 at 3/8 and 5/8, 8 and 9 at 1/8
// and 7/8. The rows of a pair mirror each other.
int16_t up_p(const Upsampler* s, int k) {
    return fir_general(UP_PHASE[k], s->history, s->index, UP_LENGTH);
}

} // namespace

int resampler_type(unsigned ratio) {
    switch (ratio) {
    case 2:
    case 5:
        return 0;
    case 3:
        return 1;
    case 4:
        return 2;
    case 6:
        return 3;
    default:
        return -1;
    }
}

// A resampler_type result of -1 passed on here is stored as 65535. The state is then left without
// a cleared history, which is harmless because downsample returns on such a type before it reads
// any.
void downsampler_init(Downsampler* state, unsigned type) {
    state->type = static_cast<uint16_t>(type);
    if (type >= RESAMPLER_TYPES) return;
    state->index = 0;
    std::memset(state->history, 0, sizeof(state->history));
}

// Within a group an output is written after at least as many inputs have been read, so out may be
// the same buffer as in.
void downsample(Downsampler* state, const int16_t* in, unsigned count, int16_t* out) {
    if (state->type >= RESAMPLER_TYPES) return;
    const unsigned length = DOWN_LENGTH[state->type];
    const int16_t* h = state->history;
    switch (state->type) {
    case 0:
    case 1:
    case 2:
    case 3: {
        static constexpr const int16_t* HALVES[4] = {DOWN0, DOWN1, DOWN2, DOWN3};
        static constexpr unsigned RATIO[4] = {2, 3, 4, 6};
        const unsigned ratio = RATIO[state->type];
        for (unsigned i = 0; i < count; ++i) {
            push(state, length, *in++);
            out[i] = fir_symmetric_odd(HALVES[state->type], h, state->index, length);
            // The rest of the group goes in after the output, so the next output again follows the
            // first sample of its group. With ratio 3 the outputs follow inputs 0, 3, 6, and the
            // inputs between them still count through the history.
            for (unsigned k = 1; k < ratio; ++k) push(state, length, *in++);
        }
        break;
    }
    case 4:
        // Three inputs give two outputs 1.5 inputs apart: the first is centred 12 behind input 0,
        // the second 11.5 behind input 1. The third input makes no output but must be pushed to
        // keep the spacing into the next group.
        for (unsigned g = 0; g + 2 <= count; g += 2) {
            push(state, length, *in++);
            *out++ = fir_general(DOWN4A, h, state->index, length);
            push(state, length, *in++);
            *out++ = fir_symmetric_even(DOWN4B, h, state->index, length);
            push(state, length, *in++);
        }
        break;
    case 5:
        for (unsigned g = 0; g + 3 <= count; g += 3) {
            for (int p = 0; p < 3; ++p) {
                push(state, length, *in++);
                *out++ = fir_general(DOWN5[p], h, state->index, length);
            }
            push(state, length, *in++);
        }
        break;
    case 6:
        // Eight inputs give three outputs, taken after pushes 1, 3 and 6. The rows are centred at
        // taps 23, 23 2/3 and 23 1/3, so the outputs lie at 0, 2 + 2/3 and 5 + 1/3 inputs, steps
        // of 8/3. The last two pushes complete the group.
        for (unsigned g = 0; g + 3 <= count; g += 3) {
            push(state, length, *in++);
            *out++ = fir_general(DOWN6[0], h, state->index, length);
            for (int k = 0; k < 2; ++k) push(state, length, *in++);
            *out++ = fir_general(DOWN6[1], h, state->index, length);
            for (int k = 0; k < 3; ++k) push(state, length, *in++);
            *out++ = fir_general(DOWN6[2], h, state->index, length);
            for (int k = 0; k < 2; ++k) push(state, length, *in++);
        }
        break;
    }
}

void upsampler_init(Upsampler* state, unsigned type) {
    state->type = static_cast<uint16_t>(type);
    if (type >= RESAMPLER_TYPES) return;
    state->index = 0;
    std::memset(state->history, 0, sizeof(state->history));
}

void upsample(Upsampler* state, const int16_t* in, unsigned count, int16_t* out) {
    if (state->type >= RESAMPLER_TYPES) return;
    // Every input is read (pushed) before the outputs it makes are written: in place expansion.
    switch (state->type) {
    case 0:
        for (unsigned i = 0; i < count; ++i) {
            // With count 4 and in at out + 4, the first pass reads out[4] and writes out[0] and
            // out[1]; the last reads out[7] before it writes out[6] and out[7].
            push(state, in[i]);
            *out++ = up_r(state);
            *out++ = up_s(state);
        }
        break;
    case 1:
        for (unsigned i = 0; i < count; ++i) {
            push(state, in[i]);
            *out++ = up_r(state);
            *out++ = up_p(state, 1);
            *out++ = up_p(state, 2);
        }
        break;
    case 2:
        for (unsigned i = 0; i < count; ++i) {
            push(state, in[i]);
            *out++ = up_r(state);
            *out++ = up_p(state, 3);
            *out++ = up_s(state);
            *out++ = up_p(state, 4);
        }
        break;
    case 3:
        for (unsigned i = 0; i < count; ++i) {
            push(state, in[i]);
            *out++ = up_r(state);
            *out++ = up_p(state, 5);
            *out++ = up_p(state, 1);
            *out++ = up_s(state);
            *out++ = up_p(state, 2);
            *out++ = up_p(state, 6);
        }
        break;
    case 4:
        // Outputs are 2/3 of an input apart: 0, 2/3, then 4/3, which is 1/3 past the second input.
        for (unsigned i = 0; i + 2 <= count; i += 2) {
            push(state, in[i]);
            *out++ = up_r(state);
            *out++ = up_p(state, 2);
            push(state, in[i + 1]);
            *out++ = up_p(state, 1);
        }
        break;
    case 5:
        // Outputs are 3/4 of an input apart: 0 and 3/4, then 1 1/2 after the second push and 2 1/4
        // after the third.
        for (unsigned i = 0; i + 3 <= count; i += 3) {
            push(state, in[i]);
            *out++ = up_r(state);
            *out++ = up_p(state, 4);
            push(state, in[i + 1]);
            *out++ = up_s(state);
            push(state, in[i + 2]);
            *out++ = up_p(state, 3);
        }
        break;
    case 6:
        // Outputs are 3/8 of an input apart: 0, 3/8, 6/8, then 1/8, 4/8, 7/8 past the second
        // input, then 2/8 and 5/8 past the third. In place with in at out + 5, out[5] is
        // overwritten after the second push, when the first input has long been read.
        for (unsigned i = 0; i + 3 <= count; i += 3) {
            push(state, in[i]);
            *out++ = up_r(state);
            *out++ = up_p(state, 7);
            *out++ = up_p(state, 4);
            push(state, in[i + 1]);
            *out++ = up_p(state, 8);
            *out++ = up_s(state);
            *out++ = up_p(state, 9);
            push(state, in[i + 2]);
            *out++ = up_p(state, 3);
            *out++ = up_p(state, 10);
        }
        break;
    }
}
