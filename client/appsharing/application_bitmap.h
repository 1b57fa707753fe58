#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/core/istd_list.h"

namespace appsharing {

// One capture of an entry: 32-bit pixels (blue in the low byte, alpha in the high one).
struct ApplicationBitmap : istd::listElement<ApplicationBitmap> {
    uint32_t appId = 0;
    std::vector<uint32_t> pixels;
    int pixelsPerRow = 0;
    int width = 0, height = 0;
    int scale = 100;           // percent of picture pixels per screen point
    std::vector<uint8_t> i420; // video use: Y, then U and V of (width / 2) x (height / 2)

    const uint32_t* row(int y) const { return pixels.data() + std::size_t(y) * std::size_t(pixelsPerRow); }
};

} // namespace appsharing
