#pragma once

// Camera pixels into planar YUV 4:2:0 (I420). Plain functions on caller-owned memory: no
// allocation, no state, any thread. Pitches in bytes unless said otherwise, sizes in pixels.

#include <cstdint>

namespace video {

// The destination window (width × height, transposed for rotation 90 and 270) is centred in the
// source. Rotation 90: destination (x, y) = window (H − 1 − y, x); 270: window (y, W − 1 − x);
// 180: window (W − 1 − x, H − 1 − y); anything else: 0. Where the window reaches outside the
// source, those destination pixels are left as they are: nothing outside the source is read.
void crop_rotate_plane(int srcWidth, int srcHeight, int srcPitch, const uint8_t* src, int dstWidth, int dstHeight,
                       int dstPitch, uint8_t* dst, unsigned rotation);

// The same for a plane of interleaved (Cb, Cr) pairs (width, height and pitch in pairs) into a Cb
// and a Cr plane of equal pitch.
void crop_rotate_chroma_pairs(int srcWidth, int srcHeight, int srcPitch, const uint8_t* src, int dstWidth,
                              int dstHeight, int dstPitch, uint8_t* dstCb, uint8_t* dstCr, unsigned rotation);

// Where a packed converter writes: the three planes of an I420 frame with their pitches.
struct I420Planes {
    uint8_t* y;
    int yPitch;
    uint8_t* cb;
    uint8_t* cr;
    int chromaPitch;
};

// Packed pixels (width × height from src) into I420. BT.601 limited range; each chroma sample
// comes from the top-left pixel of its 2 × 2 block. Rows go in pairs (an odd last row is left
// alone); an odd last column gives luma only. The alpha byte is ignored.
void argb_to_i420(const I420Planes& dst, const uint8_t* src, int srcPitch, int width, int height); // A R G B
void rgba_to_i420(const I420Planes& dst, const uint8_t* src, int srcPitch, int width, int height); // R G B A
// Packed 4:2:2 (Y0 Cb Y1 Cr): luma of both rows, chroma of the even row.
void yuyv_to_i420(const I420Planes& dst, const uint8_t* src, int srcPitch, int width, int height);

// The top-left byte of a width × height window centred in a packed source of bytesPerPixel; the
// offsets are even so that 2 × 2 chroma blocks stay aligned. Null when the window does not fit.
const uint8_t* centred_window(const uint8_t* src, int srcPitch, int srcWidth, int srcHeight, int bytesPerPixel,
                              int width, int height);

// Every step-th pixel of every step-th row (steps = source / destination, rounded down; 0 repeats
// one pixel or row), the kept rows and columns centred. 3 bytes a pixel.
void scale_crop_rgb24(uint8_t* dst, int dstPitch, int dstWidth, int dstHeight, const uint8_t* src, int srcPitch,
                      int srcWidth, int srcHeight);
// 2 bytes a pixel, moved in pairs of pixels (destination pair j = source pair j × step); pitches
// are taken rounded down to a multiple of 4 bytes.
void scale_crop_16bpp(uint8_t* dst, int dstPitch, int dstWidth, int dstHeight, const uint8_t* src, int srcPitch,
                      int srcWidth, int srcHeight);

} // namespace video
