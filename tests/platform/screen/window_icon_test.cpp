/*
 * Checks how an icon is picked from a flat list of items and scaled to 32 x 32, how it comes
 * through PNG, and how mouse idle time is counted. The list holds entries of width, height and
 * then the ARGB pixels; Icon builds one entry and Join puts several together. PickIcon fills an
 * IconPixels from such a list, which is compared directly or after IconPng and a decode by libpng.
 * The mouse test moves its clock by hand.
 */
#include "platform/screen/window_icon.h"

#include <gtest/gtest.h>

#include "platform/screen/mouse_watch.h"
#include "tests/support/picture_decode.h"

namespace window_icon_test {

using screen::IconPixels;
using screen::PickIcon;

// An entry takes 2 + w * h items, so a 16 x 16 icon is 258 items long.
std::vector<unsigned long> Icon(unsigned long w, unsigned long h, unsigned long argb) {
    std::vector<unsigned long> items{w, h};
    items.insert(items.end(), w * h, argb);
    return items;
}

std::vector<unsigned long> Join(std::initializer_list<std::vector<unsigned long>> parts) {
    std::vector<unsigned long> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(WindowIconTest, ChoosesTheNearestSizeAndScalesItTo32) {
    // Each source icon has one flat colour, so the colour of the result tells which entry was
    // picked. An unusable entry ends the list: {64, 64, 1, 2, 3} announces 4096 pixels and holds
    // three, so only the entries before it count, and a zero width in front hides the valid 16 x
    // 16 icon behind it.
    const struct {
        const char* what;
        std::vector<unsigned long> items;
        bool ok;
        uint32_t colour;
    } cases[] = {
        {"the smallest not below 32",
         Join({Icon(16, 16, 0xffff0000), Icon(64, 64, 0xff00ff00), Icon(48, 48, 0xff0000ff)}), true, 0xff0000ff},
        {"else the largest", Join({Icon(8, 8, 0xffff0000), Icon(24, 24, 0x8000ff00)}), true, 0x8000ff00},
        {"exactly 32", Join({Icon(32, 32, 0xff123456), Icon(33, 33, 0xff000000)}), true, 0xff123456},
        {"a truncated entry ends the list", Join({Icon(16, 16, 0xffff0000), {64, 64, 1, 2, 3}}), true, 0xffff0000},
        {"truncated alone", {64, 64, 1, 2, 3}, false, 0},
        {"zero width", Join({{0, 5}, Icon(16, 16, 0xffff0000)}), false, 0},
        {"a side beyond 1024", {100000, 1, 0}, false, 0},
        {"empty", {}, false, 0},
        {"one item", {5}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IconPixels icon;
        ASSERT_EQ(PickIcon(c.items.data(), c.items.size(), 32, icon), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(icon.width, 32);
        ASSERT_EQ(icon.pixels.size(), 32u * 32u);
        for (uint32_t p : icon.pixels) ASSERT_EQ(p, c.colour);
    }
}

TEST(WindowIconTest, ScalingAveragesAndThePngDecodes) {
    // 64 x 64 in four quadrants; each target pixel covers 2 x 2 source pixels of one quadrant.
    std::vector<unsigned long> items{64, 64};
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            items.push_back(x < 32 ? (y < 32 ? 0xffff0000 : 0xff00ff00) : (y < 32 ? 0xff0000ff : 0x80ffffff));
    IconPixels icon;
    ASSERT_TRUE(PickIcon(items.data(), items.size(), 32, icon));
    const std::vector<uint8_t> png = screen::IconPng(icon);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    // BGRA bytes read as a little-endian 32-bit number give 0xAARRGGBB, the form of the expected
    // values.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(32 * 32);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(pixels[0], 0xffff0000u);
    // The index is row * 32 + column: 31 * 32 is the bottom left corner and 31 the top right one.
    EXPECT_EQ(pixels[31 * 32], 0xff00ff00u);
    EXPECT_EQ(pixels[31], 0xff0000ffu);
    EXPECT_EQ(pixels[31 * 32 + 31], 0x80ffffffu);
}

TEST(MouseWatchTest, IdleSinceTheLastSeenMove) {
    int64_t now = 1000;
    // The clock reads now by reference, so adding to it moves the watch's time.
    screen::MouseWatch watch([&] { return now; });
    EXPECT_EQ(watch.Observe(5, 5), screen::MouseWatch::kNeverMoved);
    now += 3000;
    // The first position is only a starting point. Time passing at the same place is not idle time
    // until a move has been seen.
    EXPECT_EQ(watch.Observe(5, 5), screen::MouseWatch::kNeverMoved);
    now += 100;
    EXPECT_EQ(watch.Observe(6, 5), 0);
    now += 4999;
    EXPECT_EQ(watch.Observe(6, 5), 4999);
    now += 1;
    EXPECT_EQ(watch.Observe(6, 5), 5000);
    EXPECT_EQ(watch.Observe(6, 7), 0);
}

} // namespace window_icon_test
