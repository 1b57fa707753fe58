#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace screen {

// An icon of 32-bit pixels, alpha in the high byte, blue in the low one (not premultiplied).
struct IconPixels {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Chooses from a window's icon list (as another client wrote it: width, height, then width x height
// pixels, repeated) the icon nearest to size x size, the smallest not below it first, and scales
// it to size x size. Malformed or truncated entries end the list. False when no icon is usable.
bool PickIcon(const unsigned long* items, size_t count, int size, IconPixels& out);

// A PNG file of the icon (RGBA); empty when it cannot be written.
std::vector<uint8_t> IconPng(const IconPixels& icon);

} // namespace screen
