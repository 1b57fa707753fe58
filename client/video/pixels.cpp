/*
 * Copies, crops, rotates and splits camera planes, and converts packed pixels to planar 4:2:0. A
 * cropping call normalises the rotation, clips the centred window to the source, then hands the
 * surviving rectangle to a worker that turns it by choosing start rows and pitch signs. The row
 * workers run from the widest registers to the narrowest: AVX2 blocks if the processor has them,
 * then SSE2 blocks, then single samples, each stage starting at the index where the previous one
 * stopped. The stages must give identical bytes, since the split between them depends on the width
 * and the machine.
 */
#include "client/video/pixels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// Says only that the compiler can emit AVX2 code here. Functions carrying the avx2 target
// attribute may be called only after HasAvx2() has answered true, as the rest of the program may
// run on processors without it.
#define TABULO_AVX2 1
#endif

namespace video {
namespace {

// Pointer arithmetic with signed pitches: rotations walk rows backwards.
inline const uint8_t* Row(const uint8_t* base, int pitch, int row) {
    // The cast comes before the multiplication, so the product is formed in pointer width and
    // keeps its sign; an int product could overflow on large planes.
    return base + static_cast<ptrdiff_t>(pitch) * row;
}
inline uint8_t* Row(uint8_t* base, int pitch, int row) {
    return base + static_cast<ptrdiff_t>(pitch) * row;
}

// Half of v rounded down, also below zero, where plain division would round towards zero: -3 gives
// -((1 + 3) / 2) = -2, and 3 gives 1.
int FloorHalf(int v) {
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

// The part of the centred window that lies inside the source, as a source rectangle and the
// top-left of its image in the destination.
struct Clip {
    // w and h are counted along the source axes. After a turn by 90 or 270 the image in the
    // destination is therefore h wide and w tall.
    int sx, sy, w, h, dx, dy;
};

// Works in window coordinates before rotation: ox and oy place the window in the source, and [ax,
// bx) by [ay, by) is the part inside it. A source 4 wide and a window 7 wide give ox = -2, ax = 2,
// bx = 6, hence sx = 0, w = 4 and, unrotated, dx = 2. When it answers false, c must not be used.
bool ClipWindow(int srcW, int srcH, int dstW, int dstH, unsigned rotation, Clip& c) {
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return false;
    const bool turned = rotation == 90 || rotation == 270;
    const int ww = turned ? dstH : dstW;
    const int wh = turned ? dstW : dstH;
    const int ox = FloorHalf(srcW - ww);
    const int oy = FloorHalf(srcH - wh);
    const int ax = std::max(0, -ox), bx = std::min(ww, srcW - ox);
    const int ay = std::max(0, -oy), by = std::min(wh, srcH - oy);
    if (ax >= bx || ay >= by) return false;
    c.sx = ox + ax;
    c.sy = oy + ay;
    c.w = bx - ax;
    c.h = by - ay;
    // Finds where the top-left corner of the rotated part lands. For 90 degrees, window column v
    // goes to row ww - 1 - v, so the last kept column, bx - 1, becomes the first row, ww - bx. The
    // other cases follow in the same way, and they must agree with the directions used in
    // RotatePlaneRect and RotatePairsRect.
    switch (rotation) {
    case 90:
        c.dx = ay;
        c.dy = ww - bx;
        break;
    case 180:
        c.dx = ww - bx;
        c.dy = wh - by;
        break;
    case 270:
        c.dx = wh - by;
        c.dy = ax;
        break;
    default:
        c.dx = ax;
        c.dy = ay;
        break;
    }
    return true;
}

#if defined(__SSE2__)
// SSE2 has no general byte shuffle, so the reversal takes three steps: the four 32-bit lanes end
// for end, the 16-bit halves within each, then the two bytes within each half.
inline __m128i Reverse16(__m128i v) {
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Eight bytes of each of eight rows into eight rows of eight bytes.
inline void Transpose8x8(const uint8_t* s, int sp, uint8_t* d, int dp) {
    auto load = [&](int r) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Row(s, sp, r))); };
    // Each round of interleaving doubles the run of bytes that come from one column: two rows,
    // then four, then eight. At the end c[i] holds column 2i in its low half and column 2i + 1 in
    // its high half, which is why each is stored as two rows.
    const __m128i a0 = _mm_unpacklo_epi8(load(0), load(1));
    const __m128i a1 = _mm_unpacklo_epi8(load(2), load(3));
    const __m128i a2 = _mm_unpacklo_epi8(load(4), load(5));
    const __m128i a3 = _mm_unpacklo_epi8(load(6), load(7));
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
    const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
    const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                          _mm_unpackhi_epi32(b1, b3)};
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Row(d, dp, 2 * i)), c[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Row(d, dp, 2 * i + 1)), _mm_srli_si128(c[i], 8));
    }
}
#endif

// Destination (x, y) = source (y, x); the destination is h wide and w tall.
void TransposePlane(const uint8_t* s, int sp, uint8_t* d, int dp, int w, int h) {
    // y0 outlives the block loop: it marks the first source row not yet handled. With h = 21 the
    // blocks cover rows 0 to 15 and the last loop does rows 16 to 20; without SSE2 it stays 0 and
    // that loop does the whole plane.
    int y0 = 0;
#if defined(__SSE2__)
    for (; y0 + 8 <= h; y0 += 8) {
        int x0 = 0;
        for (; x0 + 8 <= w; x0 += 8) Transpose8x8(Row(s, sp, y0) + x0, sp, Row(d, dp, x0) + y0, dp);
        // Columns right of the last full block, still only for the eight rows of this band.
        for (int x = x0; x < w; ++x) {
            for (int y = y0; y < y0 + 8; ++y) Row(d, dp, x)[y] = Row(s, sp, y)[x];
        }
    }
#endif
    for (int x = 0; x < w; ++x) {
        uint8_t* out = Row(d, dp, x);
        for (int y = y0; y < h; ++y) out[y] = Row(s, sp, y)[x];
    }
}

#if defined(TABULO_AVX2)
// The wider registers pay for the byte shuffles of reversal and pair splitting; chosen at run time.
bool HasAvx2() {
    // The processor is asked once, on the first call; the initialisation of a local static is
    // thread-safe, so concurrent first calls are fine.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Reverses s[0, w) into d up to a multiple of 32; answers how many were done.
__attribute__((target("avx2"))) int ReverseRowAvx2(const uint8_t* s, uint8_t* d, int w) {
    const __m256i mask = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                                          9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        // Reads blocks from the end of the source while writing from the start of the destination.
        // With w = 70, s[38, 70) goes to d[0, 32), then s[6, 38) to d[32, 64), and 64 is returned;
        // the caller still owes s[0, 6).
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + w - x - 32));
        const __m256i r = _mm256_shuffle_epi8(v, mask);
        // The byte shuffle reverses only within each 128-bit lane, so the two lanes must also
        // change places.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_permute2x128_si256(r, r, 1));
    }
    return x;
}

// Splits pairs into cb and cr up to a multiple of 32 pairs, in order or reversed.
__attribute__((target("avx2"))) int SplitRowAvx2(const uint8_t* s, uint8_t* cb, uint8_t* cr, int w, bool reversed) {
    // Keeps the first byte of each pair as a 16-bit value from 0 to 255. packus saturates signed
    // input, so without the mask a second byte in the upper half would turn the result into 0 or
    // 255.
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i flip = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11,
                                          8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i a, b;
        if (reversed) {
            // The 32 pairs that mirror output positions x to x + 31. The upper half of them has to
            // come out first, so it becomes a and the lower half b; flip reverses whole pairs and
            // leaves Cb before Cr inside each.
            const uint8_t* at = s + 2 * (w - x - 32);
            const __m256i hi = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), flip);
            const __m256i lo = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), flip);
            a = _mm256_permute2x128_si256(hi, hi, 1);
            b = _mm256_permute2x128_si256(lo, lo, 1);
        } else {
            a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * x));
            b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * x + 32));
        }
        // packus works per 128-bit lane: put the quarters back in order.
        const __m256i u = _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
        const __m256i v = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + x), _mm256_permute4x64_epi64(u, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + x), _mm256_permute4x64_epi64(v, 0xD8));
    }
    return x;
}
#endif

// s and d must not overlap: the front of d is written before the front of s has been read. A row
// of 50 takes 32 bytes by AVX2, 16 by SSE2 and 2 singly.
void ReverseRow(const uint8_t* s, uint8_t* d, int w) {
    int x = 0;
#if defined(TABULO_AVX2)
    if (HasAvx2()) x = ReverseRowAvx2(s, d, w);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + w - x - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), Reverse16(v));
    }
#endif
    for (; x < w; ++x) d[x] = s[w - 1 - x];
}

// w and h are the source rectangle's, and s and d point at the top-left corners of the two
// rectangles. The turns need no loops of their own: starting at the last row with a negated pitch
// flips one side vertically, and a transpose plus such a flip is a quarter turn. With w = 3 at 90
// degrees, source column 0 ends up in destination row 2.
void RotatePlaneRect(const uint8_t* s, int sp, uint8_t* d, int dp, int w, int h, unsigned rotation) {
    switch (rotation) {
    case 90: // destination (x, y) = source (w - 1 - y, x): the transpose written bottom row first
        TransposePlane(s, sp, Row(d, dp, w - 1), -dp, w, h);
        break;
    case 270: // destination (x, y) = source (y, h - 1 - x): the transpose of the source read upwards
        TransposePlane(Row(s, sp, h - 1), -sp, d, dp, w, h);
        break;
    case 180:
        for (int y = 0; y < h; ++y) ReverseRow(Row(s, sp, h - 1 - y), Row(d, dp, y), w);
        break;
    default:
        for (int y = 0; y < h; ++y) std::memcpy(Row(d, dp, y), Row(s, sp, y), static_cast<size_t>(w));
        break;
    }
}

// One row of (Cb, Cr) pairs into its two planes, in order or reversed.
void SplitRow(const uint8_t* s, uint8_t* cb, uint8_t* cr, int w, bool reversed) {
    // As in ReverseRow, x carries the progress from stage to stage; in reversed order it counts
    // output samples, so the source pair is w - 1 - x.
    int x = 0;
#if defined(TABULO_AVX2)
    if (HasAvx2()) x = SplitRowAvx2(s, cb, cr, w, reversed);
#endif
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; x + 16 <= w; x += 16) {
        __m128i a, b;
        if (reversed) {
            const uint8_t* at = s + 2 * (w - x - 16);
            // Pairs reversed: swap 16-bit lanes end for end.
            auto flip = [](__m128i v) {
                v = _mm_shuffle_epi32(v, 0x1B);
                return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
            };
            // The later eight pairs lead in the reversed output, so they go into a, which packus
            // places first.
            a = flip(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)));
            b = flip(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        } else {
            a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
            b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 16));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
#endif
    for (; x < w; ++x) {
        const uint8_t* p = s + 2 * (reversed ? w - 1 - x : x);
        cb[x] = p[0];
        cr[x] = p[1];
    }
}

// Pitches here in bytes (sp covers pairs: two bytes a sample).
void TransposePairs(const uint8_t* s, int sp, uint8_t* cb, uint8_t* cr, int dp, int w, int h) {
    // Strips of 16 source rows keep the number of rows visited per column small, so cache lines
    // loaded for one column can still serve the next, while each destination row receives runs of
    // up to 16 adjacent bytes. With h = 40 the strips are rows 0-15, 16-31 and 32-39.
    constexpr int kTile = 16;
    for (int y0 = 0; y0 < h; y0 += kTile) {
        const int y1 = std::min(h, y0 + kTile);
        for (int x = 0; x < w; ++x) {
            uint8_t* outCb = Row(cb, dp, x);
            uint8_t* outCr = Row(cr, dp, x);
            for (int y = y0; y < y1; ++y) {
                const uint8_t* p = Row(s, sp, y) + 2 * x;
                outCb[y] = p[0];
                outCr[y] = p[1];
            }
        }
    }
}

// The counterpart of RotatePlaneRect with two destinations, both flipped by the same start row and
// negated pitch so that Cb and Cr stay in step. sp is in bytes, so a source row without a gap
// measures 2 * w.
void RotatePairsRect(const uint8_t* s, int sp, uint8_t* cb, uint8_t* cr, int dp, int w, int h, unsigned rotation) {
    switch (rotation) {
    case 90:
        TransposePairs(s, sp, Row(cb, dp, w - 1), Row(cr, dp, w - 1), -dp, w, h);
        break;
    case 270:
        TransposePairs(Row(s, sp, h - 1), -sp, cb, cr, dp, w, h);
        break;
    case 180:
        for (int y = 0; y < h; ++y) SplitRow(Row(s, sp, h - 1 - y), Row(cb, dp, y), Row(cr, dp, y), w, true);
        break;
    default:
        // Rows without gaps are one long row: no per-row overhead.
        if (sp == 2 * w && dp == w && static_cast<int64_t>(w) * h <= INT32_MAX) {
            SplitRow(s, cb, cr, w * h, false);
            break;
        }
        for (int y = 0; y < h; ++y) SplitRow(Row(s, sp, y), Row(cb, dp, y), Row(cr, dp, y), w, false);
        break;
    }
}

// Other values, 450 and 45 among them, become 0 rather than being reduced to a quarter turn. Doing
// this once at the entry points lets clipping and copying work from the same value.
unsigned Known(unsigned rotation) {
    return rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0;
}

// BT.601 limited range, integer; >> on negative values is arithmetic.
inline uint8_t LumaOf(int r, int g, int b) {
    // The 128 rounds to nearest before the division by 256. White gives (220 * 255 + 128) >> 8 =
    // 219, plus 16 is 235; black gives 16. The result stays within 16 to 235, so the cast cuts
    // nothing off.
    return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
inline uint8_t CbOf(int r, int g, int b) {
    // The three weights add up to zero, here and in CrOf, so any grey gives exactly 128. Full blue
    // gives (112 * 255 + 128) >> 8 = 112, hence 240; full yellow gives -112, hence 16.
    return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t CrOf(int r, int g, int b) {
    return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

#if defined(__SSE2__)
// Sums of products of four pixels' bytes with four 16-bit coefficients (the same for each pixel),
// one 32-bit sum a pixel, rounded and shifted: (sum + 128) >> 8.
inline __m128i WeighFour(__m128i pixels, __m128i coeff) {
    const __m128i zero = _mm_setzero_si128();
    // madd leaves two partial sums per pixel, one for bytes 0 and 1 and one for bytes 2 and 3.
    // They are 32 bits wide, which is needed: 129 * 255 = 32895 already exceeds a signed 16-bit
    // lane. The casts to float only relabel the bits, to reach a shuffle that takes lanes from two
    // registers.
    const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), coeff));
    const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), coeff));
    // Gathers the first partial sums of all four pixels, then the second ones, so that one
    // addition completes each pixel in its original order.
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), _mm_set1_epi32(128)), 8);
}

// The coefficients r, g, b at the byte positions of R, G and B.
template <int RI, int GI, int BI>
inline __m128i Coeffs(int16_t r, int16_t g, int16_t b) {
    // The position not named by RI, GI or BI keeps weight 0, which is how the alpha byte drops out
    // of the sums.
    int16_t c[4] = {0, 0, 0, 0};
    c[RI] = r;
    c[GI] = g;
    c[BI] = b;
    // _mm_set_epi16 takes its highest lane first, so c[0] ends up on the byte at the lowest
    // address of each pixel.
    return _mm_set_epi16(c[3], c[2], c[1], c[0], c[3], c[2], c[1], c[0]);
}
#endif

// Luma of one row of 32-bit pixels; with chroma, Cb and Cr of its even pixels too.
template <int RI, int GI, int BI>
void Row32(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int w, int x = 0) {
#if defined(__SSE2__)
    // x is the first pixel still to do and must be even, because chroma goes to x / 2. The weights
    // and offsets repeat those of LumaOf, CbOf and CrOf; a change in one place must be made in the
    // others, or colours would shift where the vector part of a row ends.
    const __m128i cy = Coeffs<RI, GI, BI>(66, 129, 25);
    const __m128i ccb = Coeffs<RI, GI, BI>(-38, -74, 112);
    const __m128i ccr = Coeffs<RI, GI, BI>(112, -94, -18);
    const __m128i sixteen = _mm_set1_epi16(16), half = _mm_set1_epi16(128);
    for (; x + 16 <= w; x += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(s + 4 * x);
        const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1);
        const __m128i v2 = _mm_loadu_si128(p + 2), v3 = _mm_loadu_si128(p + 3);
        const __m128i w0 = _mm_add_epi16(_mm_packs_epi32(WeighFour(v0, cy), WeighFour(v1, cy)), sixteen);
        const __m128i w1 = _mm_add_epi16(_mm_packs_epi32(WeighFour(v2, cy), WeighFour(v3, cy)), sixteen);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(w0, w1));
        if (cb) {
            // The even pixels of the sixteen: the first of each pair.
            auto evens = [](__m128i a, __m128i b) {
                return _mm_castps_si128(
                    _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
            };
            const __m128i e0 = evens(v0, v1), e1 = evens(v2, v3);
            const __m128i b16 = _mm_add_epi16(_mm_packs_epi32(WeighFour(e0, ccb), WeighFour(e1, ccb)), half);
            const __m128i r16 = _mm_add_epi16(_mm_packs_epi32(WeighFour(e0, ccr), WeighFour(e1, ccr)), half);
            // Sixteen pixels yield eight chroma samples. packus doubles them to fill the register,
            // and only the low eight bytes are stored, so nothing is written past the samples due.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), _mm_packus_epi16(b16, b16));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_packus_epi16(r16, r16));
        }
    }
#endif
    for (int i = x; i < w; ++i) {
        const uint8_t* p = s + 4 * i;
        y[i] = LumaOf(p[RI], p[GI], p[BI]);
    }
    // A null cb asks for luma only, and cr is then not touched either.
    if (!cb) return;
    // The bound i + 1 < w leaves out an unpaired last pixel. With w = 19 and the first 16 done, i
    // = 16 writes sample 8 and i = 18 stops, which makes nine samples in all.
    for (int i = x; i + 1 < w; i += 2) {
        const uint8_t* p = s + 4 * i;
        cb[i / 2] = CbOf(p[RI], p[GI], p[BI]);
        cr[i / 2] = CrOf(p[RI], p[GI], p[BI]);
    }
}

#if defined(TABULO_AVX2)
// As WeighFour, eight pixels: sums of pixels 0-3 in the low lane, 4-7 in the high one.
__attribute__((target("avx2"))) inline __m256i WeighEight(__m256i pixels, __m256i coeff) {
    // The unpacks work per lane: lo holds pixels 0, 1, 4 and 5, hi holds 2, 3, 6 and 7. The
    // per-lane shuffles below bring them back to 0-3 and 4-7.
    const __m256i zero = _mm256_setzero_si256();
    const __m256 lo = _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), coeff));
    const __m256 hi = _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), coeff));
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(even, odd), _mm256_set1_epi32(128)), 8);
}

// Pixels 0, 2, 8, 10 of a and b in the low lane, 4, 6, 12, 14 in the high one.
__attribute__((target("avx2"))) inline __m256i EvenPixels(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Sixteen chroma samples, in order, from the even pixels of thirty-two.
__attribute__((target("avx2"))) inline __m128i ChromaSixteen(__m256i e0, __m256i e1, __m256i coeff) {
    // After packs, the eight 32-bit units hold the samples of pixels (0, 2), (8, 10), (16, 18),
    // (24, 26), (4, 6), (12, 14), (20, 22), (28, 30). Taking units 0, 4, 1, 5, 2, 6, 3, 7 restores
    // ascending order. The table depends on the layout made by EvenPixels.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i c16 =
        _mm256_permutevar8x32_epi32(_mm256_packs_epi32(WeighEight(e0, coeff), WeighEight(e1, coeff)), order);
    const __m256i c8 = _mm256_add_epi16(c16, _mm256_set1_epi16(128));
    // Each lane now holds its eight samples twice; 0x08 brings quarters 0 and 2 together in the
    // low half, which is samples 0 to 15.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(c8, c8), 0x08));
}

// Row32 thirty-two pixels at a time; the rest goes to Row32.
template <int RI, int GI, int BI>
__attribute__((target("avx2"))) void Row32Avx2(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int w,
                                               int start = 0) {
    const __m256i cy = _mm256_broadcastsi128_si256(Coeffs<RI, GI, BI>(66, 129, 25));
    const __m256i ccb = _mm256_broadcastsi128_si256(Coeffs<RI, GI, BI>(-38, -74, 112));
    const __m256i ccr = _mm256_broadcastsi128_si256(Coeffs<RI, GI, BI>(112, -94, -18));
    const __m256i sixteen = _mm256_set1_epi16(16);
    int x = start;
    for (; x + 32 <= w; x += 32) {
        const __m256i* p = reinterpret_cast<const __m256i*>(s + 4 * x);
        const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
        const __m256i v2 = _mm256_loadu_si256(p + 2), v3 = _mm256_loadu_si256(p + 3);
        // packs and packus work per lane: each permute puts the quarters back in order.
        const __m256i w0 = _mm256_permute4x64_epi64(_mm256_packs_epi32(WeighEight(v0, cy), WeighEight(v1, cy)), 0xD8);
        const __m256i w1 = _mm256_permute4x64_epi64(_mm256_packs_epi32(WeighEight(v2, cy), WeighEight(v3, cy)), 0xD8);
        const __m256i luma = _mm256_packus_epi16(_mm256_add_epi16(w0, sixteen), _mm256_add_epi16(w1, sixteen));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm256_permute4x64_epi64(luma, 0xD8));
        if (cb) {
            const __m256i e0 = EvenPixels(v0, v1), e1 = EvenPixels(v2, v3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), ChromaSixteen(e0, e1, ccb));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), ChromaSixteen(e0, e1, ccr));
        }
    }
    // x is a multiple of 32 past start, so an even start stays even as Row32 needs. A row of 50
    // pixels leaves 18: one SSE2 block of 16 and two single pixels.
    Row32<RI, GI, BI>(s, y, cb, cr, w, x);
}
#endif

// The row routine is chosen once per picture. Both candidates share one signature, and the start
// index is passed explicitly because default arguments do not apply through a function pointer.
template <int RI, int GI, int BI>
void Rgb32ToI420(const I420Planes& dst, const uint8_t* src, int srcPitch, int width, int height) {
    if (width <= 0 || height <= 0) return;
    void (*row)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int) = Row32<RI, GI, BI>;
#if defined(TABULO_AVX2)
    if (HasAvx2()) row = Row32Avx2<RI, GI, BI>;
#endif
    // Two rows a turn, so a height of 5 converts rows 0 to 3. The first of the two supplies the
    // chroma row y / 2; the second passes null chroma pointers and adds only its luma.
    for (int y = 0; y + 1 < height; y += 2) {
        row(Row(src, srcPitch, y), Row(dst.y, dst.yPitch, y), Row(dst.cb, dst.chromaPitch, y / 2),
            Row(dst.cr, dst.chromaPitch, y / 2), width, 0);
        row(Row(src, srcPitch, y + 1), Row(dst.y, dst.yPitch, y + 1), nullptr, nullptr, width, 0);
    }
}

} // namespace

void crop_rotate_plane(int srcWidth, int srcHeight, int srcPitch, const uint8_t* src, int dstWidth, int dstHeight,
                       int dstPitch, uint8_t* dst, unsigned rotation) {
    rotation = Known(rotation);
    Clip c{};
    if (!ClipWindow(srcWidth, srcHeight, dstWidth, dstHeight, rotation, c)) return;
    // The rectangle is already clipped, so the worker does no bounds checks; the destination
    // corner is the one ClipWindow computed for this same rotation.
    RotatePlaneRect(Row(src, srcPitch, c.sy) + c.sx, srcPitch, Row(dst, dstPitch, c.dy) + c.dx, dstPitch, c.w, c.h,
                    rotation);
}

void crop_rotate_chroma_pairs(int srcWidth, int srcHeight, int srcPitch, const uint8_t* src, int dstWidth,
                              int dstHeight, int dstPitch, uint8_t* dstCb, uint8_t* dstCr, unsigned rotation) {
    rotation = Known(rotation);
    Clip c{};
    if (!ClipWindow(srcWidth, srcHeight, dstWidth, dstHeight, rotation, c)) return;
    // The caller's source pitch counts pairs, the workers want bytes; the column offset c.sx is
    // doubled for the same reason. The destination planes hold one byte a sample, so dstPitch
    // stays as it is and one offset serves both.
    const int sp = 2 * srcPitch;
    const ptrdiff_t at = static_cast<ptrdiff_t>(c.dy) * dstPitch + c.dx;
    RotatePairsRect(Row(src, sp, c.sy) + 2 * c.sx, sp, dstCb + at, dstCr + at, dstPitch, c.w, c.h, rotation);
}

void argb_to_i420(const I420Planes& dst, const uint8_t* src, int srcPitch, int width, int height) {
    // The numbers are the byte positions of R, G and B within a pixel; alpha is at the remaining
    // position, 0.
    Rgb32ToI420<1, 2, 3>(dst, src, srcPitch, width, height);
}

void rgba_to_i420(const I420Planes& dst, const uint8_t* src, int srcPitch, int width, int height) {
    Rgb32ToI420<0, 1, 2>(dst, src, srcPitch, width, height);
}

void yuyv_to_i420(const I420Planes& dst, const uint8_t* src, int srcPitch, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const int pairs = width / 2;
    for (int y = 0; y + 1 < height; y += 2) {
        const uint8_t* even = Row(src, srcPitch, y);
        const uint8_t* odd = Row(src, srcPitch, y + 1);
        uint8_t* y0 = Row(dst.y, dst.yPitch, y);
        uint8_t* y1 = Row(dst.y, dst.yPitch, y + 1);
        uint8_t* cb = Row(dst.cb, dst.chromaPitch, y / 2);
        uint8_t* cr = Row(dst.cr, dst.chromaPitch, y / 2);
        int x = 0;
#if defined(__SSE2__)
        const __m128i low = _mm_set1_epi16(0x00FF);
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const __m128i* e = reinterpret_cast<const __m128i*>(even + 2 * x);
            const __m128i* o = reinterpret_cast<const __m128i*>(odd + 2 * x);
            const __m128i ea = _mm_loadu_si128(e), eb = _mm_loadu_si128(e + 1);
            const __m128i oa = _mm_loadu_si128(o), ob = _mm_loadu_si128(o + 1);
            // Seen as little-endian 16-bit values, luma is the low byte and chroma the high byte,
            // so a mask picks one and a shift the other.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                             _mm_packus_epi16(_mm_and_si128(ea, low), _mm_and_si128(eb, low)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                             _mm_packus_epi16(_mm_and_si128(oa, low), _mm_and_si128(ob, low)));
            // Holds Cb and Cr alternating, from the even row only. A second round of mask and
            // shift separates them into eight samples each; the zero half of the pack is never
            // stored.
            const __m128i c = _mm_packus_epi16(_mm_srli_epi16(ea, 8), _mm_srli_epi16(eb, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), _mm_packus_epi16(_mm_and_si128(c, low), zero));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
        }
#endif
        // Taken before the luma loop, which moves x on to width. With width = 19 the blocks stop
        // at 16, so firstPair is 8 and pairs is 9: one pair is left, from bytes 33 and 35, and
        // pixel 18 gives luma only.
        const int firstPair = x / 2;
        for (; x < width; ++x) {
            y0[x] = even[2 * x];
            y1[x] = odd[2 * x];
        }
        for (int p = firstPair; p < pairs; ++p) {
            cb[p] = even[4 * p + 1];
            cr[p] = even[4 * p + 3];
        }
    }
}

const uint8_t* centred_window(const uint8_t* src, int srcPitch, int srcWidth, int srcHeight, int bytesPerPixel,
                              int width, int height) {
    if (width <= 0 || height <= 0 || width > srcWidth || height > srcHeight) return nullptr;
    // Clearing the low bit rounds down, so the window still fits: 646 into 640 gives 3, then 2.
    // Callers must check for null before using the result.
    const int x = ((srcWidth - width) / 2) & ~1;
    const int y = ((srcHeight - height) / 2) & ~1;
    return Row(src, srcPitch, y) + static_cast<ptrdiff_t>(x) * bytesPerPixel;
}

void scale_crop_rgb24(uint8_t* dst, int dstPitch, int dstWidth, int dstHeight, const uint8_t* src, int srcPitch,
                      int srcWidth, int srcHeight) {
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
    // With 640 columns into 200 the step is 3 and the remainder 40, so x0 = 20 and the last column
    // read is 20 + 199 * 3 = 617. With 100 into 300 the step is 0 and x0 = 50: every output column
    // repeats pixel 50.
    const int colStep = srcWidth / dstWidth, rowStep = srcHeight / dstHeight;
    const int x0 = (srcWidth % dstWidth) / 2, y0 = (srcHeight % dstHeight) / 2;
    for (int y = 0; y < dstHeight; ++y) {
        const uint8_t* in = Row(src, srcPitch, y0 + y * rowStep) + 3 * x0;
        uint8_t* out = Row(dst, dstPitch, y);
        for (int x = 0; x < dstWidth; ++x) std::memcpy(out + 3 * x, in + 3 * x * colStep, 3);
    }
}

void scale_crop_16bpp(uint8_t* dst, int dstPitch, int dstWidth, int dstHeight, const uint8_t* src, int srcPitch,
                      int srcWidth, int srcHeight) {
    // A pair of pixels is the unit: a source without one has nothing to move.
    if (dstWidth < 2 || dstHeight <= 0 || srcWidth < 2 || srcHeight <= 0) return;
    dstPitch &= ~3;
    srcPitch &= ~3;
    const int colStep = srcWidth / dstWidth, rowStep = srcHeight / dstHeight;
    // Centred like the 24-bit columns, on a pair boundary.
    const int x0 = ((srcWidth % dstWidth) / 2) & ~1;
    const int y0 = (srcHeight % dstHeight) / 2;
    for (int y = 0; y < dstHeight; ++y) {
        const uint8_t* in = Row(src, srcPitch, y0 + y * rowStep) + 2 * x0;
        uint8_t* out = Row(dst, dstPitch, y);
        // Four bytes move together, so two pixels that share chroma are not separated. With 640
        // into 200 (step 3, x0 = 20), pair 1 comes from pixels 26 and 27. An odd last destination
        // column is not written.
        for (int j = 0; j < dstWidth / 2; ++j) std::memcpy(out + 4 * j, in + 4 * j * colStep, 4);
    }
}

} // namespace video
