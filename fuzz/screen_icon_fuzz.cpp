// A window's icon list as any other X client may write it: the icon chosen from it and scaled
// must stay within the list, and the result is exactly size x size pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/screen/window_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int side = 1 + data[0] % 64;
    data++;
    size--;
    // The server's 32-bit items, as Xlib hands them over: one long each.
    std::vector<unsigned long> items(size / 4);
    for (size_t i = 0; i < items.size(); i++)
        items[i] = static_cast<unsigned long>(data[4 * i]) | static_cast<unsigned long>(data[4 * i + 1]) << 8 |
                   static_cast<unsigned long>(data[4 * i + 2]) << 16 |
                   static_cast<unsigned long>(data[4 * i + 3]) << 24;
    screen::IconPixels icon;
    if (!screen::PickIcon(items.data(), items.size(), side, icon)) return 0;
    if (icon.width != side || icon.height != side || icon.pixels.size() != size_t(side) * size_t(side)) std::abort();
    if (side == 32 && screen::IconPng(icon).empty()) std::abort();
    return 0;
}
