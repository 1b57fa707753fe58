/*
 * Reduces a rectangle of 32-bit pixels to a palette and one index byte per pixel. The pixels are
 * masked to 24 bits, sorted and counted into a histogram of distinct colours, and its size picks
 * the path: too few colours return false, up to 256 become the palette themselves, and more go
 * through MedianCut and Mean. Both paths fill the same two tables, ascending colours and their
 * palette indices, in which a last pass looks up the pixels.
 */
#include "client/appsharing/palette_quantiser.h"

#include <algorithm>
#include <cstddef>

namespace appsharing {

namespace {

constexpr size_t kMaxColours = 256;

struct ColourCount {
    uint32_t rgb;
    uint32_t count;
};

// Channel 0 is red, 1 green, 2 blue: for 0x123456, channel 1 shifts by 8 and gives 0x34.
int Channel(uint32_t rgb, int channel) {
    return int((rgb >> (16 - 8 * channel)) & 0xff);
}

// A run of the sorted histogram that becomes one palette entry.
struct Box {
    // Half-open range. It holds at least one colour, or Mean would divide by zero.
    size_t begin, end;
    int longest = 0; // channel with the widest range
    int range = 0;

    void Measure(const std::vector<ColourCount>& colours) {
        // Below any real range, so a box of one colour, with ranges of 0, still sets its channel
        // here. The strict comparison leaves ties to the earlier channel.
        range = -1;
        for (int c = 0; c < 3; c++) {
            int lo = 255, hi = 0;
            for (size_t i = begin; i < end; i++) {
                const int v = Channel(colours[i].rgb, c);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            if (hi - lo > range) {
                range = hi - lo;
                longest = c;
            }
        }
    }
};

PaletteColour Mean(const std::vector<ColourCount>& colours, const Box& box) {
    uint64_t sum[3] = {0, 0, 0}, total = 0;
    for (size_t i = box.begin; i < box.end; i++) {
        for (int c = 0; c < 3; c++) sum[c] += uint64_t(Channel(colours[i].rgb, c)) * colours[i].count;
        total += colours[i].count;
    }
    // Adding half the total rounds to the nearest value: 10 and 13 with one pixel each give (23 +
    // 1) / 2 = 12.
    return PaletteColour{uint8_t((sum[0] + total / 2) / total), uint8_t((sum[1] + total / 2) / total),
                         uint8_t((sum[2] + total / 2) / total)};
}

// Median cut: the box with the widest channel is split at its pixels' median along that channel
// until there are enough boxes or none can be split.
std::vector<Box> MedianCut(std::vector<ColourCount>& colours) {
    std::vector<Box> boxes{Box{0, colours.size()}};
    boxes[0].Measure(colours);
    while (boxes.size() < kMaxColours) {
        auto widest =
            std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.range < b.range; });
        // The colours are distinct, so a range of 0 means a single colour; if the widest box has
        // that, no box can be split.
        if (widest->range <= 0) break;
        Box box = *widest;
        const int c = box.longest;
        // Sorting stays inside this box's run, so the ranges of the other boxes remain valid.
        std::sort(colours.begin() + std::ptrdiff_t(box.begin), colours.begin() + std::ptrdiff_t(box.end),
                  [c](const ColourCount& a, const ColourCount& b) { return Channel(a.rgb, c) < Channel(b.rgb, c); });
        uint64_t total = 0;
        for (size_t i = box.begin; i < box.end; i++) total += colours[i].count;
        uint64_t seen = 0;
        // The median is weighted by pixels, not colours. Counts 1, 1, 1, 1 split after the second;
        // counts 10, 1, 1 stop at once because 10 exceeds 6, and the split then moves on by one.
        size_t split = box.begin;
        while (split < box.end - 1 && seen + colours[split].count <= total / 2) seen += colours[split++].count;
        if (split == box.begin) split++; // both halves keep at least one colour
        Box low{box.begin, split}, high{split, box.end};
        low.Measure(colours);
        high.Measure(colours);
        *widest = low;
        boxes.push_back(high);
    }
    return boxes;
}

} // namespace

bool QuantisePalette(const uint32_t* pixels, int pixelsPerRow, int width, int height, unsigned fewestColours,
                     PalettePicture& out) {
    if (width <= 0 || height <= 0) return false;
    std::vector<uint32_t> sorted;
    sorted.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++) {
        const uint32_t* row = pixels + std::ptrdiff_t(y) * pixelsPerRow;
        for (int x = 0; x < width; x++) sorted.push_back(row[x] & 0xffffff);
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<ColourCount> colours;
    for (uint32_t rgb : sorted) {
        if (colours.empty() || colours.back().rgb != rgb)
            colours.push_back({rgb, 1});
        else
            colours.back().count++;
    }
    // Leaves before the first write to out, which keeps its old contents.
    if (colours.size() <= fewestColours) return false;

    // Each distinct colour's palette index, found by binary search over the sorted colours.
    std::vector<uint32_t> keys(colours.size());
    std::vector<uint8_t> indexOf(colours.size());
    out.palette.clear();
    if (colours.size() <= kMaxColours) {
        for (size_t i = 0; i < colours.size(); i++) {
            keys[i] = colours[i].rgb;
            indexOf[i] = uint8_t(i);
            const uint32_t rgb = colours[i].rgb;
            out.palette.push_back({uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
        }
    } else {
        std::vector<ColourCount> work = colours;
        const std::vector<Box> boxes = MedianCut(work);
        std::vector<std::pair<uint32_t, uint8_t>> assigned;
        assigned.reserve(work.size());
        for (size_t b = 0; b < boxes.size(); b++) {
            out.palette.push_back(Mean(work, boxes[b]));
            for (size_t i = boxes[b].begin; i < boxes[b].end; i++) assigned.emplace_back(work[i].rgb, uint8_t(b));
        }
        // MedianCut has reordered the colours by channel, while the binary search below needs them
        // ascending by value.
        std::sort(assigned.begin(), assigned.end());
        for (size_t i = 0; i < assigned.size(); i++) {
            keys[i] = assigned[i].first;
            indexOf[i] = assigned[i].second;
        }
    }
    out.indices.resize(size_t(width) * size_t(height));
    uint8_t* index = out.indices.data();
    for (int y = 0; y < height; y++) {
        const uint32_t* row = pixels + std::ptrdiff_t(y) * pixelsPerRow;
        // Masked pixels have a zero top byte, so this value matches none of them and the first
        // pixel of a row is looked up. Later pixels of the same colour reuse the index.
        uint32_t last = ~0u;
        uint8_t lastIndex = 0;
        for (int x = 0; x < width; x++) {
            const uint32_t rgb = row[x] & 0xffffff;
            if (rgb != last) {
                last = rgb;
                // The search hits exactly, since the keys hold every colour of the rectangle.
                lastIndex = indexOf[size_t(std::lower_bound(keys.begin(), keys.end(), rgb) - keys.begin())];
            }
            *index++ = lastIndex;
        }
    }
    return true;
}

} // namespace appsharing
