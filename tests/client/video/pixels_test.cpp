#include "client/video/pixels.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process_tag.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(gen());
    return b;
}

// Rows of width bytes out of a plane of the given pitch.
Bytes Compact(const uint8_t* p, int pitch, int width, int height) {
    Bytes out;
    for (int y = 0; y < height; ++y) out.insert(out.end(), p + y * pitch, p + y * pitch + width);
    return out;
}

// Our rotation r turns the picture the other way round from libyuv's mode of the same number.
libyuv::RotationMode LibyuvMode(unsigned r) {
    switch (r) {
    case 90:
        return libyuv::kRotate270;
    case 180:
        return libyuv::kRotate180;
    case 270:
        return libyuv::kRotate90;
    default:
        return libyuv::kRotate0;
    }
}

struct CropCase {
    int srcW, srcH, srcPitch, dstW, dstH, dstPitch;
    unsigned rotation;
};

class CropRotatePlaneTest : public testing::TestWithParam<CropCase> {};

// The centred window, rotated by libyuv, equals ours; sizes around the 8- and 16-byte blocks.
TEST_P(CropRotatePlaneTest, EqualsLibyuvOfTheCentredWindow) {
    const CropCase c = GetParam();
    const Bytes src = Noise(static_cast<size_t>(c.srcPitch) * c.srcH, 7);
    const bool turned = c.rotation == 90 || c.rotation == 270;
    const int ww = turned ? c.dstH : c.dstW, wh = turned ? c.dstW : c.dstH;
    const int ox = (c.srcW - ww) / 2, oy = (c.srcH - wh) / 2;
    Bytes ours(static_cast<size_t>(c.dstPitch) * c.dstH, 0xEE), theirs(static_cast<size_t>(c.dstW) * c.dstH);
    video::crop_rotate_plane(c.srcW, c.srcH, c.srcPitch, src.data(), c.dstW, c.dstH, c.dstPitch, ours.data(),
                             c.rotation);
    libyuv::RotatePlane(src.data() + oy * c.srcPitch + ox, c.srcPitch, theirs.data(), c.dstW, ww, wh,
                        LibyuvMode(c.rotation));
    EXPECT_EQ(Compact(ours.data(), c.dstPitch, c.dstW, c.dstH), theirs);
    // Bytes between the width and the pitch are not written.
    for (int y = 0; y < c.dstH; ++y) {
        for (int x = c.dstW; x < c.dstPitch; ++x) ASSERT_EQ(ours[y * c.dstPitch + x], 0xEE);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, CropRotatePlaneTest,
                         testing::Values(CropCase{64, 48, 64, 64, 48, 64, 0}, CropCase{67, 45, 80, 64, 40, 70, 0},
                                         CropCase{67, 45, 80, 37, 29, 40, 180}, CropCase{67, 45, 80, 37, 29, 40, 90},
                                         CropCase{67, 45, 80, 37, 29, 40, 270}, CropCase{67, 45, 80, 16, 24, 16, 90},
                                         CropCase{640, 480, 640, 480, 640, 480, 270},
                                         CropCase{67, 45, 80, 37, 29, 40, 45},
                                         CropCase{100, 45, 112, 61, 29, 64, 180}));

TEST(CropRotatePlane, QuarterTurnThenThreeQuartersGivesTheImageBack) {
    const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8}; // 4 x 2
    Bytes turned(8), back(8);
    video::crop_rotate_plane(4, 2, 4, image.data(), 2, 4, 2, turned.data(), 90);
    EXPECT_EQ(turned, (Bytes{4, 8, 3, 7, 2, 6, 1, 5}));
    video::crop_rotate_plane(2, 4, 2, turned.data(), 4, 2, 4, back.data(), 270);
    EXPECT_EQ(back, image);
}

TEST(CropRotatePlane, HalfTurnReversesRowsAndBytes) {
    const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; // 5 x 3
    Bytes out(15);
    video::crop_rotate_plane(5, 3, 5, image.data(), 5, 3, 5, out.data(), 180);
    EXPECT_EQ(out, (Bytes{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

// A window larger than its source reads nothing outside it (the source is exactly its size, so
// the sanitizer catches a stray read); the source lands centred, the margin stays as it was.
TEST(CropRotatePlane, WindowLargerThanTheSourceCopiesTheSourceCentred) {
    for (unsigned rotation : {0u, 90u, 180u, 270u}) {
        const Bytes src = Noise(6 * 4, rotation);
        const bool turned = rotation == 90 || rotation == 270;
        const int dw = 10, dh = 8;
        Bytes out(dw * dh, 0xEE);
        video::crop_rotate_plane(6, 4, 6, src.data(), dw, dh, dw, out.data(), rotation);
        // The part that was written is the rotated source, at the centred place.
        const int pw = turned ? 4 : 6, ph = turned ? 6 : 4;
        Bytes theirs(pw * ph);
        libyuv::RotatePlane(src.data(), 6, theirs.data(), pw, 6, 4, LibyuvMode(rotation));
        const int px = (dw - pw + 1) / 2, py = (dh - ph + 1) / 2;
        int written = 0;
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                const bool inside = x >= px && x < px + pw && y >= py && y < py + ph;
                if (inside) {
                    EXPECT_EQ(out[y * dw + x], theirs[(y - py) * pw + x - px]) << rotation << " " << x << "," << y;
                    ++written;
                } else {
                    EXPECT_EQ(out[y * dw + x], 0xEE) << rotation << " " << x << "," << y;
                }
            }
        }
        EXPECT_EQ(written, 24);
    }
}

class ChromaPairsTest : public testing::TestWithParam<unsigned> {};

// The interleaved plane split and rotated equals libyuv's split followed by its rotation.
TEST_P(ChromaPairsTest, EqualsLibyuvSplitThenRotate) {
    const unsigned r = GetParam();
    // 61 pairs wide: the 32-, 16- and 1-pair steps all run.
    const int sw = 70, sh = 67, sp = 72; // pitch in pairs
    const int dw = 61, dh = 21, dp = 64;
    const Bytes src = Noise(2 * sp * sh, 11);
    Bytes cb(dp * dh, 0), cr(dp * dh, 0);
    video::crop_rotate_chroma_pairs(sw, sh, sp, src.data(), dw, dh, dp, cb.data(), cr.data(), r);
    Bytes u(sw * sh), v(sw * sh);
    libyuv::SplitUVPlane(src.data(), 2 * sp, u.data(), sw, v.data(), sw, sw, sh);
    const bool turned = r == 90 || r == 270;
    const int ww = turned ? dh : dw, wh = turned ? dw : dh;
    const int at = ((sh - wh) / 2) * sw + (sw - ww) / 2;
    Bytes ru(dw * dh), rv(dw * dh);
    libyuv::RotatePlane(u.data() + at, sw, ru.data(), dw, ww, wh, LibyuvMode(r));
    libyuv::RotatePlane(v.data() + at, sw, rv.data(), dw, ww, wh, LibyuvMode(r));
    EXPECT_EQ(Compact(cb.data(), dp, dw, dh), ru);
    EXPECT_EQ(Compact(cr.data(), dp, dw, dh), rv);
}

// Planes without gaps between rows go as one long row.
TEST(ChromaPairs, GaplessPlanesEqualLibyuvSplit) {
    const int w = 61, h = 21;
    const Bytes src = Noise(2 * w * h, 13);
    Bytes cb(w * h), cr(w * h), u(w * h), v(w * h);
    video::crop_rotate_chroma_pairs(w, h, w, src.data(), w, h, w, cb.data(), cr.data(), 0);
    libyuv::SplitUVPlane(src.data(), 2 * w, u.data(), w, v.data(), w, w, h);
    EXPECT_EQ(cb, u);
    EXPECT_EQ(cr, v);
}

INSTANTIATE_TEST_SUITE_P(Rotations, ChromaPairsTest, testing::Values(0u, 90u, 180u, 270u));

// An I420 frame buffer whose pitch exceeds the picture width, planes at their own offsets.
struct Frame {
    Frame(int w, int h, int pitch) : width(w), height(h), p(pitch), bytes(pitch * h * 3 / 2, 0xEE) {}
    video::I420Planes planes() {
        return {bytes.data(), p, bytes.data() + p * height, bytes.data() + p * height + p / 2 * (height / 2), p / 2};
    }
    Bytes y() { return Compact(bytes.data(), p, width, height); }
    Bytes cb() { return Compact(planes().cb, p / 2, width / 2, height / 2); }
    Bytes cr() { return Compact(planes().cr, p / 2, width / 2, height / 2); }
    int width, height, p;
    Bytes bytes;
};

// Packs one pixel's R, G, B into the given byte order.
Bytes Pixel(const std::string& order, int r, int g, int b) {
    Bytes px(4, 0x55);
    px[order.find('R')] = static_cast<uint8_t>(r);
    px[order.find('G')] = static_cast<uint8_t>(g);
    px[order.find('B')] = static_cast<uint8_t>(b);
    return px;
}

struct ColourCase {
    int r, g, b, y, cb, cr;
};

// Each 2 x 2 block is one colour; the converters of both byte orders give the published values.
TEST(PackedToI420, KnownColours) {
    const ColourCase colours[] = {
        {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {255, 0, 0, 82, 90, 240}, {0, 0, 255, 41, 240, 110}};
    for (const char* order : {"ARGB", "RGBA"}) {
        const int w = 8, h = 2;
        Bytes src;
        for (int y = 0; y < h; ++y) {
            for (const auto& c : colours) {
                for (int i = 0; i < 2; ++i) {
                    const Bytes px = Pixel(order, c.r, c.g, c.b);
                    src.insert(src.end(), px.begin(), px.end());
                }
            }
        }
        Frame f(w, h, 64);
        (std::string(order) == "ARGB" ? video::argb_to_i420 : video::rgba_to_i420)(f.planes(), src.data(), 4 * w, w, h);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f.y()[2 * i], colours[i].y) << order << i;
            EXPECT_EQ(f.y()[w + 2 * i + 1], colours[i].y) << order << i;
            EXPECT_EQ(f.cb()[i], colours[i].cb) << order << i;
            EXPECT_EQ(f.cr()[i], colours[i].cr) << order << i;
        }
    }
}

// Widths that end in each of the 32-, 16- and 1-pixel steps, on random pixels, against the
// published formulas pixel by pixel.
TEST(PackedToI420, EveryWidthStepMatchesTheFormulas) {
    auto y = [](int r, int g, int b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; };
    auto cb = [](int r, int g, int b) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; };
    auto cr = [](int r, int g, int b) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; };
    for (const std::string order : {"ARGB", "RGBA"}) {
        for (int w : {2, 14, 30, 50, 66}) {
            const int h = 4;
            const Bytes src = Noise(4 * w * h, w);
            Frame f(w, h, 128);
            (order == "ARGB" ? video::argb_to_i420 : video::rgba_to_i420)(f.planes(), src.data(), 4 * w, w, h);
            const size_t ri = order.find('R'), gi = order.find('G'), bi = order.find('B');
            for (int row = 0; row < h; ++row) {
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = src.data() + 4 * (row * w + x);
                    ASSERT_EQ(f.y()[row * w + x], y(p[ri], p[gi], p[bi])) << order << w << " " << x << "," << row;
                    if (row % 2 || x % 2) continue;
                    ASSERT_EQ(f.cb()[row / 2 * w / 2 + x / 2], cb(p[ri], p[gi], p[bi])) << order << w << " " << x;
                    ASSERT_EQ(f.cr()[row / 2 * w / 2 + x / 2], cr(p[ri], p[gi], p[bi])) << order << w << " " << x;
                }
            }
        }
    }
}

TEST(PackedToI420, ChromaComesFromTheTopLeftPixelOnly) {
    Bytes src;
    for (const auto& px :
         {Pixel("RGBA", 255, 0, 0), Pixel("RGBA", 0, 0, 255), Pixel("RGBA", 0, 255, 0), Pixel("RGBA", 255, 255, 255)})
        src.insert(src.end(), px.begin(), px.end());
    Frame f(2, 2, 64);
    video::rgba_to_i420(f.planes(), src.data(), 8, 2, 2);
    EXPECT_EQ(f.y(), (Bytes{82, 41, 144, 235}));
    EXPECT_EQ(f.cb(), Bytes{90});
    EXPECT_EQ(f.cr(), Bytes{240});
}

TEST(PackedToI420, YuyvTakesLumaOfBothRowsAndChromaOfTheEvenOne) {
    const Bytes src = {10, 100, 11, 200, 12, 101, 13, 201, 20, 50, 21, 60, 22, 51, 23, 61};
    Frame f(4, 2, 64);
    video::yuyv_to_i420(f.planes(), src.data(), 8, 4, 2);
    EXPECT_EQ(f.y(), (Bytes{10, 11, 12, 13, 20, 21, 22, 23}));
    EXPECT_EQ(f.cb(), (Bytes{100, 101}));
    EXPECT_EQ(f.cr(), (Bytes{200, 201}));
}

TEST(CentredWindow, EvenOffsetsAndNothingLargerThanTheSource) {
    Bytes src(100 * 50 * 4);
    EXPECT_EQ(video::centred_window(src.data(), 400, 100, 50, 4, 64, 36), src.data() + 6 * 400 + 18 * 4);
    EXPECT_EQ(video::centred_window(src.data(), 400, 100, 50, 4, 100, 50), src.data());
    EXPECT_EQ(video::centred_window(src.data(), 400, 100, 50, 4, 128, 36), nullptr);
    EXPECT_EQ(video::centred_window(src.data(), 400, 100, 50, 4, 64, 52), nullptr);
}

// Frames made by ffmpeg from its test pattern, once for the suite.
class FfmpegFrames : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::string(
            (std::filesystem::temp_directory_path() / ("tabulo-pixels-" + kolt_test::ProcessTag())).string());
        std::filesystem::create_directories(*s_dir);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*s_dir);
        delete s_dir;
        s_dir = nullptr;
    }
    // Runs ffmpeg quietly; its output file's bytes.
    static Bytes Ffmpeg(const std::string& args, const std::string& name) {
        const std::string out = *s_dir + "/" + name;
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args + " -f rawvideo " + out;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string text = kolt_test::ReadFile(out);
        return Bytes(text.begin(), text.end());
    }
    // The 640 x 480 test pattern in a pixel format of bytesPerPixel (2 for 4:2:2, whose pixel pairs
    // share their chroma); blocky: each pixel of an even row repeated into the odd row below it and,
    // for 32-bit pixels, into its odd neighbour, so that every 2 x 2 block is one colour.
    static Bytes Pattern(const std::string& format, int bytesPerPixel = 0, bool blocky = false) {
        Bytes frame = Ffmpeg("-f lavfi -i testsrc2=size=640x480 -frames:v 1 -pix_fmt " + format, format);
        if (!blocky) return frame;
        const int pitch = 640 * bytesPerPixel;
        for (int y = 0; y < 480; y += 2) {
            uint8_t* row = frame.data() + y * pitch;
            if (bytesPerPixel == 4) {
                for (int x = 0; x < 640; x += 2) std::copy(row + 4 * x, row + 4 * x + 4, row + 4 * x + 4);
            }
            std::copy(row, row + pitch, row + pitch);
        }
        return frame;
    }
    // ffmpeg's own crop of a raw frame to 640 x 360 from row 60, as I420.
    static Bytes Crop(const Bytes& frame, const std::string& format) {
        const std::string in = *s_dir + "/in-" + format;
        kolt_test::WriteFile(in, std::string(frame.begin(), frame.end()));
        return Ffmpeg("-f rawvideo -pix_fmt " + format + " -s 640x480 -i " + in +
                          " -vf crop=640:360:0:60,format=yuv420p -frames:v 1",
                      "crop-" + format);
    }
    static std::string* s_dir;
};
std::string* FfmpegFrames::s_dir = nullptr;

TEST_F(FfmpegFrames, Nv12AndI420CropsEqualFfmpegs) {
    const int w = 640, h = 480, dh = 360;
    const Bytes nv12 = Pattern("nv12");
    const Bytes i420 = Pattern("yuv420p");
    ASSERT_EQ(nv12.size(), size_t(w * h * 3 / 2));
    ASSERT_EQ(i420.size(), nv12.size());
    for (const auto& [format, frame] : {std::pair{"nv12", nv12}, std::pair{"yuv420p", i420}}) {
        Frame f(w, dh, 704);
        const auto p = f.planes();
        video::crop_rotate_plane(w, h, w, frame.data(), w, dh, p.yPitch, p.y, 0);
        const uint8_t* chroma = frame.data() + w * h;
        if (std::string(format) == "nv12") {
            video::crop_rotate_chroma_pairs(w / 2, h / 2, w / 2, chroma, w / 2, dh / 2, p.chromaPitch, p.cb, p.cr, 0);
        } else {
            video::crop_rotate_plane(w / 2, h / 2, w / 2, chroma, w / 2, dh / 2, p.chromaPitch, p.cb, 0);
            video::crop_rotate_plane(w / 2, h / 2, w / 2, chroma + w * h / 4, w / 2, dh / 2, p.chromaPitch, p.cr, 0);
        }
        Bytes ours = f.y();
        for (const Bytes& plane : {f.cb(), f.cr()}) ours.insert(ours.end(), plane.begin(), plane.end());
        EXPECT_EQ(ours, Crop(frame, format)) << format;
    }
}

// The packed converters write into a frame whose pitch (704) exceeds the width (640): every plane
// at its own offset and pitch, nothing of one over another.
TEST_F(FfmpegFrames, YuyvCropEqualsLibyuvsIntoAWiderPitch) {
    const int w = 640, h = 360;
    const Bytes yuyv = Pattern("yuyv422", 2, true);
    ASSERT_EQ(yuyv.size(), size_t(640 * 480 * 2));
    const uint8_t* src = video::centred_window(yuyv.data(), 2 * w, w, 480, 2, w, h);
    Frame f(w, h, 704);
    video::yuyv_to_i420(f.planes(), src, 2 * w, w, h);
    Bytes y(w * h), u(w * h / 4), v(w * h / 4);
    libyuv::YUY2ToI420(src, 2 * w, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
    EXPECT_EQ(f.y(), y);
    EXPECT_EQ(f.cb(), u);
    EXPECT_EQ(f.cr(), v);
    // And it is the same picture as ffmpeg's own crop.
    Bytes ours = f.y();
    for (const Bytes& plane : {f.cb(), f.cr()}) ours.insert(ours.end(), plane.begin(), plane.end());
    EXPECT_EQ(ours, Crop(yuyv, "yuyv422"));
}

struct RgbCase {
    const char* ffmpegFormat;
    void (*ours)(const video::I420Planes&, const uint8_t*, int, int, int);
    int (*libyuv)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
};

int MaxDifference(const Bytes& a, const Bytes& b) {
    EXPECT_EQ(a.size(), b.size());
    int most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Luma equals libyuv's everywhere on the pattern. On the blocky pattern chroma does too, within one:
// libyuv averages each 2 x 2 block (one colour here) and its vectorised rows round the average
// differently; ours takes the top-left pixel with the exact formulas (KnownColours).
TEST_F(FfmpegFrames, RgbCropsEqualLibyuvs) {
    const RgbCase cases[] = {{"argb", video::argb_to_i420, libyuv::BGRAToI420},
                             {"rgba", video::rgba_to_i420, libyuv::ABGRToI420}};
    const int w = 640, h = 360;
    for (const auto& c : cases) {
        for (bool blocky : {false, true}) {
            const Bytes rgb = Pattern(c.ffmpegFormat, 4, blocky);
            ASSERT_EQ(rgb.size(), size_t(640 * 480 * 4));
            const uint8_t* src = video::centred_window(rgb.data(), 4 * w, w, 480, 4, w, h);
            Frame f(w, h, 704);
            c.ours(f.planes(), src, 4 * w, w, h);
            Bytes y(w * h), u(w * h / 4), v(w * h / 4);
            c.libyuv(src, 4 * w, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
            EXPECT_EQ(f.y(), y) << c.ffmpegFormat << blocky;
            if (blocky) {
                EXPECT_LE(MaxDifference(f.cb(), u), 1) << c.ffmpegFormat;
                EXPECT_LE(MaxDifference(f.cr(), v), 1) << c.ffmpegFormat;
            }
        }
    }
}

struct ScaleCase {
    int srcW, srcH, x0, y0, colStep, rowStep;
};

// Every destination pixel is the source pixel at the centred start plus its steps.
TEST(ScaleCrop, Rgb24TakesEveryStepthPixelFromTheCentredStart) {
    const ScaleCase cases[] = {{640, 480, 0, 0, 2, 2}, {352, 288, 16, 24, 1, 1}, {200, 100, 100, 50, 0, 0}};
    for (const auto& c : cases) {
        const int sp = 3 * c.srcW + 5;
        const Bytes src = Noise(sp * c.srcH, 3);
        Bytes dst(960 * 240);
        video::scale_crop_rgb24(dst.data(), 960, 320, 240, src.data(), sp, c.srcW, c.srcH);
        for (int y = 0; y < 240; y += 7) {
            for (int x = 0; x < 320; x += 3) {
                const uint8_t* in = src.data() + (c.y0 + y * c.rowStep) * sp + 3 * (c.x0 + x * c.colStep);
                ASSERT_EQ(Bytes(in, in + 3), Bytes(dst.begin() + y * 960 + 3 * x, dst.begin() + y * 960 + 3 * x + 3))
                    << c.srcW << " " << x << "," << y;
            }
        }
    }
}

TEST(ScaleCrop, SixteenBitMovesPairsFromTheCentredStart) {
    // 700 wide: step 2, remainder 60, start column 30; 330 wide: step 1, start 4 (5 rounded to a pair).
    const ScaleCase cases[] = {{640, 480, 0, 0, 2, 2}, {700, 500, 30, 10, 2, 2}, {330, 250, 4, 5, 1, 1}};
    for (const auto& c : cases) {
        const int sp = 2 * c.srcW + 6; // used as 2 * srcW + 4
        const int used = sp & ~3;
        const Bytes src = Noise(sp * c.srcH, 5);
        Bytes dst(640 * 240);
        video::scale_crop_16bpp(dst.data(), 640, 320, 240, src.data(), sp, c.srcW, c.srcH);
        for (int y = 0; y < 240; y += 7) {
            for (int j = 0; j < 160; j += 3) {
                const uint8_t* in = src.data() + (c.y0 + y * c.rowStep) * used + 2 * c.x0 + 4 * j * c.colStep;
                ASSERT_EQ(Bytes(in, in + 4), Bytes(dst.begin() + y * 640 + 4 * j, dst.begin() + y * 640 + 4 * j + 4))
                    << c.srcW << " " << j << "," << y;
            }
        }
    }
}

} // namespace
