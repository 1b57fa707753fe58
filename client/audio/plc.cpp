#include "client/audio/plc.h"

#include <algorithm>
#include <cstring>

#include "client/audio/dsp.h"

namespace {

constexpr unsigned WORK = PLC_HISTORY + 128;
constexpr uint16_t FULL_LEVEL = 64767;

// Sums that leave the sample range: the top clips to 32767, the bottom to -32758.
int16_t clip(int32_t x) {
    if (x >= 32768) return 32767;
    if (x < -32768) return -32758;
    return static_cast<int16_t>(x);
}

// A product of two samples (or a sample and a Q15 factor) back to a sample: the low 16 bits of >> 15.
int16_t mul15(int32_t a, int32_t b) {
    return static_cast<int16_t>((a * b) >> 15);
}

int16_t blend(int32_t a, int32_t wa, int32_t b, int32_t wb) {
    return static_cast<int16_t>((a * wa + b * wb) >> 15);
}

int16_t fir(const int16_t* x, unsigned row, unsigned at) {
    return fir_general(FRACTIONAL_DELAY[row], x + at, 0, 16);
}

// About 2 * mean product over v samples: X / v as 2 * m * (X / 65536) + (X mod 65536) * m / 32768.
int32_t normalise(int64_t x, int32_t m) {
    int64_t r = 2 * m * (x >> 16) + (((x & 0xFFFF) * m) >> 15);
    return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

int32_t root(int64_t x) {
    return sqrt_q15(static_cast<uint32_t>(std::clamp<int64_t>(x, 0, INT32_MAX)));
}

struct Analysis {
    const int16_t* x;
    unsigned v;
    int32_t m;

    // Normalised correlation of the last v samples with those l earlier.
    int32_t R(unsigned l) const { return normalise(dot48(x + PLC_HISTORY - v, x + PLC_HISTORY - v - l, v), m); }
    int32_t S(unsigned o) const {
        const int16_t* p = x + PLC_HISTORY - v - o;
        return normalise(dot48(p, p, v), m);
    }
};

// Continues one member's working copy past its history: a glide through the fractional delay into
// copies of the last period.
void extend(int16_t* x, unsigned T, unsigned F, int32_t step) {
    unsigned f6 = F >> 10;
    if (F < 32768) {
        unsigned g = std::min(T, f6);
        for (unsigned m = 0; m < g; ++m)
            x[PLC_HISTORY + m] =
                blend(fir(x, 64 - f6 + m, 273 + m - T), 32768 - m * step, x[PLC_HISTORY + m - T], m * step);
        for (unsigned n = PLC_HISTORY + g; n <= PLC_HISTORY + T; ++n) x[n] = x[n - T];
    } else {
        unsigned r0 = 64 - f6;
        x[PLC_HISTORY] = fir(x, r0, 271 - T);
        unsigned g = std::min(r0 - 1, T);
        for (unsigned i = 0; i < g; ++i)
            x[281 + i] = blend(fir(x, r0 - 1 - i, 272 + i - T), 32768 - i * step, x[PLC_HISTORY + i - T], i * step);
        for (unsigned n = 281 + g; n <= 281 + T; ++n) x[n] = x[n - T - 1];
    }
}

// The period buffers and spares of one member from its extended copy.
void fill_buffers(const int16_t* x, unsigned T, unsigned s0, bool carry, int32_t step,
                  int16_t (*buffers)[PLC_MAX_PERIOD], int16_t* spare, unsigned F) {
    unsigned s1 = carry ? s0 + 1 : s0;
    for (unsigned j = 0; j < T; ++j) {
        int32_t w = j * step;
        int16_t twoBack = x[PLC_HISTORY + j - 2 * T];
        buffers[2][j] = blend(x[PLC_HISTORY + j - T], 32768 - w, twoBack, w);
        buffers[3][j] = blend(x[281 + j - T], 32768 - w, twoBack, w);
        buffers[1][j] = blend(x[s1 + j], 32768 - w, twoBack, w);
    }
    spare[0] = carry ? x[s0] : x[PLC_HISTORY - T];
    spare[1] = x[PLC_HISTORY - T];
    if (F >= 32768) buffers[0][T - 1] = x[PLC_HISTORY];
}

// Pitch analysis of the history and the set-up of the generator, on the first missing pair.
void analyse(PlcState* s) {
    int16_t x[WORK] = {};
    int16_t y[WORK] = {};
    unsigned w = s->writeIndex;
    for (unsigned i = 0; i < PLC_HISTORY; ++i) {
        x[i] = s->historyA[(w + i) % PLC_HISTORY];
        y[i] = s->historyB[(w + i) % PLC_HISTORY];
    }

    // Coarse search on every other sample, scaled down.
    int16_t d[140];
    for (unsigned i = 0; i < 140; ++i) d[i] = static_cast<int16_t>(x[2 * i] >> 3);
    unsigned best = 0;
    int32_t bestValue = dot32(d, d + 60, 80);
    for (unsigned u = 1; u <= 40; ++u) {
        int32_t value = dot32(d + u, d + 60, 80);
        if (value > bestValue) {
            bestValue = value;
            best = u;
        }
    }
    unsigned v = 120 - 2 * best;
    Analysis a{x, v, static_cast<int32_t>(32768 / v)};

    // Fine search around the coarse period and the neighbours of the peak.
    int32_t rAbove = a.R(v + 1), rAt = a.R(v), rBelow = a.R(v - 1);
    int32_t better = rAt > rAbove ? rAt : rAbove;
    unsigned betterLag = rAt > rAbove ? v : v + 1;
    unsigned T0 = rBelow > better ? v - 1 : betterLag;
    int32_t H, K, M;
    if (T0 == v) {
        H = rAt;
        K = rBelow;
        M = rAbove;
    } else if (T0 == v + 1) {
        H = rAbove;
        int32_t r2 = a.R(v + 2);
        K = rAt;
        M = std::min(r2, v == 120 ? rAt : rAbove);
    } else {
        H = rBelow;
        int32_t r2 = a.R(v - 2);
        M = rAt;
        K = std::min(r2, v == 40 ? rAt : rBelow);
    }

    // Parabolic fit of the peak: offset delta (Q16) and fitted height c.
    int64_t h = H >= 2 ? H : 1, k = std::max(K, 0), mm = std::max(M, 0);
    int n = __builtin_clz(static_cast<uint32_t>(h));
    int64_t D, U;
    if (n >= 3) {
        D = (4 * h - 2 * (k + mm)) << (n - 3);
        U = (k - mm) << (n - 3);
    } else {
        int sh = 3 - n;
        D = 4 * (h >> sh) - 2 * ((k >> sh) + (mm >> sh));
        U = (k >> sh) - (mm >> sh);
    }
    int64_t delta = D >= 65536 ? U / (D >> 16) : U;
    int64_t e = (k >> 2) - (mm >> 2);
    int64_t c = std::max<int64_t>(0, h + (((e & 0xFFFF) * (delta >> 1)) >> 15) + 2 * (e >> 16) * (delta >> 1));

    // Fitted period, kept within what the period buffers hold.
    int64_t p = std::clamp<int64_t>(static_cast<int64_t>(T0) * 65536 - delta, int64_t(16) << 16,
                                    static_cast<int64_t>(PLC_MAX_PERIOD) << 16);
    unsigned T = static_cast<unsigned>(p >> 16);
    unsigned F = static_cast<unsigned>(p & 0xFFFF);

    // Level of the last period and of the one before, noise and decay.
    int32_t O = root(a.S(0));
    int32_t P = root(a.S(T0));
    int64_t E2 = 2 * static_cast<int64_t>(O) * P;
    s->noiseAmplitude = static_cast<uint16_t>(E2 > c ? root(std::min(c, E2 - c)) : 0);
    int64_t g1 = O < P ? 32768 * static_cast<int64_t>(P - O) / (static_cast<int64_t>(T0) * P) : 0;
    int64_t excess = E2 > c ? root(E2) - root(c) : 0;
    int64_t g2 = excess < O ? 32768 * excess / (static_cast<int64_t>(T0) * O) : 32768 / T0;
    s->gainStep = static_cast<uint16_t>(std::max(g1, g2));

    // Fade the newest samples by the decay they will continue with.
    for (unsigned i = 1; i <= 2 * T + 9; ++i) {
        int32_t f = std::max<int32_t>(32768 - static_cast<int32_t>(i * s->gainStep), 0);
        x[PLC_HISTORY - i] = mul15(x[PLC_HISTORY - i], f);
        y[PLC_HISTORY - i] = mul15(y[PLC_HISTORY - i], f);
    }

    int32_t step = static_cast<int32_t>(32768 / T);
    extend(x, T, F, step);
    extend(y, T, F, step);
    bool carry = F + (F ^ 32768) >= 65536;
    unsigned s0 = F < 32768 ? PLC_HISTORY : PLC_HISTORY + 1;
    fill_buffers(x, T, s0, carry, step, s->buffersA, s->spareA, F);
    fill_buffers(y, T, s0, carry, step, s->buffersB, s->spareB, F);

    s->period = static_cast<uint32_t>(p);
    s->periodCount = T;
    s->current = 0;
    s->nextNormal = s->nextLonger = 1;
    s->readIndex = F < 32768 ? T : T - 1;
    s->phase = static_cast<uint16_t>(F ^ 32768);
}

// The next synthetic pair: periods of T samples, one longer whenever the fraction carries.
PlcPair generate(PlcState* s) {
    if (!s->generating) return {0, 0};
    unsigned T = s->period >> 16;
    uint16_t F = static_cast<uint16_t>(s->period);
    int16_t a, b;
    if (s->readIndex < T) {
        a = s->buffersA[s->current][s->readIndex];
        b = s->buffersB[s->current][s->readIndex];
        ++s->readIndex;
    } else {
        uint32_t sum = uint32_t(s->phase) + F;
        s->phase = static_cast<uint16_t>(sum);
        if (sum > 0xFFFF) {
            a = s->spareA[0];
            b = s->spareB[0];
            s->spareA[0] = s->spareA[1];
            s->spareB[0] = s->spareB[1];
            s->current = s->nextLonger;
            s->readIndex = 0;
        } else {
            s->current = s->nextNormal;
            a = s->buffersA[s->current][0];
            b = s->buffersB[s->current][0];
            s->readIndex = 1;
        }
        s->nextNormal = 2;
        s->nextLonger = 3;
    }
    PlcPair out{mul15(a, s->gain), mul15(b, s->gain)};
    if (s->gain < s->gainStep)
        s->generating = false;
    else
        s->gain = static_cast<uint16_t>(s->gain - s->gainStep);
    return out;
}

// The synthetic pair with its noise.
PlcPair synthesise(PlcState* s) {
    PlcPair g = generate(s);
    int16_t noise[2];
    noise_fill(noise, 2, s->noiseAmplitude, &s->noiseState);
    return {clip(g.a + noise[0]), clip(g.b + noise[1])};
}

void store(PlcState* s, PlcPair p) {
    s->historyA[s->writeIndex] = p.a;
    s->historyB[s->writeIndex] = p.b;
    if (++s->writeIndex == PLC_HISTORY) s->writeIndex = 0;
}

PlcPair scaled(PlcPair p, uint16_t level) {
    int32_t f = std::min<int32_t>(level, 32768);
    return {mul15(p.a, f), mul15(p.b, f)};
}

} // namespace

void plc_reset(PlcState* state) {
    std::memset(state, 0, sizeof(*state));
    state->level = FULL_LEVEL;
}

PlcPair plc_good(PlcState* state, int16_t a, int16_t b) {
    PlcPair out{a, b};
    if (state->lost) {
        PlcPair g = synthesise(state);
        int32_t w = state->weight;
        out = {blend(a, w, g.a, 32768 - w), blend(b, w, g.b, 32768 - w)};
        if (state->weight > 32358)
            state->lost = false;
        else
            state->weight = static_cast<uint16_t>(state->weight + 409);
    }
    store(state, out);
    if (state->recoveryFade) {
        out = scaled(out, state->level);
        if (state->level > 32358) {
            state->level = FULL_LEVEL;
            state->recoveryFade = false;
        } else {
            state->level = static_cast<uint16_t>(state->level + 409);
        }
    }
    return out;
}

PlcPair plc_conceal(PlcState* state) {
    if (!state->lost) {
        analyse(state);
        state->generating = true;
        state->gain = 32768;
        state->lost = true;
        state->weight = 0;
        state->recoveryFade = true;
    }
    PlcPair p = synthesise(state);
    store(state, p);
    PlcPair out = scaled(p, state->level);
    state->level = static_cast<uint16_t>(state->level > 40 ? state->level - 40 : 0);
    return out;
}
