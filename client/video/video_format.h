#pragma once

#include <cstdint>

// What travels with every raw or encoded frame: fifteen 32-bit words, the ninth holding two byte
// flags.
struct VideoFormat {
    uint32_t codedWidth = 0, codedHeight = 0; // the buffer
    uint32_t width = 0, height = 0;           // the picture
    uint32_t stride = 0;                      // bytes per row of the first plane
    uint32_t bitRate = 0, bitRateKbps = 0;
    uint32_t frameSize = 0; // bytes of one frame
    uint8_t hd = 0, appSharing = 0;
    uint8_t reserved[2] = {};
    uint32_t pixelFormat = 0; // PIXEL_*
    uint32_t sourceKind = 0;  // 0 camera, 1 application
    uint32_t fpsNumerator = 0, fpsDenominator = 0;
    uint32_t aspectX = 0, aspectY = 0;
};
static_assert(sizeof(VideoFormat) == 15 * 4, "fifteen words");

constexpr uint32_t VIDEO_PIXEL_RGB24 = 1, VIDEO_PIXEL_PACKED16 = 4, VIDEO_PIXEL_I420 = 7, VIDEO_PIXEL_ENCODED = 8;
