#include "platform/screen/window_icon.h"

#include <png.h>

namespace screen {

namespace {

// Larger icons would be scaled down from too far; the protocol puts no limit on them.
using Ulong = unsigned long;
constexpr Ulong kMaxSide = 1024;

} // namespace

bool PickIcon(const unsigned long* items, size_t count, int size, IconPixels& out) {
    const unsigned long* best = nullptr;
    unsigned long bestW = 0, bestH = 0;
    auto better = [&](unsigned long w, unsigned long h) {
        if (!best) return true;
        const unsigned long want = Ulong(size);
        const bool big = w >= want && h >= want, bestBig = bestW >= want && bestH >= want;
        if (big != bestBig) return big;
        return big ? w * h < bestW * bestH : w * h > bestW * bestH;
    };
    size_t at = 0;
    while (count - at >= 2) {
        const unsigned long w = items[at] & 0xffffffff, h = items[at + 1] & 0xffffffff;
        if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > count - at - 2) break;
        if (better(w, h)) {
            best = items + at + 2;
            bestW = w;
            bestH = h;
        }
        at += 2 + w * h;
    }
    if (!best || size <= 0) return false;
    out.width = out.height = size;
    out.pixels.assign(size_t(size) * size_t(size), 0);
    // Each target pixel averages the source pixels it covers (or takes the nearest when enlarging).
    for (int y = 0; y < size; y++) {
        const unsigned long y0 = Ulong(y) * bestH / Ulong(size);
        unsigned long y1 = Ulong(y + 1) * bestH / Ulong(size);
        if (y1 <= y0) y1 = y0 + 1;
        for (int x = 0; x < size; x++) {
            const unsigned long x0 = Ulong(x) * bestW / Ulong(size);
            unsigned long x1 = Ulong(x + 1) * bestW / Ulong(size);
            if (x1 <= x0) x1 = x0 + 1;
            unsigned long sum[4] = {0, 0, 0, 0}, n = 0;
            for (unsigned long sy = y0; sy < y1; sy++)
                for (unsigned long sx = x0; sx < x1; sx++, n++) {
                    const unsigned long p = best[sy * bestW + sx];
                    for (int c = 0; c < 4; c++) sum[c] += (p >> (8 * c)) & 0xff;
                }
            uint32_t pixel = 0;
            for (int c = 0; c < 4; c++) pixel |= uint32_t((sum[c] + n / 2) / n) << (8 * c);
            out.pixels[size_t(y) * size_t(size) + size_t(x)] = pixel;
        }
    }
    return true;
}

std::vector<uint8_t> IconPng(const IconPixels& icon) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(icon.width);
    image.height = png_uint_32(icon.height);
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, icon.pixels.data(), 0, nullptr)) return {};
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, icon.pixels.data(), 0, nullptr)) return {};
    png.resize(size);
    return png;
}

} // namespace screen
