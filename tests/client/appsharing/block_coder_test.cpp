#include "client/appsharing/block_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "tests/support/picture_decode.h"
#include "tests/support/test_instance_log.h"

namespace block_coder_test {

using namespace appsharing;
using kolt_test::ColourPsnr;
using kolt_test::DecodedPicture;

// A picture larger than the rectangle, so every coder must honour the origin and the row stride.
struct Picture {
    int perRow = 300, rows = 280;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(perRow) * size_t(rows), 0xff000000);
    uint32_t& at(int x, int y) { return pixels[size_t(y) * size_t(perRow) + size_t(x)]; }
    const uint32_t* origin(const BlockRect& r) const {
        return pixels.data() + size_t(r.y) * size_t(perRow) + size_t(r.x);
    }
};

const BlockRect kRect{17, 9, 255, 255};

// Opaque colours 0..n-1 spread over the rectangle in stripes of varied width.
Picture Stripes(int colours, const BlockRect& r = kRect) {
    Picture p;
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++) {
            const uint32_t c = uint32_t((x / 3 + y / 5) % colours);
            p.at(r.x + x, r.y + y) = 0xff000000 | (c * 0x3a1f07 + 0x102030) % 0xffffff;
        }
    return p;
}

// Smooth shading with a little grain, as a photograph.
Picture Photo(unsigned seed) {
    Picture p;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < p.rows; y++)
        for (int x = 0; x < p.perRow; x++) {
            auto channel = [&](double phase) {
                const double v = 128 + 70 * std::sin(x / 13.0 + phase) * std::cos(y / 17.0 - phase) + grain(random);
                return uint32_t(std::lround(std::fmin(255, std::fmax(0, v))));
            };
            p.at(x, y) = 0xff000000 | channel(0) << 16 | channel(1.3) << 8 | channel(2.6);
        }
    return p;
}

DecodedPicture Decode(const CodedBlock& block) {
    return block.coding == kCodingJpeg ? kolt_test::DecodeJpeg(block.data) : kolt_test::DecodePng(block.data);
}

double Psnr(const Picture& source, const BlockRect& r, const DecodedPicture& decoded) {
    return ColourPsnr(source.origin(r), source.perRow, decoded.pixels.data(), decoded.width, r.width, r.height);
}

TEST(BlockCoderTest, OneColourWithVaryingAlphaIsSolidWithTheTopLeftAlpha) {
    Picture p;
    for (int y = 0; y < kRect.height; y++)
        for (int x = 0; x < kRect.width; x++)
            p.at(kRect.x + x, kRect.y + y) = uint32_t((x * 7 + y) & 0xff) << 24 | 0x123456;
    p.at(kRect.x, kRect.y) = 0x5a123456;
    p.at(0, 0) = 0xff000001; // outside the rectangle
    CodedBlock block;
    TestInstanceLog log;
    ASSERT_EQ(EncodeBlock(p.pixels.data(), p.perRow, kRect, 65, &log, block), BlockStatus::Coded);
    EXPECT_EQ(block.coding, kCodingSolid);
    EXPECT_EQ(block.data, (std::vector<uint8_t>{0x5a, 0x12, 0x34, 0x56}));
}

// Few colours go out as truecolour PNG, more as a palette PNG without transparency; both lossless.
TEST(BlockCoderTest, ColourCountChoosesThePngKindAndThePixelsSurvive) {
    const struct {
        int colours;
        int colourType;
    } cases[] = {{2, 2}, {3, 2}, {4, 2}, {5, 3}, {17, 3}, {256, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colours);
        const Picture p = Stripes(c.colours);
        CodedBlock block;
        TestInstanceLog log;
        ASSERT_EQ(EncodeBlock(p.pixels.data(), p.perRow, kRect, 65, &log, block), BlockStatus::Coded);
        ASSERT_EQ(block.coding, kCodingPng);
        EXPECT_EQ(kolt_test::PngColourType(block.data), c.colourType);
        const std::vector<std::string> chunks = kolt_test::PngChunks(block.data);
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "tRNS"), 0);
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "PLTE"), c.colourType == 3 ? 1 : 0);
        const DecodedPicture d = kolt_test::DecodePng(block.data);
        ASSERT_EQ(d.width, kRect.width);
        ASSERT_EQ(d.height, kRect.height);
        EXPECT_EQ(Psnr(p, kRect, d), 99) << "not lossless";
    }
}

// More than 256 colours in smooth runs: the palette is reduced and the picture stays close.
TEST(BlockCoderTest, ManyColoursAreReducedToAPaletteThatStaysClose) {
    Picture p;
    for (int y = 0; y < kRect.height; y++)
        for (int x = 0; x < kRect.width; x++)
            p.at(kRect.x + x, kRect.y + y) = 0xff000000 | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x + y) / 4);
    TestInstanceLog log;
    std::vector<uint8_t> png;
    ASSERT_TRUE(WritePalettePng(p.pixels.data(), p.perRow, kRect, BlockCapacity(255, 255), &log, png));
    EXPECT_EQ(kolt_test::PngColourType(png), 3);
    const DecodedPicture reduced = kolt_test::DecodePng(png);
    ASSERT_EQ(reduced.width, kRect.width);
    std::set<uint32_t> colours;
    for (uint32_t px : reduced.pixels) colours.insert(px & 0xffffff);
    EXPECT_LE(colours.size(), 256u);
    EXPECT_GT(colours.size(), 64u) << "the palette should use its room";
    EXPECT_GE(Psnr(p, kRect, reduced), 30);
    CodedBlock block;
    ASSERT_EQ(EncodeBlock(p.pixels.data(), p.perRow, kRect, 65, &log, block), BlockStatus::Coded);
    const DecodedPicture d = Decode(block);
    ASSERT_EQ(d.width, kRect.width);
    EXPECT_GE(Psnr(p, kRect, d), 30);
}

TEST(BlockCoderTest, PhotographicContentTakesTheShorterJpeg) {
    const Picture p = Photo(7);
    CodedBlock block;
    TestInstanceLog log;
    ASSERT_EQ(EncodeBlock(p.pixels.data(), p.perRow, kRect, 65, &log, block), BlockStatus::Coded);
    ASSERT_EQ(block.coding, kCodingJpeg);
    // The PNG it beat.
    std::vector<uint8_t> png;
    ASSERT_TRUE(WritePalettePng(p.pixels.data(), p.perRow, kRect, BlockCapacity(255, 255), &log, png));
    EXPECT_LT(block.data.size(), png.size());
    EXPECT_GT(png.size() * 100 / (255 * 255), 15u);
    const DecodedPicture d = kolt_test::DecodeJpeg(block.data);
    ASSERT_EQ(d.width, kRect.width);
    ASSERT_EQ(d.height, kRect.height);
    EXPECT_GE(Psnr(p, kRect, d), 30);
}

// Small rectangles and those at the picture's edge code too (the buffer is at least 128 x 128).
TEST(BlockCoderTest, SmallAndEdgeRectangles) {
    const Picture p = Photo(3);
    for (const BlockRect r : {BlockRect{0, 0, 1, 2}, BlockRect{299 - 4, 279 - 6, 5, 7}, BlockRect{10, 10, 255, 1}}) {
        CodedBlock block;
        TestInstanceLog log;
        ASSERT_EQ(EncodeBlock(p.pixels.data(), p.perRow, r, 90, &log, block), BlockStatus::Coded);
        const DecodedPicture d = Decode(block);
        ASSERT_EQ(d.width, r.width);
        ASSERT_EQ(d.height, r.height);
        EXPECT_GE(Psnr(p, r, d), 30);
    }
}

// A candidate that does not fit its buffer fails instead of reporting a cut or wrapped file.
TEST(BlockCoderTest, CandidatesThatOverflowTheirBufferFail) {
    Picture noise;
    std::mt19937 random(11);
    for (uint32_t& px : noise.pixels) px = 0xff000000 | (random() & 0xffffff);
    std::vector<uint8_t> out;
    TestInstanceLog log;
    EXPECT_FALSE(WriteJpeg(noise.pixels.data(), noise.perRow, kRect, 95, 20000, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(WriteTruecolourPng(noise.pixels.data(), noise.perRow, kRect, 20000, &log, out));
    EXPECT_FALSE(WritePalettePng(noise.pixels.data(), noise.perRow, kRect, 20000, &log, out));
    EXPECT_TRUE(out.empty());
    // With the real capacity all three fit and decode.
    ASSERT_TRUE(WriteJpeg(noise.pixels.data(), noise.perRow, kRect, 95, BlockCapacity(255, 255), out));
    EXPECT_EQ(kolt_test::DecodeJpeg(out).width, 255);
    ASSERT_TRUE(WriteTruecolourPng(noise.pixels.data(), noise.perRow, kRect, BlockCapacity(255, 255), &log, out));
    EXPECT_EQ(Psnr(noise, kRect, kolt_test::DecodePng(out)), 99);
}

// Rectangles of every kind coded on several threads at once come out as one by one, in their order.
TEST(BlockCoderTest, RectanglesCodedOnSeveralThreadsAreTheSameBytes) {
    Picture p = Photo(5);
    const Picture stripes = Stripes(40);
    for (int y = 0; y < 140; y++)
        for (int x = 0; x < 150; x++) p.at(x, y) = stripes.pixels[size_t(y + 9) * 300 + size_t(x + 17)];
    for (int y = 140; y < 200; y++)
        for (int x = 0; x < 100; x++) p.at(x, y) = 0xff336699;
    std::vector<BlockRect> rects;
    for (int y = 0; y + 40 <= p.rows; y += 40)
        for (int x = 0; x + 50 <= p.perRow; x += 50) rects.push_back({x, y, 50, 40});
    rects.push_back({0, 0, 255, 255});
    std::vector<CodedRect> alone;
    for (const BlockRect& r : rects) {
        alone.emplace_back();
        alone.back().status = EncodeBlock(p.pixels.data(), p.perRow, r, 65, nullptr, alone.back().block);
    }
    std::set<uint32_t> codings;
    for (const CodedRect& c : alone) codings.insert(c.block.coding);
    EXPECT_EQ(codings, (std::set<uint32_t>{kCodingPng, kCodingJpeg, kCodingSolid}));
    for (unsigned threads : {1u, 4u, 64u}) {
        const std::vector<CodedRect> together = EncodeBlocks(p.pixels.data(), p.perRow, rects, 65, nullptr, threads);
        ASSERT_EQ(together.size(), rects.size()) << threads;
        for (size_t i = 0; i < rects.size(); i++) {
            EXPECT_EQ(together[i].status, alone[i].status) << threads << " " << i;
            EXPECT_EQ(together[i].block.coding, alone[i].block.coding) << threads << " " << i;
            EXPECT_EQ(together[i].block.data, alone[i].block.data) << threads << " " << i;
        }
    }
}

} // namespace block_coder_test
