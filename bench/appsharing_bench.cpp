// Shared pictures. Change detection of 1920 x 1080 pairs (unchanged, 1 % changed, all changed)
// beside a bare per-tile-row memcmp over the same tiles; coding of one 128 x 128 tile of text, of a
// user interface and of a photograph beside bare libpng (png_image_write_to_memory, RGB) and
// turbojpeg (tjCompress2 at the same quality), with the bytes each made; the shared-memory capture
// of a 1920 x 1080 root area beside ffmpeg's x11grab on the same Xvfb; the first whole picture of a
// 1920 x 1080 screen of mixed content (every tile coded, as a viewer's first picture is) beside
// turbojpeg and libpng coding the same tiles, for scripts/bench's table.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench/feel_table.h"
#include "client/appsharing/block_coder.h"
#include "client/appsharing/tile_grid.h"
#include "platform/screen/x11_screen.h"
#include "tests/support/xvfb.h"

namespace {

using namespace appsharing;

constexpr int kW = 1920, kH = 1080;

std::vector<uint32_t> Screen() {
    std::vector<uint32_t> p(size_t(kW) * kH);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            p[size_t(y) * kW + size_t(x)] = 0xff000000 | ((x / 16 + y / 9) * 0x10203u & 0xffffff);
    return p;
}

// 0: unchanged, 1: about 1 % of the pixels (a 150 x 140 window), 2: every pixel.
std::vector<uint32_t> Changed(const std::vector<uint32_t>& base, int kind) {
    std::vector<uint32_t> p = base;
    if (kind == 1)
        for (int y = 500; y < 640; y++)
            for (int x = 900; x < 1050; x++) p[size_t(y) * kW + size_t(x)] ^= 0x00ffffff;
    if (kind == 2)
        for (uint32_t& v : p) v ^= 0x00010101;
    return p;
}

void BM_DetectChanges_Own(benchmark::State& state) {
    const auto a = Screen(), b = Changed(a, int(state.range(0)));
    ApplicationTiles tiles;
    tiles.Reset(kW, kH);
    // Every tile's version was sent: changes are trimmed as in a running share.
    const TileGrid grid(kW, kH);
    for (int r = 0; r < grid.Rows(); r++)
        for (int c = 0; c < grid.Columns(); c++) tiles.Find(uint32_t(c), uint32_t(r))->updates = 1;
    for (auto _ : state) {
        auto changes = DetectChanges({a.data(), kW}, {b.data(), kW}, kW, kH, tiles, 1000, 1u << 30);
        benchmark::DoNotOptimize(changes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_DetectChanges_Own)->Arg(0)->Arg(1)->Arg(2);

void BM_DetectChanges_Memcmp(benchmark::State& state) {
    const auto a = Screen(), b = Changed(a, int(state.range(0)));
    const TileGrid grid(kW, kH);
    for (auto _ : state) {
        int changed = 0;
        for (int r = 0; r < grid.Rows(); r++)
            for (int c = 0; c < grid.Columns(); c++) {
                const int w = grid.TileWidth(c), h = grid.TileHeight(r);
                for (int y = 0; y < h; y++) {
                    const size_t at = size_t(r * kTileSize + y) * kW + size_t(c * kTileSize);
                    if (std::memcmp(&a[at], &b[at], size_t(w) * 4) != 0) {
                        changed++;
                        break;
                    }
                }
            }
        benchmark::DoNotOptimize(changed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_DetectChanges_Memcmp)->Arg(0)->Arg(1)->Arg(2);

// One 128 x 128 tile. 0: black text on white, 1: a user interface (flat areas, a gradient bar, a
// few colours of lines), 2: a photograph (smooth shading with grain).
std::vector<uint32_t> Tile(int kind) {
    std::vector<uint32_t> p(128 * 128, 0xffffffff);
    std::mt19937 random(3);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            uint32_t& v = p[size_t(y) * 128 + size_t(x)];
            if (kind == 0) {
                // Glyph-like strokes: rows of 7 x 10 cells, pixels set by a fixed pattern.
                const int cx = x % 7, cy = y % 12;
                if (cy < 10 && cx < 6 && ((x / 7 * 31 + y / 12 * 17 + cx * 3 + cy * 5) % 7) < 3) v = 0xff202020;
            } else if (kind == 1) {
                if (y < 24)
                    v = 0xff000000 | (uint32_t(60 + y * 4) << 16 | uint32_t(90 + y * 3) << 8 | 200);
                else if (x < 30)
                    v = 0xffe8e8e8;
                else if (y % 20 == 0)
                    v = 0xffc0c0c0;
                else if (x > 40 && x < 110 && y % 20 > 5 && y % 20 < 14)
                    v = (x + y) % 9 < 4 ? 0xff3366cc : 0xfff4f4f4;
            } else {
                auto ch = [&](double ph) {
                    const double d =
                        128 + 80 * std::sin(x / 11.0 + ph) * std::cos(y / 15.0 - ph) + int(random() % 13) - 6;
                    return uint32_t(std::lround(std::fmin(255, std::fmax(0, d))));
                };
                v = 0xff000000 | ch(0) << 16 | ch(1.1) << 8 | ch(2.2);
            }
        }
    return p;
}

void BM_CodeTile_Own(benchmark::State& state) {
    const auto tile = Tile(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        CodedBlock block;
        EncodeBlock(tile.data(), 128, {0, 0, 128, 128}, 65, nullptr, block);
        bytes = block.data.size();
        benchmark::DoNotOptimize(block.data.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_CodeTile_Own)->Arg(0)->Arg(1)->Arg(2);

void BM_CodeTile_Libpng(benchmark::State& state) {
    const auto tile = Tile(int(state.range(0)));
    std::vector<uint8_t> out(1 << 20), bgr(128 * 128 * 3);
    size_t bytes = 0;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = image.height = 128;
        image.format = PNG_FORMAT_BGR; // the alpha byte dropped, as ours drops it
        png_alloc_size_t size = out.size();
        // The simplified API reads 3 bytes a pixel: packed rows, as ours packs them.
        for (size_t i = 0; i < tile.size(); i++) std::memcpy(&bgr[i * 3], &tile[i], 3);
        png_image_write_to_memory(&image, out.data(), &size, 0, bgr.data(), 0, nullptr);
        bytes = size;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_CodeTile_Libpng)->Arg(0)->Arg(1)->Arg(2);

void BM_CodeTile_Turbojpeg(benchmark::State& state) {
    const auto tile = Tile(int(state.range(0)));
    tjhandle handle = tjInitCompress();
    unsigned long bytes = 0;
    for (auto _ : state) {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, reinterpret_cast<const unsigned char*>(tile.data()), 128, 128 * 4, 128, TJPF_BGRX, &jpeg,
                    &size, TJSAMP_420, 65, 0);
        bytes = size;
        tjFree(jpeg);
    }
    tjDestroy(handle);
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_CodeTile_Turbojpeg)->Arg(0)->Arg(1)->Arg(2);

// A 1920 x 1080 screen of mixed content: a toolbar row and a side panel of user interface, a
// photograph at the right, text elsewhere; each tile a little different from the others.
std::vector<uint32_t> MixedScreen() {
    const std::vector<uint32_t> tiles[] = {Tile(0), Tile(1), Tile(2)};
    std::vector<uint32_t> p(size_t(kW) * kH);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const int c = x / 128, r = y / 128;
            const int kind = (r == 0 || c < 3) ? 1 : (c >= 10 && r >= 2 && r <= 6) ? 2 : 0;
            const uint32_t v = tiles[kind][size_t(y % 128) * 128 + size_t(x % 128)];
            p[size_t(y) * kW + size_t(x)] = v ^ uint32_t((c * 3 + r) & 7);
        }
    return p;
}

std::vector<BlockRect> AllRects() {
    std::vector<BlockRect> rects;
    for (const TileChange& t : TileGrid(kW, kH).AllTiles()) rects.push_back({t.x, t.y, t.width, t.height});
    return rects;
}

unsigned Cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Our coding of every tile, on the given threads; the bytes made.
size_t FirstPictureOwn(const std::vector<uint32_t>& screen, const std::vector<BlockRect>& rects, unsigned threads) {
    size_t bytes = 0;
    for (const CodedRect& c : EncodeBlocks(screen.data(), kW, rects, 65, nullptr, threads))
        bytes += c.block.data.size();
    return bytes;
}

size_t FirstPictureTurbojpeg(const std::vector<uint32_t>& screen, const std::vector<BlockRect>& rects) {
    tjhandle handle = tjInitCompress();
    size_t bytes = 0;
    for (const BlockRect& r : rects) {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, reinterpret_cast<const unsigned char*>(&screen[size_t(r.y) * kW + size_t(r.x)]), r.width,
                    kW * 4, r.height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 65, 0);
        bytes += size;
        tjFree(jpeg);
    }
    tjDestroy(handle);
    return bytes;
}

size_t FirstPictureLibpng(const std::vector<uint32_t>& screen, const std::vector<BlockRect>& rects) {
    std::vector<uint8_t> out(1 << 20), bgr;
    size_t bytes = 0;
    for (const BlockRect& r : rects) {
        bgr.resize(size_t(r.width) * size_t(r.height) * 3);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(r.width);
        image.height = png_uint_32(r.height);
        image.format = PNG_FORMAT_BGR;
        for (int y = 0; y < r.height; y++)
            for (int x = 0; x < r.width; x++)
                std::memcpy(&bgr[(size_t(y) * size_t(r.width) + size_t(x)) * 3],
                            &screen[size_t(r.y + y) * kW + size_t(r.x + x)], 3);
        png_alloc_size_t size = out.size();
        png_image_write_to_memory(&image, out.data(), &size, 0, bgr.data(), 0, nullptr);
        bytes += size;
    }
    return bytes;
}

// 0: ours on every core, 1: ours on one thread, 2: turbojpeg, 3: libpng.
void BM_FirstPicture(benchmark::State& state) {
    const auto screen = MixedScreen();
    const auto rects = AllRects();
    size_t bytes = 0;
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            bytes = FirstPictureOwn(screen, rects, Cores());
            break;
        case 1:
            bytes = FirstPictureOwn(screen, rects, 1);
            break;
        case 2:
            bytes = FirstPictureTurbojpeg(screen, rects);
            break;
        default:
            bytes = FirstPictureLibpng(screen, rects);
        }
    }
    state.counters["bytes"] = double(bytes);
    state.counters["tiles"] = double(rects.size());
}
BENCHMARK(BM_FirstPicture)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The best of five, in milliseconds.
template <class F>
double BestMs(F f) {
    double best = 1e12;
    for (int i = 0; i < 5; i++) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void FirstPictureRows() {
    const auto screen = MixedScreen();
    const auto rects = AllRects();
    const double own = BestMs([&] { FirstPictureOwn(screen, rects, Cores()); });
    const double jpeg = BestMs([&] { FirstPictureTurbojpeg(screen, rects); });
    const double png = BestMs([&] { FirstPictureLibpng(screen, rects); });
    const std::string cores = std::to_string(Cores()) + " threads";
    bench::FeelRow("sharing: first 1920x1080 mixed picture coded, ms (" + cores + ") vs turbojpeg", own, jpeg);
    bench::FeelRow("sharing: first 1920x1080 mixed picture coded, ms (" + cores + ") vs libpng", own, png);
}

XvfbServer& Server() {
    static XvfbServer server("1920x1080x24");
    return server;
}

void BM_CaptureRoot_Own(benchmark::State& state) {
    auto screen = screen::X11Screen::Open(Server().Name().c_str());
    if (!screen) {
        state.SkipWithError("no X server");
        return;
    }
    screen::Picture picture;
    for (auto _ : state) {
        if (!screen->CaptureRoot(0, 0, kW, kH, picture)) state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(picture.pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureRoot_Own)->UseRealTime()->Unit(benchmark::kMillisecond);

// 300 frames through ffmpeg's x11grab into nothing, per iteration (its start-up included).
void BM_CaptureRoot_X11grab(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -loglevel error -f x11grab -video_size 1920x1080 -framerate 1000 -i " +
                                Server().Name() + " -frames:v 300 -f null - >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_CaptureRoot_X11grab)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FirstPictureRows();
    return 0;
}
