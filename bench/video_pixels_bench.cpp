// The camera pixel conversion against libyuv, one 1280 x 720 frame per iteration: plane crops and
// rotations against CopyPlane and RotatePlane, the NV12 chroma split against SplitUVPlane, the
// packed converters against ARGBToI420 and YUY2ToI420.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <vector>

#include "client/video/pixels.h"

namespace {

// Both sides must stay even. The chroma planes are kW / 2 by kH / 2, here 640 x 360 = 230400
// bytes, and that matches the kW * kH / 4 sizes and the plane offsets below only while no division
// rounds.
constexpr int kW = 1280, kH = 720;

// The fixed seed gives both halves of each pair identical input on every run. Bits 16 to 23 of the
// generator are used because its low bits repeat after short periods; the multiplication wraps
// modulo 2^32, which is defined for unsigned values.
std::vector<uint8_t> Source(size_t n) {
    std::vector<uint8_t> b(n);
    uint32_t x = 12345;
    for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    return b;
}

// Call it after the timing loop: one iteration is one frame, so the item rate reads as frames per
// second.
void Frames(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
}

// Our rotation r is libyuv's mode 360 - r.
libyuv::RotationMode Mode(unsigned r) {
    // Only the quarter turns swap: 90 gives kRotate270. 0 and 180 are their own opposites, and
    // libyuv's enumerators hold their degrees, so the cast is enough for them.
    return r == 90 ? libyuv::kRotate270 : r == 270 ? libyuv::kRotate90 : static_cast<libyuv::RotationMode>(r);
}

void BM_CropRotatePlane_Own(benchmark::State& state) {
    const unsigned r = static_cast<unsigned>(state.range(0));
    const bool turned = r == 90 || r == 270;
    const auto src = Source(kW * kH);
    std::vector<uint8_t> dst(kW * kH);
    // A quarter turn makes the output 720 x 1280, so its pitch becomes 720. The area stays 921600
    // bytes, which is why one dst size serves all four angles.
    const int dw = turned ? kH : kW, dh = turned ? kW : kH;
    for (auto _ : state) {
        video::crop_rotate_plane(kW, kH, kW, src.data(), dw, dh, dw, dst.data(), r);
        benchmark::DoNotOptimize(dst.data());
    }
    Frames(state);
}
BENCHMARK(BM_CropRotatePlane_Own)->Arg(0)->Arg(90)->Arg(180)->Arg(270);

void BM_CropRotatePlane_Libyuv(benchmark::State& state) {
    const unsigned r = static_cast<unsigned>(state.range(0));
    const bool turned = r == 90 || r == 270;
    const auto src = Source(kW * kH);
    std::vector<uint8_t> dst(kW * kH);
    const int dw = turned ? kH : kW;
    for (auto _ : state) {
        if (r == 0) {
            // Without a turn the full-frame crop is a plain copy, and dw equals kW here.
            libyuv::CopyPlane(src.data(), kW, dst.data(), dw, kW, kH);
        } else {
            // Width and height are those of the source; only the destination stride follows the
            // turn.
            libyuv::RotatePlane(src.data(), kW, dst.data(), dw, kW, kH, Mode(r));
        }
        benchmark::DoNotOptimize(dst.data());
    }
    Frames(state);
}
BENCHMARK(BM_CropRotatePlane_Libyuv)->Arg(0)->Arg(90)->Arg(180)->Arg(270);

void BM_Nv12Split_Own(benchmark::State& state) {
    const auto src = Source(kW * kH / 2);
    std::vector<uint8_t> cb(kW * kH / 4), cr(kW * kH / 4);
    for (auto _ : state) {
        video::crop_rotate_chroma_pairs(kW / 2, kH / 2, kW / 2, src.data(), kW / 2, kH / 2, kW / 2, cb.data(),
                                        cr.data(), 0);
        benchmark::DoNotOptimize(cb.data());
    }
    Frames(state);
}
BENCHMARK(BM_Nv12Split_Own);

void BM_Nv12Split_Libyuv(benchmark::State& state) {
    const auto src = Source(kW * kH / 2);
    std::vector<uint8_t> cb(kW * kH / 4), cr(kW * kH / 4);
    for (auto _ : state) {
        // Strides are in bytes, width and height in chroma pairs: a row of 640 pairs takes 1280
        // source bytes but 640 in each output plane.
        libyuv::SplitUVPlane(src.data(), kW, cb.data(), kW / 2, cr.data(), kW / 2, kW / 2, kH / 2);
        benchmark::DoNotOptimize(cb.data());
    }
    Frames(state);
}
BENCHMARK(BM_Nv12Split_Libyuv);

// One buffer holds all three planes. planes() hands out pointers into it, so they hold only while
// this object lives and bytes is not resized.
struct I420 {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kW * kH * 3 / 2);
    video::I420Planes planes() {
        // Y fills bytes 0 to 921599, Cb starts at 921600 and Cr at 921600 + 230400 = 1152000,
        // which is kW * kH * 5 / 4. Cr ends at 1382400, the size of the buffer.
        return {bytes.data(), kW, bytes.data() + kW * kH, bytes.data() + kW * kH * 5 / 4, kW / 2};
    }
};

void BM_ArgbToI420_Own(benchmark::State& state) {
    const auto src = Source(kW * kH * 4);
    I420 f;
    for (auto _ : state) {
        video::argb_to_i420(f.planes(), src.data(), kW * 4, kW, kH);
        benchmark::DoNotOptimize(f.bytes.data());
    }
    Frames(state);
}
BENCHMARK(BM_ArgbToI420_Own);

void BM_ArgbToI420_Libyuv(benchmark::State& state) {
    const auto src = Source(kW * kH * 4);
    I420 f;
    for (auto _ : state) {
        const auto p = f.planes();
        libyuv::ARGBToI420(src.data(), kW * 4, p.y, p.yPitch, p.cb, p.chromaPitch, p.cr, p.chromaPitch, kW, kH);
        benchmark::DoNotOptimize(f.bytes.data());
    }
    Frames(state);
}
BENCHMARK(BM_ArgbToI420_Libyuv);

void BM_YuyvToI420_Own(benchmark::State& state) {
    // Two pixels share four bytes (Y, Cb, Y, Cr), so a row takes 2560 bytes and the chroma is
    // already halved across.
    const auto src = Source(kW * kH * 2);
    I420 f;
    for (auto _ : state) {
        video::yuyv_to_i420(f.planes(), src.data(), kW * 2, kW, kH);
        benchmark::DoNotOptimize(f.bytes.data());
    }
    Frames(state);
}
BENCHMARK(BM_YuyvToI420_Own);

void BM_YuyvToI420_Libyuv(benchmark::State& state) {
    const auto src = Source(kW * kH * 2);
    I420 f;
    for (auto _ : state) {
        const auto p = f.planes();
        libyuv::YUY2ToI420(src.data(), kW * 2, p.y, p.yPitch, p.cb, p.chromaPitch, p.cr, p.chromaPitch, kW, kH);
        benchmark::DoNotOptimize(f.bytes.data());
    }
    Frames(state);
}
BENCHMARK(BM_YuyvToI420_Libyuv);

} // namespace

BENCHMARK_MAIN();
