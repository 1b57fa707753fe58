/*
 * Rebuilds a picture from image updates so that a test can score it against the source. Resize
 * sizes and blanks the canvas, Apply paints one update after another into it, and Psnr compares
 * the result. Resize has to come first: on a canvas of 0 by 0, Apply's bounds checks fail.
 */
#pragma once

// Test helper: what a viewer does with coded tile rectangles: pastes each, decoded by libpng's and
// libjpeg's own readers, into its tile of a canvas, which the test compares with the source.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/appsharing/application_bitmap.h"
#include "client/appsharing/block_coder.h"
#include "client/appsharing/image_update.h"
#include "client/appsharing/tile_grid.h"
#include "tests/support/picture_decode.h"

namespace kolt_test {

class TileViewer {
public:
    void Resize(int w, int h) {
        width = w;
        height = h;
        canvas.assign(size_t(w) * size_t(h), 0);
    }
    // A failed ASSERT returns from Apply only, before anything is painted; the caller goes on
    // unless it checks for fatal failures.
    void Apply(const appsharing::ImageUpdate& u) {
        const int ox = int(u.column) * appsharing::kTileSize + u.x, oy = int(u.row) * appsharing::kTileSize + u.y;
        ASSERT_LE(ox + u.width, width);
        ASSERT_LE(oy + u.height, height);
        kolt_test::DecodedPicture d;
        if (u.coding == appsharing::kCodingSolid) {
            ASSERT_EQ(u.data.size(), 4u);
            // Bytes 1 to 3 form the pixel from the high end down: 12 34 56 hex gives 0x123456.
            // Byte 0 plays no part.
            const uint32_t c = uint32_t(u.data[1]) << 16 | uint32_t(u.data[2]) << 8 | u.data[3];
            d.width = u.width;
            d.height = u.height;
            d.pixels.assign(size_t(u.width) * size_t(u.height), c);
        } else {
            d = u.coding == appsharing::kCodingPng ? kolt_test::DecodePng(u.data) : kolt_test::DecodeJpeg(u.data);
        }
        // The copy below indexes d.pixels by the update's size, so a decoded picture of another
        // size must stop here.
        ASSERT_EQ(d.width, u.width);
        ASSERT_EQ(d.height, u.height);
        for (int y = 0; y < u.height; y++)
            for (int x = 0; x < u.width; x++)
                canvas[size_t(oy + y) * size_t(width) + size_t(ox + x)] =
                    d.pixels[size_t(y) * size_t(u.width) + size_t(x)];
    }
    double Psnr(const appsharing::ApplicationBitmap& b) const { return Psnr(b.pixels.data(), b.pixelsPerRow); }
    double Psnr(const uint32_t* pixels, int pixelsPerRow) const {
        return kolt_test::ColourPsnr(pixels, pixelsPerRow, canvas.data(), width, width, height);
    }

    int width = 0, height = 0;
    std::vector<uint32_t> canvas;
};

} // namespace kolt_test
