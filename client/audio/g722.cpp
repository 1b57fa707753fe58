/*
 * Converts pairs of 16-bit samples to one code byte and back by splitting the signal into two
 * bands and coding, for each band, only the difference from a predicted value. Both directions run
 * the same loop per band: dequantise the difference with the current step size, let scale_low or
 * scale_high choose the next step, then let adapt update the predictor. This loop depends on the
 * code alone, so the band records of both ends stay equal if they start from a reset and handle
 * the same bytes in order. Each call also moves the 24-entry filter history on by two.
 */
#include "client/audio/g722.h"

#include <array>
#include <cstring>

namespace {

constexpr int saturate(int x) {
    return x > 32767 ? 32767 : (x < -32768 ? -32768 : x);
}

// The quadrature mirror filter, doubled so that both ends shift by whole bits.
constexpr int QMF[24] = {6,    -22,  -22,   106,  24,  -312, 64,   724, -420, -1610, 1902, 7752,
                         7752, 1902, -1610, -420, 724, 64,   -312, 24,  106,  -22,   -22,  6};

// Lower band quantiser decision levels (relative), code tables and inverse quantisers.
constexpr int Q6[31] = {0,   35,  72,  110,  150,  190,  233,  276,  323,  370,  422,  473,  530,  587,  650, 714,
                        786, 858, 940, 1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0};
// ILN and ILP give the 6-bit code of a negative and a non-negative difference by quantiser
// interval, 1 to 30. Entry 0 is not reached because the search starts at 1; the smallest code in
// the others is 4.
constexpr int ILN[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                         18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
constexpr int ILP[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                         46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
constexpr int WL[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr int RL42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr int ILB[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                         2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                         3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
constexpr int QM4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                         20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int QM5[32] = {-280,  -280,  -23352, -17560, -14120, -11664, -9752, -8184, -6864, -5712, -4696,
                         -3784, -2960, -2208,  -1520,  -880,   23352,  17560, 14120, 11664, 9752,  8184,
                         6864,  5712,  4696,   3784,   2960,   2208,   1520,  880,   280,   -280};
constexpr int QM6[64] = {-136,   -136,   -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280,
                         -11192, -10232, -9360, -8576, -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
                         -4008,  -3576,  -3168, -2776, -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
                         21904,  19008,  16704, 14984, 13512,  12280,  11192,  10232,  9360,   8576,   7856,
                         7192,   6576,   6000,  5456,  4944,   4464,   4008,   3576,   3168,   2776,   2400,
                         2032,   1688,   1360,  1040,  728,    432,    136,    -432,   -136};
// Upper band.
constexpr int QM2[4] = {-7408, -1616, 7408, 1616};
constexpr int IHN[3] = {0, 1, 0};
constexpr int IHP[3] = {0, 3, 2};
constexpr int WH[3] = {0, -214, 798};
constexpr int RH2[4] = {2, 1, 2, 1};

constexpr int LOW_NB_MAX = 18432;
constexpr int HIGH_NB_MAX = 22528;
// Both bands end at the same last index: 22528 / 64 = 352 for the upper, 18432 / 64 + 64 = 352 for
// the lower. Raising either limit needs a longer table.
constexpr int STEP_INDICES = 353;

// Step size by scale factor / 64: the upper band's index as it is, the lower band's plus 64.
constexpr std::array<int, STEP_INDICES> STEP = [] {
    std::array<int, STEP_INDICES> t{};
    for (int i = 0; i < STEP_INDICES; ++i) {
        // ILB holds one octave in 32 steps and the shift selects the octave. Index 0 gives 2048 >>
        // 10 = 2, times 4 is 8; index 64 gives 32. These are the det values that reset sets for nb
        // 0.
        int shift = 10 - (i >> 5);
        int v = shift < 0 ? ILB[i & 31] << -shift : ILB[i & 31] >> shift;
        t[i] = v << 2;
    }
    return t;
}();

// The lower band quantiser's decision levels for every step size it can have.
constexpr int LOW_STEPS = LOW_NB_MAX / 64 + 1;
constexpr std::array<std::array<int, 30>, LOW_STEPS> LEVELS = [] {
    std::array<std::array<int, 30>, LOW_STEPS> t{};
    // Small steps make neighbouring levels equal: at step 32 levels 1 to 3 are all 0 and level 4
    // is 1, so a difference of 0 lands in interval 4.
    for (int i = 0; i < LOW_STEPS; ++i)
        for (int k = 1; k < 30; ++k) t[i][k] = (Q6[k] * STEP[i + 64]) >> 12;
    return t;
}();

void reset_band(G722Band* band, int nb, int det) {
    std::memset(band, 0, sizeof(*band));
    band->nb = nb;
    band->det = det;
}

void reset(G722State* state) {
    std::memset(state, 0, sizeof(*state));
    reset_band(&state->band[0], 0, 32);
    reset_band(&state->band[1], 0, 8);
}

// Predictor adaptation and the next signal estimate after the quantised difference d.
void adapt(G722Band* s, int d) {
    s->d[0] = d;
    s->r[0] = saturate(s->s + d);
    s->p[0] = saturate(s->sz + d);

    // Second pole coefficient.
    for (int i = 0; i < 3; ++i) s->sg[i] = s->p[i] >> 15;
    int wd1 = saturate(s->a[1] * 4);
    int wd2 = (s->sg[0] == s->sg[1]) ? -wd1 : wd1;
    // Negating -32768 gives 32768, one beyond the int16 range.
    if (wd2 > 32767) wd2 = 32767;
    int wd3 = (wd2 >> 7) + ((s->sg[0] == s->sg[2]) ? 128 : -128);
    wd3 += (s->a[2] * 32512) >> 15;
    s->ap[2] = wd3 > 12288 ? 12288 : (wd3 < -12288 ? -12288 : wd3);

    // First pole coefficient.
    wd1 = (s->sg[0] == s->sg[1]) ? 192 : -192;
    wd2 = (s->a[1] * 32640) >> 15;
    s->ap[1] = saturate(wd1 + wd2);
    // Stability limit for the first pole coefficient, 15/16 in Q14 less the new second one, so
    // ap[2] has to be computed first. With ap[2] within +-12288 the limit lies between 3072 and
    // 27648 and cannot turn negative.
    wd3 = saturate(15360 - s->ap[2]);
    if (s->ap[1] > wd3)
        s->ap[1] = wd3;
    else if (s->ap[1] < -wd3)
        s->ap[1] = -wd3;

    // Zero coefficients, with leakage.
    wd1 = d == 0 ? 0 : 128;
    // From here sg holds signs of differences, so the pole update must already have used the signs
    // of p. The history is not shifted yet: d[1] to d[6] are still the earlier differences.
    s->sg[0] = d >> 15;
    for (int i = 1; i < 7; ++i) {
        s->sg[i] = s->d[i] >> 15;
        wd2 = (s->sg[i] == s->sg[0]) ? wd1 : -wd1;
        wd3 = (s->b[i] * 32640) >> 15;
        s->bp[i] = saturate(wd2 + wd3);
    }

    // Runs from the oldest entry down, so that no value is overwritten before it has been copied.
    for (int i = 6; i > 0; --i) {
        s->d[i] = s->d[i - 1];
        s->b[i] = s->bp[i];
    }
    for (int i = 2; i > 0; --i) {
        s->r[i] = s->r[i - 1];
        s->p[i] = s->p[i - 1];
        s->a[i] = s->ap[i];
    }

    // Pole and zero section estimates.
    wd1 = (s->a[1] * saturate(s->r[1] + s->r[1])) >> 15;
    wd2 = (s->a[2] * saturate(s->r[2] + s->r[2])) >> 15;
    s->sp = saturate(wd1 + wd2);
    int sz = 0;
    for (int i = 6; i > 0; --i) sz += (s->b[i] * saturate(s->d[i] + s->d[i])) >> 15;
    s->sz = saturate(sz);
    s->s = saturate(s->sp + s->sz);
}

// Scale factor adaptation of the lower band from its 4-bit code.
void scale_low(G722Band* s, int code4) {
    // The scale leaks by 1/128, then moves by an amount that depends on the code's magnitude, as
    // RL42 folds both signs together. From nb 0, code 8 adds 3042: index 47 + 64 = 111, and the
    // step grows from 32 to 88.
    int nb = ((s->nb * 127) >> 7) + WL[RL42[code4]];
    // This range keeps nb >> 6 inside both STEP and the encoder's LEVELS.
    s->nb = nb < 0 ? 0 : (nb > LOW_NB_MAX ? LOW_NB_MAX : nb);
    s->det = STEP[(s->nb >> 6) + 64];
}

void scale_high(G722Band* s, int code) {
    int nb = ((s->nb * 127) >> 7) + WH[RH2[code]];
    s->nb = nb < 0 ? 0 : (nb > HIGH_NB_MAX ? HIGH_NB_MAX : nb);
    s->det = STEP[s->nb >> 6];
}

// Holds a band signal to 15 bits, so that the sum and the difference of two bands in the decoder
// still fit int16.
int limit_band(int x) {
    return x > 16383 ? 16383 : (x < -16384 ? -16384 : x);
}

} // namespace

void g722_encoder_reset(G722State* state) {
    reset(state);
}

void g722_decoder_reset(G722State* state) {
    reset(state);
}

uint8_t g722_encode(G722State* state, const int16_t in[2]) {
    std::memmove(state->qmf, state->qmf + 2, 22 * sizeof(int16_t));
    state->qmf[22] = in[0];
    state->qmf[23] = in[1];
    int even = 0, odd = 0;
    for (int i = 0; i < 24; i += 2) {
        even += state->qmf[i] * QMF[i];
        odd += state->qmf[i + 1] * QMF[i + 1];
    }
    // The taps add up to 16384, so a constant input of 1000 leaves 500 in the lower band and 0 in
    // the upper. The decoder's shift by 12 makes up for this halving.
    int xlow = limit_band((odd + even) >> 15);
    int xhigh = limit_band((odd - even) >> 15);

    // Lower band: 6-bit adaptive quantiser, adapted on its top 4 bits.
    G722Band* low = &state->band[0];
    int el = saturate(xlow - low->s);
    // Maps -1 to 0 and -2 to 1, so one set of levels serves both signs.
    int wd = el >= 0 ? el : -(el + 1);
    const auto& levels = LEVELS[low->nb >> 6];
    int i = 1;
    while (i < 30 && wd >= levels[i]) ++i;
    int ilow = el < 0 ? ILN[i] : ILP[i];
    // The lowest two bits stay out of the adaptation, so a decoder that ignores them still tracks
    // the same state.
    int ril = ilow >> 2;
    // Needs the step the difference was quantised with, so it comes before scale_low replaces det.
    int dlow = (low->det * QM4[ril]) >> 15;
    scale_low(low, ril);
    adapt(low, dlow);

    // Upper band: 2-bit quantiser.
    G722Band* high = &state->band[1];
    int eh = saturate(xhigh - high->s);
    wd = eh >= 0 ? eh : -(eh + 1);
    int mih = wd >= ((564 * high->det) >> 12) ? 2 : 1;
    int ihigh = eh < 0 ? IHN[mih] : IHP[mih];
    int dhigh = (high->det * QM2[ihigh]) >> 15;
    scale_high(high, ihigh);
    adapt(high, dhigh);

    // After a reset two zero samples give ihigh 3 and ilow 58, hence byte 250.
    return static_cast<uint8_t>((ihigh << 6) | ilow);
}

bool g722_decode(G722State* state, int mode, uint8_t code, int16_t out[2]) {
    G722Band* low = &state->band[0];
    int ilow = code & 0x3F;
    int ihigh = (code >> 6) & 0x03;
    int q;
    if (mode <= 1)
        q = QM6[ilow];
    else if (mode == 2)
        q = QM5[ilow >> 1];
    else
        q = QM4[ilow >> 2];
    // The mode affects this output value only; the adaptation below uses the top 4 bits in every
    // mode. The estimate must be read before adapt moves it on.
    int rlow = limit_band(low->s + ((low->det * q) >> 15));
    int ril = ilow >> 2;
    int dlow = (low->det * QM4[ril]) >> 15;
    scale_low(low, ril);
    adapt(low, dlow);

    G722Band* high = &state->band[1];
    int dhigh = (high->det * QM2[ihigh]) >> 15;
    int rhigh = limit_band(dhigh + high->s);
    scale_high(high, ihigh);
    adapt(high, dhigh);

    std::memmove(state->qmf, state->qmf + 2, 22 * sizeof(int16_t));
    state->qmf[22] = static_cast<int16_t>(rlow + rhigh);
    state->qmf[23] = static_cast<int16_t>(rlow - rhigh);
    int first = 0, second = 0;
    for (int i = 0; i < 24; i += 2) {
        second += state->qmf[i] * QMF[i];
        first += state->qmf[i + 1] * QMF[i + 1];
    }
    first >>= 12;
    second >>= 12;
    out[0] = static_cast<int16_t>(saturate(first));
    out[1] = static_cast<int16_t>(saturate(second));
    // Compares the unsaturated values with the stored ones, so reaching exactly 32767 does not
    // count.
    return first != out[0] || second != out[1];
}
