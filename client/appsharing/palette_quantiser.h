#pragma once

#include <cstdint>
#include <vector>

namespace appsharing {

struct PaletteColour {
    uint8_t red = 0, green = 0, blue = 0;
};

// An 8-bit picture over at most 256 colours.
struct PalettePicture {
    std::vector<PaletteColour> palette;
    std::vector<uint8_t> indices; // one per pixel, row after row
};

// Colours of a rectangle reduced to a palette of at most 256 entries: exact when the rectangle has
// no more colours than that, otherwise by median cut (no dithering). Rectangles of at most
// `fewestColours` distinct colours get no palette (false): a truecolour PNG codes them smaller.
// Pixels are 32-bit, blue in the low byte; alpha is ignored.
bool QuantisePalette(const uint32_t* pixels, int pixelsPerRow, int width, int height, unsigned fewestColours,
                     PalettePicture& out);

} // namespace appsharing
