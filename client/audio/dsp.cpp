#include "client/audio/dsp.h"

#include <algorithm>
#include <iterator>

namespace {

// Tables: sine over one turn in 128 steps (plus two for the interpolation), 2^(i / 1536) in Q15
// for the low eight bits of a gain code, and the inverse Gaussian distribution (about
// 10112 * inverse-normal(k / 256)) that shapes the noise.
constexpr int16_t SINE[130] = {
    0,      1608,   3212,   4808,   6393,   7962,   9512,   11039,  12540,  14010,  15447,  16846,  18205,
    19520,  20788,  22006,  23170,  24279,  25330,  26320,  27246,  28106,  28899,  29622,  30274,  30853,
    31357,  31786,  32138,  32413,  32610,  32729,  32767,  32729,  32610,  32413,  32138,  31786,  31357,
    30853,  30274,  29622,  28899,  28106,  27246,  26320,  25330,  24279,  23170,  22006,  20788,  19520,
    18205,  16846,  15447,  14010,  12540,  11039,  9512,   7962,   6393,   4808,   3212,   1608,   0,
    -1608,  -3212,  -4808,  -6393,  -7962,  -9512,  -11039, -12540, -14010, -15447, -16846, -18205, -19520,
    -20788, -22006, -23170, -24279, -25330, -26320, -27246, -28106, -28899, -29622, -30274, -30853, -31357,
    -31786, -32138, -32413, -32610, -32729, -32768, -32729, -32610, -32413, -32138, -31786, -31357, -30853,
    -30274, -29622, -28899, -28106, -27246, -26320, -25330, -24279, -23170, -22006, -20788, -19520, -18205,
    -16846, -15447, -14010, -12540, -11039, -9512,  -7962,  -6393,  -4808,  -3212,  -1608,  0,      1608,
};
constexpr uint16_t FINE[256] = {
    32768, 32783, 32798, 32812, 32827, 32842, 32857, 32872, 32887, 32901, 32916, 32931, 32946, 32961, 32976, 32991,
    33005, 33020, 33035, 33050, 33065, 33080, 33095, 33110, 33125, 33140, 33155, 33170, 33185, 33200, 33215, 33230,
    33245, 33260, 33275, 33290, 33305, 33320, 33335, 33350, 33365, 33380, 33395, 33410, 33425, 33440, 33455, 33470,
    33486, 33501, 33516, 33531, 33546, 33561, 33576, 33591, 33607, 33622, 33637, 33652, 33667, 33683, 33698, 33713,
    33728, 33743, 33759, 33774, 33789, 33804, 33820, 33835, 33850, 33865, 33881, 33896, 33911, 33927, 33942, 33957,
    33973, 33988, 34003, 34019, 34034, 34049, 34065, 34080, 34095, 34111, 34126, 34142, 34157, 34172, 34188, 34203,
    34219, 34234, 34250, 34265, 34281, 34296, 34312, 34327, 34343, 34358, 34374, 34389, 34405, 34420, 34436, 34451,
    34467, 34482, 34498, 34513, 34529, 34545, 34560, 34576, 34591, 34607, 34623, 34638, 34654, 34670, 34685, 34701,
    34716, 34732, 34748, 34764, 34779, 34795, 34811, 34826, 34842, 34858, 34874, 34889, 34905, 34921, 34937, 34952,
    34968, 34984, 35000, 35015, 35031, 35047, 35063, 35079, 35095, 35110, 35126, 35142, 35158, 35174, 35190, 35206,
    35221, 35237, 35253, 35269, 35285, 35301, 35317, 35333, 35349, 35365, 35381, 35397, 35413, 35429, 35445, 35461,
    35477, 35493, 35509, 35525, 35541, 35557, 35573, 35589, 35605, 35621, 35637, 35653, 35669, 35685, 35702, 35718,
    35734, 35750, 35766, 35782, 35798, 35814, 35831, 35847, 35863, 35879, 35895, 35912, 35928, 35944, 35960, 35976,
    35993, 36009, 36025, 36041, 36058, 36074, 36090, 36107, 36123, 36139, 36155, 36172, 36188, 36204, 36221, 36237,
    36254, 36270, 36286, 36303, 36319, 36335, 36352, 36368, 36385, 36401, 36417, 36434, 36450, 36467, 36483, 36500,
    36516, 36533, 36549, 36566, 36582, 36599, 36615, 36632, 36648, 36665, 36681, 36698, 36715, 36731, 36748, 36764,
};
constexpr int16_t NOISE[257] = {
    -32768, -26899, -24446, -22916, -21780, -20866, -20097, -19429, -18836, -18302, -17814, -17365, -16947, -16557,
    -16189, -15842, -15513, -15199, -14900, -14613, -14337, -14071, -13815, -13567, -13328, -13095, -12870, -12650,
    -12436, -12228, -12025, -11826, -11632, -11443, -11257, -11074, -10896, -10721, -10548, -10379, -10213, -10049,
    -9888,  -9730,  -9574,  -9420,  -9268,  -9119,  -8971,  -8825,  -8681,  -8539,  -8398,  -8259,  -8122,  -7986,
    -7851,  -7718,  -7586,  -7456,  -7326,  -7198,  -7071,  -6945,  -6820,  -6697,  -6574,  -6452,  -6331,  -6211,
    -6092,  -5974,  -5856,  -5739,  -5624,  -5508,  -5394,  -5280,  -5167,  -5054,  -4943,  -4831,  -4721,  -4610,
    -4501,  -4392,  -4283,  -4175,  -4068,  -3960,  -3854,  -3747,  -3642,  -3536,  -3431,  -3326,  -3222,  -3118,
    -3014,  -2911,  -2808,  -2705,  -2603,  -2501,  -2399,  -2297,  -2195,  -2094,  -1993,  -1892,  -1792,  -1691,
    -1591,  -1491,  -1391,  -1291,  -1191,  -1091,  -992,   -892,   -793,   -694,   -594,   -495,   -396,   -297,
    -198,   -99,    0,      99,     198,    297,    396,    495,    594,    694,    793,    892,    992,    1091,
    1191,   1291,   1391,   1491,   1591,   1691,   1792,   1892,   1993,   2094,   2195,   2297,   2399,   2501,
    2603,   2705,   2808,   2911,   3014,   3118,   3222,   3326,   3431,   3536,   3642,   3747,   3854,   3960,
    4068,   4175,   4283,   4392,   4501,   4610,   4721,   4831,   4943,   5054,   5167,   5280,   5394,   5508,
    5624,   5739,   5856,   5974,   6092,   6211,   6331,   6452,   6574,   6697,   6820,   6945,   7071,   7198,
    7326,   7456,   7586,   7718,   7851,   7986,   8122,   8259,   8398,   8539,   8681,   8825,   8971,   9119,
    9268,   9420,   9574,   9730,   9888,   10049,  10213,  10379,  10548,  10721,  10896,  11074,  11257,  11443,
    11632,  11826,  12025,  12228,  12436,  12650,  12870,  13095,  13328,  13567,  13815,  14071,  14337,  14613,
    14900,  15199,  15513,  15842,  16189,  16557,  16947,  17365,  17814,  18302,  18836,  19429,  20097,  20866,
    21780,  22916,  24446,  26899,  32767,
};

// 2^(i / 6) in Q15 for the sixths of an octave.
constexpr uint16_t COARSE[6] = {32768, 36781, 41285, 46341, 52016, 58386};

int16_t saturate16(int64_t x) {
    return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

// A FIR accumulator to int16: 32767 above 2^30 - 1, -32768 below -2^30, else shifted down by 15.
int16_t fir_result(int64_t sum) {
    if (sum > 1073741823) return 32767;
    if (sum < -1073741824) return -32768;
    return static_cast<int16_t>(sum >> 15);
}

// Taps c[0..count) on the circular history from start onwards (oldest to newest), and from start
// backwards (newest to oldest): two straight runs each, without a wrap test per tap. The sums are
// 32-bit; the filters of this module stay below 2^31 at full scale (sum of |taps| below 65536).
uint32_t taps_up(const int16_t* c, const int16_t* h, unsigned start, unsigned count, unsigned n) {
    unsigned first = std::min(count, n - start);
    uint32_t sum = 0;
    for (unsigned k = 0; k < first; ++k) sum += static_cast<uint32_t>(c[k] * h[start + k]);
    for (unsigned k = first; k < count; ++k) sum += static_cast<uint32_t>(c[k] * h[k - first]);
    return sum;
}

uint32_t taps_down(const int16_t* c, const int16_t* h, unsigned start, unsigned count, unsigned n) {
    unsigned first = std::min(count, start + 1);
    uint32_t sum = 0;
    for (unsigned k = 0; k < first; ++k) sum += static_cast<uint32_t>(c[k] * h[start - k]);
    for (unsigned k = first; k < count; ++k) sum += static_cast<uint32_t>(c[k] * h[n - 1 - (k - first)]);
    return sum;
}

int leading_zeros(uint32_t x) {
    return x ? __builtin_clz(x) : 32;
}

uint32_t isqrt64(uint64_t x) {
    uint64_t r = 0;
    for (uint64_t bit = uint64_t(1) << 62; bit; bit >>= 2) {
        if (x >= r + bit) {
            x -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return static_cast<uint32_t>(r);
}

// The raised-cosine window of the limiter, about 32768 * (1 - cos(pi * i / 40)).
constexpr uint16_t LIMIT_WINDOW[40] = {0,     102,   404,   906,   1604,  2494,  3572,  4828,  6258,  7852,
                                       9598,  11486, 13508, 15646, 17892, 20228, 22642, 25118, 27642, 30198,
                                       32768, 35338, 37894, 40418, 42894, 45308, 47644, 49890, 52028, 54050,
                                       55938, 57684, 59278, 60708, 61964, 63042, 63932, 64630, 65132, 65434};
// The limiter's detector: the newest sample itself.
constexpr int16_t LIMIT_DETECTOR[40] = {32767};
constexpr uint32_t Q31_ONE = 0x80000000u;

// lin(code) in Q15, for codes at or below 0.
int32_t lin_q15(int16_t code) {
    GainLin g = gain_lin(code);
    return g.exponent >= 0 ? g.mantissa << g.exponent : g.mantissa >> std::min(-g.exponent, 31);
}

int16_t limiter_step(PlaybackGain* s, int16_t x) {
    unsigned p = s->position;
    int32_t oldest = s->samples[p];
    s->samples[p] = static_cast<int32_t>((static_cast<int64_t>(x) * 65536 * s->gains[p]) >> 31);
    s->gains[p] = Q31_ONE;
    unsigned newest = p;
    p = (p + 1) % 40;
    s->position = static_cast<uint16_t>(p);

    int32_t u = saturate16((static_cast<int64_t>(s->samples[newest] >> 16) * s->detector[0]) >> 15);
    int32_t magnitude = u < 0 ? -u : u;
    if (magnitude > s->threshold) {
        int64_t excess = magnitude - s->threshold;
        int64_t divisor = (static_cast<int64_t>(LIMIT_WINDOW[39]) * magnitude) >> 16;
        int64_t v = excess >= 2 * divisor ? 65535 : ((excess << 16) / divisor) >> 1;
        // Attack: the stored samples ramp down towards the peak, which comes out at the threshold.
        for (unsigned i = 1; i < 40; ++i) {
            unsigned at = (p + i - 1) % 40;
            int64_t factor = static_cast<int64_t>(Q31_ONE) - v * LIMIT_WINDOW[i];
            s->samples[at] = static_cast<int32_t>((s->samples[at] * factor) >> 31);
        }
        int64_t factor = static_cast<int64_t>(Q31_ONE) - (v << 16);
        s->samples[newest] = static_cast<int32_t>((s->samples[newest] * factor) >> 31);
        // Release: the next 39 inputs come back up along the window.
        for (unsigned k = 0; k < 39; ++k) {
            unsigned at = (p + k) % 40;
            int64_t f = static_cast<int64_t>(Q31_ONE) - v * LIMIT_WINDOW[39 - k];
            s->gains[at] = static_cast<uint32_t>((static_cast<uint64_t>(s->gains[at]) * f) >> 31);
        }
    }
    return static_cast<int16_t>(oldest >> 16);
}

} // namespace

// Rows 0, 1 and 32 are the reference interpolators; the others are Kaiser-windowed sincs (cut-off 0.9
// of Nyquist, beta 5.75, half-width 8.5) scaled to the same DC gain of 0.985, and row 64 - k is row k
// reversed.
const int16_t FRACTIONAL_DELAY[64][16] = {
    {133, -345, 745, -1323, 1999, -2640, 3101, 28983, 3101, -2640, 1999, -1323, 745, -345, 133, -57},
    {-53, 130, -343, 751, -1352, 2077, -2823, 3573, 28973, 2639, -2455, 1917, -1292, 737, -346, 136},
    {-28, 129, -362, 777, -1383, 2137, -2972, 4012, 28984, 2144, -2234, 1813, -1260, 747, -366, 138},
    {-27, 125, -359, 781, -1408, 2211, -3152, 4501, 28935, 1702, -2046, 1727, -1224, 736, -365, 139},
    {-25, 122, -355, 783, -1431, 2281, -3329, 4999, 28866, 1270, -1858, 1638, -1186, 724, -363, 140},
    {-23, 118, -351, 784, -1451, 2349, -3503, 5505, 28779, 850, -1671, 1547, -1147, 710, -361, 141},
    {-21, 113, -345, 783, -1469, 2412, -3673, 6017, 28673, 441, -1483, 1455, -1105, 695, -358, 141},
    {-19, 109, -339, 781, -1484, 2472, -3840, 6537, 28548, 43, -1297, 1362, -1063, 679, -354, 141},
    {-17, 103, -331, 776, -1496, 2528, -4002, 7063, 28402, -342, -1111, 1268, -1019, 662, -349, 141},
    {-15, 98, -323, 770, -1505, 2580, -4160, 7594, 28239, -715, -927, 1172, -973, 644, -344, 141},
    {-12, 92, -314, 763, -1511, 2627, -4313, 8131, 28058, -1076, -744, 1076, -927, 625, -339, 140},
    {-9, 86, -304, 753, -1515, 2670, -4460, 8673, 27857, -1424, -564, 980, -879, 606, -332, 138},
    {-7, 79, -293, 742, -1515, 2708, -4601, 9218, 27642, -1760, -386, 883, -831, 585, -325, 137},
    {-4, 72, -282, 729, -1512, 2742, -4736, 9768, 27407, -2082, -210, 786, -782, 563, -318, 135},
    {-1, 65, -269, 715, -1506, 2770, -4864, 10320, 27154, -2391, -38, 689, -732, 541, -310, 133},
    {2, 57, -256, 698, -1497, 2793, -4985, 10875, 26885, -2686, 131, 593, -681, 518, -302, 131},
    {6, 49, -241, 680, -1484, 2811, -5099, 11431, 26596, -2968, 297, 497, -630, 495, -293, 129},
    {9, 40, -226, 660, -1469, 2824, -5205, 11989, 26297, -3237, 459, 401, -579, 471, -284, 126},
    {13, 31, -210, 638, -1450, 2831, -5302, 12547, 25977, -3491, 617, 307, -527, 446, -274, 123},
    {16, 22, -193, 615, -1427, 2833, -5392, 13106, 25643, -3732, 771, 213, -476, 421, -264, 120},
    {20, 13, -176, 589, -1402, 2828, -5472, 13663, 25296, -3959, 920, 121, -424, 396, -254, 117},
    {24, 3, -158, 562, -1373, 2818, -5542, 14220, 24932, -4173, 1065, 30, -372, 370, -244, 114},
    {28, -7, -139, 534, -1340, 2802, -5604, 14775, 24552, -4372, 1205, -59, -321, 345, -233, 110},
    {32, -17, -119, 503, -1305, 2780, -5655, 15327, 24160, -4558, 1340, -147, -269, 319, -222, 107},
    {36, -27, -98, 472, -1266, 2752, -5696, 15877, 23752, -4729, 1470, -233, -219, 293, -211, 103},
    {40, -38, -77, 438, -1224, 2718, -5726, 16422, 23335, -4887, 1594, -317, -168, 266, -199, 99},
    {44, -49, -56, 403, -1178, 2678, -5745, 16964, 22904, -5031, 1713, -399, -119, 240, -188, 95},
    {48, -60, -33, 366, -1129, 2631, -5753, 17500, 22462, -5162, 1826, -479, -70, 214, -176, 91},
    {52, -71, -10, 328, -1078, 2578, -5750, 18031, 22008, -5279, 1934, -556, -21, 188, -165, 87},
    {57, -83, 13, 289, -1023, 2519, -5735, 18556, 21543, -5383, 2036, -631, 26, 162, -153, 83},
    {61, -94, 37, 248, -965, 2454, -5707, 19074, 21066, -5474, 2132, -703, 73, 137, -141, 78},
    {65, -106, 61, 206, -903, 2383, -5668, 19585, 20582, -5551, 2221, -773, 118, 111, -129, 74},
    {88, -119, 95, 141, -813, 2284, -5605, 20093, 20093, -5605, 2284, -813, 141, 95, -119, 88},
    {74, -129, 111, 118, -773, 2221, -5551, 20582, 19585, -5668, 2383, -903, 206, 61, -106, 65},
    {78, -141, 137, 73, -703, 2132, -5474, 21066, 19074, -5707, 2454, -965, 248, 37, -94, 61},
    {83, -153, 162, 26, -631, 2036, -5383, 21543, 18556, -5735, 2519, -1023, 289, 13, -83, 57},
    {87, -165, 188, -21, -556, 1934, -5279, 22008, 18031, -5750, 2578, -1078, 328, -10, -71, 52},
    {91, -176, 214, -70, -479, 1826, -5162, 22462, 17500, -5753, 2631, -1129, 366, -33, -60, 48},
    {95, -188, 240, -119, -399, 1713, -5031, 22904, 16964, -5745, 2678, -1178, 403, -56, -49, 44},
    {99, -199, 266, -168, -317, 1594, -4887, 23335, 16422, -5726, 2718, -1224, 438, -77, -38, 40},
    {103, -211, 293, -219, -233, 1470, -4729, 23752, 15877, -5696, 2752, -1266, 472, -98, -27, 36},
    {107, -222, 319, -269, -147, 1340, -4558, 24160, 15327, -5655, 2780, -1305, 503, -119, -17, 32},
    {110, -233, 345, -321, -59, 1205, -4372, 24552, 14775, -5604, 2802, -1340, 534, -139, -7, 28},
    {114, -244, 370, -372, 30, 1065, -4173, 24932, 14220, -5542, 2818, -1373, 562, -158, 3, 24},
    {117, -254, 396, -424, 121, 920, -3959, 25296, 13663, -5472, 2828, -1402, 589, -176, 13, 20},
    {120, -264, 421, -476, 213, 771, -3732, 25643, 13106, -5392, 2833, -1427, 615, -193, 22, 16},
    {123, -274, 446, -527, 307, 617, -3491, 25977, 12547, -5302, 2831, -1450, 638, -210, 31, 13},
    {126, -284, 471, -579, 401, 459, -3237, 26297, 11989, -5205, 2824, -1469, 660, -226, 40, 9},
    {129, -293, 495, -630, 497, 297, -2968, 26596, 11431, -5099, 2811, -1484, 680, -241, 49, 6},
    {131, -302, 518, -681, 593, 131, -2686, 26885, 10875, -4985, 2793, -1497, 698, -256, 57, 2},
    {133, -310, 541, -732, 689, -38, -2391, 27154, 10320, -4864, 2770, -1506, 715, -269, 65, -1},
    {135, -318, 563, -782, 786, -210, -2082, 27407, 9768, -4736, 2742, -1512, 729, -282, 72, -4},
    {137, -325, 585, -831, 883, -386, -1760, 27642, 9218, -4601, 2708, -1515, 742, -293, 79, -7},
    {138, -332, 606, -879, 980, -564, -1424, 27857, 8673, -4460, 2670, -1515, 753, -304, 86, -9},
    {140, -339, 625, -927, 1076, -744, -1076, 28058, 8131, -4313, 2627, -1511, 763, -314, 92, -12},
    {141, -344, 644, -973, 1172, -927, -715, 28239, 7594, -4160, 2580, -1505, 770, -323, 98, -15},
    {141, -349, 662, -1019, 1268, -1111, -342, 28402, 7063, -4002, 2528, -1496, 776, -331, 103, -17},
    {141, -354, 679, -1063, 1362, -1297, 43, 28548, 6537, -3840, 2472, -1484, 781, -339, 109, -19},
    {141, -358, 695, -1105, 1455, -1483, 441, 28673, 6017, -3673, 2412, -1469, 783, -345, 113, -21},
    {141, -361, 710, -1147, 1547, -1671, 850, 28779, 5505, -3503, 2349, -1451, 784, -351, 118, -23},
    {140, -363, 724, -1186, 1638, -1858, 1270, 28866, 4999, -3329, 2281, -1431, 783, -355, 122, -25},
    {139, -365, 736, -1224, 1727, -2046, 1702, 28935, 4501, -3152, 2211, -1408, 781, -359, 125, -27},
    {138, -366, 747, -1260, 1813, -2234, 2144, 28984, 4012, -2972, 2137, -1383, 777, -362, 129, -28},
    {136, -346, 737, -1292, 1917, -2455, 2639, 28973, 3573, -2823, 2077, -1352, 751, -343, 130, -53},
};

GainLin gain_lin(int16_t code) {
    int x = code;
    GainLin g;
    int third = x >> 9; // thirds of an octave, floor
    g.exponent = third >= 0 ? third / 3 : -((-third + 2) / 3);
    int sixth = x >> 8;
    int coarse = COARSE[((sixth % 6) + 6) % 6];
    g.mantissa = (coarse * FINE[x & 255]) >> 15;
    return g;
}

void noise_fill(int16_t* out, int n, uint16_t amplitude, uint32_t* state) {
    uint32_t s = *state;
    for (int i = 0; i < n; ++i) {
        unsigned k = s >> 24;
        int32_t f = (s >> 8) & 0xFFFF;
        int32_t v = NOISE[k] + (((NOISE[k + 1] - NOISE[k]) * f) >> 16);
        out[i] = static_cast<int16_t>((static_cast<int32_t>(amplitude) * v) >> 15);
        s = s * 1664525u + 32767u;
    }
    *state = s;
}

int16_t sine_q15(uint16_t phase) {
    unsigned i = phase >> 9;
    int32_t frac = (phase << 7) & 65535;
    return static_cast<int16_t>(SINE[i] + (((SINE[i + 1] - SINE[i]) * frac) >> 16));
}

int32_t sqrt_q15(uint32_t x) {
    if (x == 0) return 0;
    int n = leading_zeros(x);
    if (n == 0) return 32767; // beyond the domain: the largest result
    int32_t y = static_cast<int32_t>((x << (n - 1)) >> 16);
    int32_t s = (29223 * y - 6685 * ((y * y) >> 15) + 335216640) >> 15;
    // An odd normalising shift leaves a factor sqrt(2) to take out: times sqrt(2), one more bit down.
    if ((n - 1) & 1) s = (s * 46341) >> 15;
    return s >> (n >> 1);
}

uint16_t cbrt_q15(uint32_t hi, uint16_t lo) {
    uint64_t target = ((static_cast<uint64_t>(hi) << 16) | lo) >> 2;
    uint32_t r = 0;
    for (int bit = 15; bit >= 0; --bit) {
        uint64_t c = r | (1u << bit);
        if (c * c * c <= target) r = static_cast<uint32_t>(c);
    }
    return static_cast<uint16_t>(r);
}

int16_t fir_general(const int16_t* coefficients, const int16_t* history, unsigned index, unsigned n) {
    return fir_result(static_cast<int32_t>(16384u + taps_up(coefficients, history, index, n, n)));
}

int16_t fir_symmetric_even(const int16_t* half, const int16_t* history, unsigned index, unsigned n) {
    unsigned newest = index == 0 ? n - 1 : index - 1;
    return fir_result(static_cast<int32_t>(16384u + taps_up(half, history, index, n / 2, n) +
                                           taps_down(half, history, newest, n / 2, n)));
}

int16_t fir_symmetric_odd(const int16_t* half, const int16_t* history, unsigned index, unsigned n) {
    unsigned newest = index == 0 ? n - 1 : index - 1;
    unsigned centre = (index + n / 2) % n;
    return fir_result(static_cast<int32_t>(16384u + taps_up(half, history, index, n / 2, n) +
                                           taps_down(half, history, newest, n / 2, n) +
                                           static_cast<uint32_t>(half[n / 2] * history[centre])));
}

int64_t dot48(const int16_t* x, const int16_t* y, int n) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += x[i] * y[i];
    return 2 * sum;
}

int32_t dot32(const int16_t* x, const int16_t* coefficients, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(x[i] * coefficients[i]);
    return static_cast<int32_t>(sum);
}

void apply_gain(int16_t gain, int16_t ceiling, const int16_t* in, int16_t* out, int n) {
    GainLin g = gain_lin(gain);
    int64_t m = g.mantissa;
    int b = 15 - g.exponent;
    if (ceiling < gain) {
        int32_t d = ceiling < 0 ? lin_q15(ceiling) : 32767;
        if (g.exponent >= 16) {
            m = 65535;
            b = 0;
        }
        b = std::min(b, 62);
        int64_t round = b ? (int64_t(1) << b) >> 1 : 0;
        for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp<int64_t>((round + m * in[i]) >> b, -d, d));
        return;
    }
    if (g.exponent < -16) {
        std::fill(out, out + n, 0);
        return;
    }
    // Without a ceiling a gain above 1 still must not wrap: saturate to the sample range.
    int64_t round = b > 0 ? (int64_t(1) << b) >> 1 : 0;
    for (int i = 0; i < n; ++i) {
        int64_t v = b >= 0 ? (round + m * in[i]) >> b : (m * in[i]) << -b;
        out[i] = saturate16(v);
    }
}

void playback_gain_init(PlaybackGain* state, int16_t gain, int16_t ceiling) {
    *state = PlaybackGain{};
    state->gain = static_cast<int16_t>(std::min<int>(gain, ceiling + 6143));
    state->ceiling = ceiling;
    state->limiting = ceiling < state->gain;
    state->detector = LIMIT_DETECTOR;
    state->windowParameter = 1;
    if (state->limiting) state->threshold = static_cast<uint16_t>(lin_q15(static_cast<int16_t>(ceiling - state->gain)));
    std::fill(std::begin(state->gains), std::end(state->gains), Q31_ONE);
}

void playback_gain(PlaybackGain* state, const int16_t* in, int16_t* out, int n) {
    const int16_t* from = in;
    if (state->limiting) {
        for (int i = 0; i < n; ++i) out[i] = limiter_step(state, in[i]);
        from = out;
    }
    apply_gain(state->gain, state->ceiling, from, out, n);
}

void capture_gain_init(CaptureGain* state, int16_t maxGain, int16_t target, bool quiet) {
    *state = CaptureGain{};
    int g = std::min<int>(maxGain, 24575);
    state->maxGain = static_cast<int16_t>(g);
    state->target = target;
    state->off = target >= g;
    if (state->off) return;
    int s = 0;
    if (g < 1536)
        for (s = 1; - 1536 * s >= g; ++s) {
        }
    state->preShift = s;
    GainLin t = gain_lin(target);
    GainLin m = gain_lin(static_cast<int16_t>(g));
    // The target lies below the maximum gain, so its exponent is negative when the maximum is small.
    int64_t tm = t.mantissa;
    int64_t energy =
        t.exponent <= 0 ? 2 * ((tm * tm) >> std::min(-2 * t.exponent, 62)) : 2 * ((tm * tm) << (2 * t.exponent));
    state->targetEnergy = static_cast<int32_t>(std::min<int64_t>(energy, 0x7FFFFFFF));
    int64_t targetAmplitude = isqrt64(static_cast<uint64_t>(state->targetEnergy / 2));
    int shift = m.exponent + s;
    uint64_t fixed =
        shift >= 0 ? static_cast<uint64_t>(m.mantissa) << shift : static_cast<uint64_t>(m.mantissa) >> -shift;
    state->mode = 1;
    state->quietThreshold = quiet ? (4 >> (2 * s)) : 0;
    state->maxEnergy = 0x7FFFFFFF;
    // Two equal stages: each the square root of the fixed gain.
    state->fixedGain = isqrt64(fixed << 15);
    state->rate = 16384;
    state->quietMinimum = 16384;
    uint32_t unity = static_cast<uint32_t>((uint64_t(1) << 30) / state->fixedGain); // 1 / F in Q15
    state->adaptiveGain = std::min<uint32_t>(unity, 32768) << 16;
    // Floor: (1 / F) * cbrt(min(F * At, 1)).
    uint64_t reach = std::min<uint64_t>((static_cast<uint64_t>(state->fixedGain) * targetAmplitude) >> 15, 32767);
    uint32_t root = cbrt_q15(static_cast<uint32_t>(reach << 16), 0);
    state->floorGain =
        static_cast<uint16_t>(std::min<uint64_t>((static_cast<uint64_t>(unity) * root) >> 15, 32768 - 1));
}

void capture_gain(CaptureGain* state, const int16_t* in, int16_t* out, int n) {
    if (state->off) {
        apply_gain(state->maxGain, 0, in, out, n);
        return;
    }
    const int64_t one = int64_t(32768) << 16;
    for (int i = 0; i < n; ++i) {
        int32_t x = in[i] >> state->preShift;
        int64_t a = state->adaptiveGain >> 16;
        int64_t g = (static_cast<int64_t>(state->fixedGain) * a) >> 15;
        int32_t y = saturate16((x * g) >> 15);
        if (state->mode == 1) y = saturate16((y * g) >> 15);
        int64_t word = state->adaptiveGain;
        if (a >= state->quietMinimum && 2 * x * x < state->quietThreshold) {
            word = std::max<int64_t>((word * 31) >> 5, static_cast<int64_t>(state->quietMinimum) << 16);
        } else {
            int64_t ya = (y * a) >> 15;
            int64_t err = std::max<int64_t>(2 * ya * ya - state->targetEnergy, 2 * int64_t(y) * y - state->maxEnergy);
            int64_t change = ((err < 0 ? -err : err) * a * state->rate) >> 30;
            if (err >= 0)
                word = std::max<int64_t>(word - change, static_cast<int64_t>(state->floorGain) << 16);
            else
                word = std::min<int64_t>(word + change, one);
        }
        state->adaptiveGain = static_cast<uint32_t>(word);
        out[i] = static_cast<int16_t>(y);
    }
}
