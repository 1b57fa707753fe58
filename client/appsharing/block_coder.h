#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class IInstanceLog;

namespace appsharing {

// How a rectangle's bytes are coded; travels with every image update.
enum BlockCoding : uint32_t {
    kCodingPng = 0,   // a complete PNG file, palette or truecolour
    kCodingJpeg = 1,  // a complete JFIF stream
    kCodingSolid = 2, // 4 bytes: alpha, red, green, blue
};

struct BlockRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct CodedBlock {
    uint32_t coding = kCodingPng;
    std::vector<uint8_t> data;
};

enum class BlockStatus {
    Coded,
    Skipped,  // this rectangle could not be coded; the next change of its tile sends it again
    NoMemory, // no output buffer: the rest of the pass is abandoned
};

// Room each candidate coding may use: 4 bytes per pixel of at least 128 x 128 pixels.
size_t BlockCapacity(int width, int height);

// Codes one rectangle (sides of 1..255 pixels) of a picture of 32-bit pixels (blue in the low byte,
// alpha in the high one), one row every `pixelsPerRow` pixels, into the smallest of a solid colour,
// a PNG (palette, or truecolour for rectangles of four colours or fewer) and, for pictures whose PNG
// needs 0.16 bytes a pixel or more, a JPEG. Runs on any thread; keeps no state.
BlockStatus EncodeBlock(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect, int jpegQuality,
                        const IInstanceLog* log, CodedBlock& out);

struct CodedRect {
    BlockStatus status = BlockStatus::Skipped;
    CodedBlock block;
};

// EncodeBlock for each rectangle, on up to `threads` threads at once (the caller's among them),
// the results in the rectangles' order: the same bytes as one by one, sooner for many rectangles.
std::vector<CodedRect> EncodeBlocks(const uint32_t* pixels, int pixelsPerRow, const std::vector<BlockRect>& rects,
                                    int jpegQuality, const IInstanceLog* log, unsigned threads);

// The candidates, each into at most `capacity` bytes: a candidate that does not fit fails.
// The palette PNG fails also for rectangles of four colours or fewer (a truecolour PNG codes them
// smaller) and when the quantiser gives up.
bool WritePalettePng(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect, size_t capacity,
                     const IInstanceLog* log, std::vector<uint8_t>& out);
bool WriteTruecolourPng(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect, size_t capacity,
                        const IInstanceLog* log, std::vector<uint8_t>& out);
bool WriteJpeg(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect, int quality, size_t capacity,
               std::vector<uint8_t>& out);

} // namespace appsharing
