#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "client/shell/active_camera.h"
#include "client/shell/shell_transcoding.h"
#include "client/shell/transcoding_session.h"
#include "tests/support/files.h"
#include "tests/support/ivf.h"
#include "tests/support/queued_events.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"

namespace transcoding_session_test {

using Bytes = std::vector<uint8_t>;

// The tests' main thread: what the session posts there runs while a test waits for it.
class MainThread {
public:
    TranscodingSession::MainPost Poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> lock(mutex);
            work.push_back(std::move(fn));
            wake.notify_all();
        };
    }
    // Runs posted work until pred holds; false after the wait limit.
    bool RunUntil(const std::function<bool()>& pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kolt_test::kWaitLimitMs);
        for (;;) {
            RunPosted();
            if (pred()) return true;
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_until(lock, deadline, [this] { return !work.empty(); })) return false;
        }
    }
    void RunPosted() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (work.empty()) return;
                fn = std::move(work.front());
                work.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
};

// One session on a video queue of its own, its results and log lines kept.
class Harness {
public:
    explicit Harness(int id = 0) {
        session = TranscodingSession::Create(
            id, queue, main.Poster(), [this](const TranscodeResult& r) { results.push_back(r); },
            [this](const std::string& line) {
                std::lock_guard<std::mutex> lock(logMutex);
                logLines.push_back(line);
            });
        session->Start();
    }
    ~Harness() {
        session->Stop();
        queue.Sync();
        main.RunPosted();
    }
    void Send(const uint8_t* bytes, size_t length, uint32_t timestamp, int w, int h, int stride, uint32_t flags,
              int from, int to, int16_t difference = 0, uint32_t duration = 3000) {
        session->Transcode(timestamp, duration, difference, SharedBytes::Copy(bytes, uint32_t(length)),
                           uint32_t(length), w, h, stride, flags, from, to);
    }
    // Every result of what was sent so far.
    const std::vector<TranscodeResult>& Settle() {
        session->Drain();
        main.RunPosted();
        return results;
    }
    size_t LogCount(const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex);
        size_t n = 0;
        for (const auto& l : logLines) n += l.find(part) != std::string::npos;
        return n;
    }

    VideoDispatchQueue queue;
    MainThread main;
    std::shared_ptr<TranscodingSession> session;
    std::vector<TranscodeResult> results;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

// Flags of a raw frame: rate field, quantisers, screen and changed-block bits, key frame.
uint32_t Flags(unsigned rateField, unsigned qmin, unsigned qmax, bool screen, bool changed, bool key) {
    return rateField << 16 | qmax << 10 | qmin << 4 | (changed ? 4u : 0u) | (screen ? 2u : 0u) | (key ? 1u : 0u);
}

size_t FrameSize(int w, int h) {
    return size_t(w) * size_t(h) * 3 / 2;
}

// ffmpeg and ffprobe of Debian, the independent coders.
class Peers {
public:
    std::string Path(const std::string& name) const { return root.path() + "/" + name; }
    // testsrc2 as raw I420 frames.
    Bytes Pattern(int w, int h, int rate, int frames) {
        const std::string out = Path("pattern.yuv");
        Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
            std::to_string(h) + ":rate=" + std::to_string(rate) + " -frames:v " + std::to_string(frames) +
            " -pix_fmt yuv420p -f rawvideo " + out);
        const std::string b = kolt_test::ReadFile(out);
        return Bytes(b.begin(), b.end());
    }
    // ffmpeg's decoding of a file, as raw I420 (yuvj420p: full range kept as it is).
    Bytes Decode(const std::string& input, const std::string& options = "", const std::string& format = "yuv420p") {
        const std::string out = Path("decoded.yuv");
        Run("ffmpeg -nostdin -loglevel error -y " + options + " -i " + input + " -pix_fmt " + format + " -f rawvideo " +
            out);
        const std::string b = kolt_test::ReadFile(out);
        return Bytes(b.begin(), b.end());
    }
    // What ffprobe prints.
    std::string Probe(const std::string& args) {
        std::string text;
        FILE* p = ::popen(("ffprobe -v error " + args + " 2>&1").c_str(), "r");
        if (!p) return text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        ::pclose(p);
        return text;
    }
    void Run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

private:
    kolt_test::TempRoot root;
};

// A result's bytes.
std::string_view View(const TranscodeResult& r) {
    return {reinterpret_cast<const char*>(r.data.data), r.data.length};
}
Bytes Copy(const TranscodeResult& r) {
    return Bytes(r.data.data, r.data.data + r.data.length);
}

// The VP8 frames as an IVF file.
std::string Ivf(const std::vector<TranscodeResult>& frames, int w, int h) {
    std::vector<std::string_view> views;
    for (const TranscodeResult& f : frames) views.emplace_back(View(f));
    return kolt_test::IvfFile(views, w, h);
}

std::string AnnexB(const std::vector<TranscodeResult>& frames) {
    std::string out;
    for (const auto& f : frames) out += View(f);
    return out;
}

// Luma PSNR of two runs of I420 frames of one size, over the frames both hold.
double LumaPsnr(const Bytes& a, const Bytes& b, int w, int h) {
    const size_t frame = FrameSize(w, h), luma = size_t(w) * size_t(h);
    const size_t n = std::min(a.size(), b.size()) / frame;
    if (n == 0) return 0;
    double se = 0;
    for (size_t f = 0; f < n; f++)
        for (size_t i = 0; i < luma; i++) {
            const double d = double(a[f * frame + i]) - double(b[f * frame + i]);
            se += d * d;
        }
    const double mse = se / double(n * luma);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<int> KeyFrames(const std::vector<TranscodeResult>& results) {
    std::vector<int> keys;
    for (size_t i = 0; i < results.size(); i++)
        if (results[i].flags & 1) keys.push_back(int(i));
    return keys;
}

// A picture of a result, packed as I420 (w × h luma, then the two chroma planes of w/2 × h/2).
Bytes Packed(const TranscodeResult& r) {
    const int w = r.width, h = r.height, s = r.stride;
    const uint8_t* p = r.data.data;
    Bytes out;
    for (int y = 0; y < h; y++) out.insert(out.end(), p + size_t(y) * s, p + size_t(y) * s + w);
    const uint8_t* cb = p + size_t(h) * s;
    const uint8_t* cr = cb + size_t(s / 2) * (h / 2);
    for (const uint8_t* plane : {cb, cr})
        for (int y = 0; y < h / 2; y++)
            out.insert(out.end(), plane + size_t(y) * (s / 2), plane + size_t(y) * (s / 2) + w / 2);
    return out;
}

// ---- helpers of the session ---------------------------------------------------------------------

TEST(TranscodingFlags, ScreenCaseOfRateQuantisersAndBits) {
    const transcoding::EncodeFlags f = transcoding::DecodeFlags(Flags(500, 4, 56, true, true, false));
    EXPECT_TRUE(f.screen);
    EXPECT_TRUE(f.changedBlocks);
    EXPECT_FALSE(f.keyFrame);
    EXPECT_EQ(f.minQuantizer, 4u);
    EXPECT_EQ(f.maxQuantizer, 56u);
    EXPECT_EQ(f.targetKbps, 625u);
}

TEST(ChangedBlocks, IdenticalFrameGivesZeroMapAndOnePixelMarksOnlyItsBlock) {
    const int w = 1000, h = 700, columns = (w + 15) / 16, rows = (h + 15) / 16;
    Bytes a(FrameSize(w, h));
    for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i * 7);
    Bytes b = a;
    Bytes map(size_t(columns * rows), 9);
    transcoding::ChangedBlockMap(b.data(), a.data(), w, h, w, map.data());
    EXPECT_EQ(map, Bytes(map.size(), 0));

    // (x, y, plane) of a changed byte, and the block it marks.
    const struct {
        int x, y, plane, column, row;
    } cases[] = {
        {3 * 16 + 5, 2 * 16 + 15, 0, 3, 2},       // luma of block (3, 2)
        {3 * 8 + 7, 2 * 8, 1, 3, 2},              // its Cb
        {3 * 8, 2 * 8 + 7, 2, 3, 2},              // its Cr
        {w - 1, h - 1, 0, columns - 1, rows - 1}, // the bottom right edge block, 8 × 12 pixels
        {w / 2 - 1, h / 2 - 1, 2, columns - 1, rows - 1},
        {w - 1, 0, 0, columns - 1, 0},
        {0, h - 1, 0, 0, rows - 1},
    };
    for (const auto& c : cases) {
        Bytes changed = a;
        const size_t cb = size_t(w) * h, cr = cb + size_t(w / 2) * (h / 2);
        const size_t at = c.plane == 0 ? size_t(c.y) * w + c.x : (c.plane == 1 ? cb : cr) + size_t(c.y) * (w / 2) + c.x;
        changed[at] ^= 0x40;
        transcoding::ChangedBlockMap(changed.data(), a.data(), w, h, w, map.data());
        Bytes want(map.size(), 0);
        want[size_t(c.row * columns + c.column)] = 1;
        EXPECT_EQ(map, want) << c.x << "," << c.y << " plane " << c.plane;
    }
}

TEST(ChangedBlocks, PaddedRowsAreComparedAtTheirStride) {
    // A frame whose stride exceeds its width: a change in block (1, 0) is found there.
    const int w = 64, h = 32, stride = 128;
    Bytes a(transcoding::FrameBytes(stride, h), 0x80);
    Bytes b = a;
    b[size_t(5) * stride + 20] = 1;
    Bytes map(4 * 2);
    transcoding::ChangedBlockMap(b.data(), a.data(), w, h, stride, map.data());
    EXPECT_EQ(map, (Bytes{0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(ChangedBlocks, EdgeCasesOfWidthStrideAndWholeBands) {
    struct Change {
        int plane, x, y; // x may lie in the padding past the width
    };
    struct Block {
        int column, row;
        bool operator<(const Block& o) const { return std::tie(row, column) < std::tie(o.row, o.column); }
    };
    const struct {
        const char* name;
        int w, h, stride;
        std::vector<Change> changes;
        std::set<Block> marked;
    } cases[] = {
        {"last pixel of a width of 1000", 1000, 40, 1000, {{0, 999, 39}}, {{62, 2}}},
        {"last pixel, stride past the width", 1000, 40, 1024, {{0, 999, 39}}, {{62, 2}}},
        {"padding past the width is no change", 1000, 40, 1024, {{0, 1000, 5}, {1, 500, 3}, {2, 511, 19}}, {}},
        {"last chroma pixels of a width of 40", 40, 40, 64, {{1, 19, 0}, {2, 19, 19}}, {{2, 0}, {2, 2}}},
        {"narrower than a block", 10, 10, 16, {{0, 9, 9}}, {{0, 0}}},
        {"blocks of each span and the last one in one row",
         200,
         16,
         208,
         {{0, 0, 3}, {0, 80, 3}, {0, 191, 3}, {0, 199, 3}, {0, 80, 15}, {1, 60, 7}},
         {{0, 0}, {5, 0}, {11, 0}, {12, 0}, {7, 0}}},
        {"a band changed whole, then a block below",
         64,
         48,
         64,
         {{0, 0, 16}, {0, 16, 17}, {0, 32, 18}, {0, 48, 19}, {2, 3, 9}, {0, 63, 47}},
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {3, 2}}},
    };
    for (const auto& c : cases) {
        const size_t cb = size_t(c.stride) * c.h, cr = cb + size_t(c.stride / 2) * (c.h / 2);
        Bytes a(transcoding::FrameBytes(c.stride, c.h));
        for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i * 13 + 1);
        Bytes b = a;
        for (const Change& ch : c.changes) {
            const int pitch = ch.plane == 0 ? c.stride : c.stride / 2;
            b[(ch.plane == 0 ? 0 : ch.plane == 1 ? cb : cr) + size_t(ch.y) * pitch + size_t(ch.x)] ^= 0x80;
        }
        const int columns = (c.w + 15) / 16, rows = (c.h + 15) / 16;
        Bytes map(size_t(columns * rows), 9);
        transcoding::ChangedBlockMap(b.data(), a.data(), c.w, c.h, c.stride, map.data());
        Bytes want(map.size(), 0);
        for (const Block& m : c.marked) want[size_t(m.row * columns + m.column)] = 1;
        EXPECT_EQ(map, want) << c.name;
    }
}

TEST(AnnexB, UnitsAfterStartCodesWithoutTheFourByteCodesZero) {
    const Bytes frame = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5, 0};
    std::vector<Bytes> units;
    transcoding::SplitAnnexB(frame.data(), frame.size(),
                             [&](const uint8_t* u, size_t n) { units.emplace_back(u, u + n); });
    EXPECT_EQ(units, (std::vector<Bytes>{{0x67, 1, 2}, {0x68, 3}, {0x65, 4, 5, 0}}));
    units.clear();
    const Bytes none = {1, 2, 0, 0, 2, 0, 0};
    transcoding::SplitAnnexB(none.data(), none.size(),
                             [&](const uint8_t* u, size_t n) { units.emplace_back(u, u + n); });
    EXPECT_TRUE(units.empty());
}

TEST(EncodingTime, UnwrapsAcrossTheTopOf32Bits) {
    const int64_t first = transcoding::UnwrapTimestamp(0, 0xFFFFFFFFu - 295);
    EXPECT_EQ(transcoding::UnwrapTimestamp(first, 296) - first, 592);
    EXPECT_EQ(transcoding::UnwrapTimestamp(1000, 900), 900);
}

// ---- VP8 ----------------------------------------------------------------------------------------

// Camera frames through the session, read by ffmpeg's own VP8 decoder: 10 s at the cameras' 10 fps
// (3 s of the larger size, which costs the encoder most).
TEST(TranscodingSessionVp8, CameraFramesDecodeInFfmpegWithTheKeyFramesAsked) {
    Peers peers;
    const struct { int w, h, frames, asked; } sizes[] = {{640, 480, 100, 37}, {1280, 720, 30, 17}};
    for (const auto& [w, h, frames, asked] : sizes) {
        const Bytes pattern = peers.Pattern(w, h, 10, frames);
        ASSERT_EQ(pattern.size(), FrameSize(w, h) * size_t(frames));
        Harness hs;
        for (int i = 0; i < frames; i++) {
            hs.Send(pattern.data() + FrameSize(w, h) * i, FrameSize(w, h), uint32_t(i * 9000), w, h, w,
                    Flags(500, 4, 56, false, false, i == 0 || i == asked), 0, transcoding::VP8);
            if (i % 3 == 2) hs.session->Drain(); // the session's back-pressure is another test's
        }
        const auto& results = hs.Settle();
        ASSERT_EQ(results.size(), size_t(frames)) << w;
        for (int i = 0; i < frames; i++) {
            EXPECT_EQ(results[i].timestamp, uint32_t(i * 9000));
            EXPECT_EQ(results[i].width, w);
            EXPECT_EQ(results[i].stride, w);
        }
        EXPECT_EQ(KeyFrames(results), (std::vector<int>{0, asked})) << w;
        const std::string ivf = peers.Path("camera.ivf");
        kolt_test::WriteFile(ivf, Ivf(results, w, h));
        const Bytes decoded = peers.Decode(ivf, "-c:v vp8");
        EXPECT_EQ(decoded.size(), pattern.size());
        EXPECT_GE(LumaPsnr(decoded, pattern, w, h), 30.0) << w;
        const std::string count = peers.Probe("-count_frames -select_streams v -show_entries stream=nb_read_frames "
                                              "-of csv=p=0 " +
                                              ivf);
        EXPECT_EQ(std::atoi(count.c_str()), frames) << count;
    }
}

// The camera encoder's own key frames: 300 frames apart on its 1/30 time base.
TEST(TranscodingSessionVp8, CameraKeyFramesEvery300th) {
    Peers peers;
    const int w = 160, h = 120, frames = 320, asked = 310;
    const Bytes pattern = peers.Pattern(w, h, 30, frames);
    Harness hs;
    for (int i = 0; i < frames; i++) {
        hs.Send(pattern.data() + FrameSize(w, h) * i, FrameSize(w, h), uint32_t(i * 3000), w, h, w,
                Flags(200, 4, 56, false, false, i == 0 || i == asked), 0, transcoding::VP8);
        if (i % 3 == 2) hs.session->Drain();
    }
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), size_t(frames));
    EXPECT_EQ(KeyFrames(results), (std::vector<int>{0, 300, asked}));
    const std::string ivf = peers.Path("keys.ivf");
    kolt_test::WriteFile(ivf, Ivf(results, w, h));
    const std::string keys = peers.Probe("-select_streams v -show_entries frame=key_frame -of csv=p=0 " + ivf);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '1'), 3) << keys;
}

// Frames to encode that find newer ones waiting behind them give way, three at most in a row: with
// the queue held by other work while twelve frames come, the fourth and eighth come out, and the
// last three, which found no more than three waiting.
TEST(TranscodingSessionVp8, FramesGiveWayUnderABacklogButNeverMoreThanThreeInARow) {
    Peers peers;
    const int w = 160, h = 120, frames = 12;
    const Bytes pattern = peers.Pattern(w, h, 30, frames);
    Harness hs;
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    hs.queue.Post([held] { held.wait(); });
    for (int i = 0; i < frames; i++)
        hs.Send(pattern.data() + FrameSize(w, h) * i, FrameSize(w, h), uint32_t(i * 3000), w, h, w,
                Flags(200, 4, 56, false, false, i == 0), 0, transcoding::VP8);
    release.set_value();
    const auto& results = hs.Settle();
    std::vector<uint32_t> out;
    for (const auto& r : results) out.push_back(r.timestamp / 3000);
    EXPECT_EQ(out, (std::vector<uint32_t>{3, 7, 9, 10, 11}));
}

// libvpx answers no question about its controls, so they are read from what they do. Noise
// sensitivity 4 (camera pictures up to 640 wide) turns the temporal denoiser on: a still picture
// under fresh noise every frame decodes closer to the clean picture at 640 than at 656 wide (noise
// sensitivity 0), by a dB more than the same two widths differ without noise. Sharpness 0 is
// libvpx's own default and shows in nothing. A change of width sets the encoder up again: the
// first picture of the new size is a key frame nobody asked for, and the pictures from it on decode
// alone at the new size.
TEST(TranscodingSessionVp8, NarrowCameraPicturesAreDenoisedAndAWidthChangeStartsAfresh) {
    Peers peers;
    const int h = 480, frames = 30, widths[] = {640, 656};
    // luma PSNR against the clean picture, 640 wide minus 656 wide, by noise amplitude
    std::map<int, double> gain;
    for (const int amplitude : {0, 5}) {
        Harness hs;
        uint32_t noise = 12345;
        std::vector<Bytes> clean;
        for (int part = 0; part < 2; part++) {
            const int w = widths[part];
            clean.push_back(peers.Pattern(w, h, 10, 1));
            ASSERT_EQ(clean.back().size(), FrameSize(w, h));
            for (int i = 0; i < frames; i++) {
                Bytes picture = clean.back();
                // uniform luma noise, the same stream of numbers for both widths
                for (size_t p = 0; amplitude && p < size_t(w) * h; p++) {
                    noise = noise * 1664525u + 1013904223u;
                    const int n = int(noise >> 24) % (2 * amplitude + 1) - amplitude;
                    picture[p] = uint8_t(std::clamp(int(picture[p]) + n, 0, 255));
                }
                const int n = part * frames + i;
                hs.Send(picture.data(), picture.size(), uint32_t(n * 9000), w, h, w,
                        Flags(3000, 4, 56, false, false, n == 0), 0, transcoding::VP8);
                if (i % 3 == 2) hs.session->Drain();
            }
            hs.Settle();
        }
        const auto& results = hs.Settle();
        ASSERT_EQ(results.size(), size_t(2 * frames));
        EXPECT_EQ(KeyFrames(results), (std::vector<int>{0, frames}));
        double psnr[2] = {};
        for (int part = 0; part < 2; part++) {
            const int w = widths[part];
            const std::vector<TranscodeResult> own(results.begin() + part * frames,
                                                   results.begin() + (part + 1) * frames);
            EXPECT_EQ(own.front().width, w);
            const std::string ivf = peers.Path("noise" + std::to_string(w) + ".ivf");
            kolt_test::WriteFile(ivf, Ivf(own, w, h));
            // the stream's own picture size, not the file header's
            const std::string sizes = peers.Probe("-select_streams v -show_entries frame=width -of csv=p=0 " + ivf);
            EXPECT_EQ(std::count(sizes.begin(), sizes.end(), '\n'), frames) << sizes;
            EXPECT_EQ(sizes.find_first_not_of(std::to_string(w) + "\n"), std::string::npos) << sizes;
            const Bytes decoded = peers.Decode(ivf, "-c:v vp8");
            ASSERT_EQ(decoded.size(), FrameSize(w, h) * frames);
            // the last half, once the denoiser has settled, against the clean picture
            Bytes reference;
            for (int i = frames / 2; i < frames; i++)
                reference.insert(reference.end(), clean[part].begin(), clean[part].end());
            psnr[part] =
                LumaPsnr(Bytes(decoded.begin() + FrameSize(w, h) * (frames / 2), decoded.end()), reference, w, h);
        }
        std::printf("noise +-%d: luma PSNR 640 wide %.2f dB, 656 wide %.2f dB\n", amplitude, psnr[0], psnr[1]);
        gain[amplitude] = psnr[0] - psnr[1];
        EXPECT_EQ(hs.LogCount("VP8E_SET"), 0u) << "no control failed";
    }
    EXPECT_GE(gain[5], gain[0] + 1.0);
}

TEST(TranscodingSessionVp8, ScreenContentKeepsItsConstantRateWithin15Percent) {
    Peers peers;
    const int w = 320, h = 240, frames = 300; // 10 s on the encoder's 1/30 time base
    const Bytes pattern = peers.Pattern(w, h, 30, frames);
    Harness hs;
    for (int i = 0; i < frames; i++) {
        hs.Send(pattern.data() + FrameSize(w, h) * i, FrameSize(w, h), uint32_t(i * 3000), w, h, w,
                Flags(500, 4, 56, true, true, i == 0), 0, transcoding::VP8);
        if (i % 3 == 2) hs.session->Drain();
    }
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), size_t(frames));
    size_t bytes = 0;
    for (const auto& r : results) bytes += r.data.length;
    const double kbps = double(bytes) * 8 / 10 / 1000;
    EXPECT_NEAR(kbps, 625, 625 * 0.15);
    const std::string ivf = peers.Path("screen.ivf");
    kolt_test::WriteFile(ivf, Ivf(results, w, h));
    EXPECT_GE(LumaPsnr(peers.Decode(ivf, "-c:v vp8"), pattern, w, h), 30.0);
}

TEST(TranscodingSessionVp8, UnchangedScreenCodesNothingNewAndAChangedBlockAppears) {
    Peers peers;
    const int w = 320, h = 240;
    Bytes frame = peers.Pattern(w, h, 10, 1);
    Harness hs;
    const uint32_t flags = Flags(500, 4, 56, true, true, false);
    hs.Send(frame.data(), frame.size(), 0, w, h, w, flags | 1, 0, transcoding::VP8);
    for (int i = 1; i < 5; i++)
        hs.Send(frame.data(), frame.size(), uint32_t(i * 3000), w, h, w, flags, 0, transcoding::VP8);
    // One block changes: a white square in block (3, 2).
    Bytes changed = frame;
    for (int y = 32; y < 48; y++) std::memset(changed.data() + y * w + 48, 235, 16);
    hs.Send(changed.data(), changed.size(), 15000, w, h, w, flags, 0, transcoding::VP8);
    const auto& results = hs.Settle();
    // The encoder may send nothing for a frame with nothing to code; the changed one comes.
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results.back().timestamp, 15000u);
    const size_t n = results.size();
    const std::string ivf = peers.Path("blocks.ivf");
    kolt_test::WriteFile(ivf, Ivf(results, w, h));
    const Bytes decoded = peers.Decode(ivf, "-c:v vp8");
    ASSERT_EQ(decoded.size(), FrameSize(w, h) * n);
    const uint8_t* last = decoded.data() + FrameSize(w, h) * (n - 1);
    const uint8_t* before = decoded.data() + FrameSize(w, h) * (n - 2);
    // The square is there; a block far from it is as it was.
    EXPECT_GE(last[40 * w + 56], 200);
    EXPECT_EQ(std::memcmp(last + 200 * w, before + 200 * w, size_t(w) * 16), 0);
}

TEST(TranscodingSessionVp8, ScreenFrameOfAWiderStrideIsNotComparedWithTheShorterOneBefore) {
    // The same size at a wider stride: the previous frame is shorter than this one's planes, so
    // every block is coded afresh (under ASan a comparison would read past the previous frame).
    Peers peers;
    const int w = 320, h = 240, wide = 384;
    const Bytes frame = peers.Pattern(w, h, 10, 1);
    Bytes padded(transcoding::FrameBytes(wide, h), 0);
    for (int y = 0; y < h; y++) std::memcpy(&padded[size_t(y) * wide], &frame[size_t(y) * w], size_t(w));
    for (int p = 0; p < 2; p++)
        for (int y = 0; y < h / 2; y++)
            std::memcpy(&padded[size_t(wide) * h + size_t(p) * (wide / 2) * (h / 2) + size_t(y) * (wide / 2)],
                        &frame[size_t(w) * h + size_t(p) * (w / 2) * (h / 2) + size_t(y) * (w / 2)], size_t(w / 2));
    Harness hs;
    const uint32_t flags = Flags(500, 4, 56, true, true, false);
    hs.Send(frame.data(), frame.size(), 0, w, h, w, flags | 1, 0, transcoding::VP8);
    hs.Send(frame.data(), frame.size(), 3000, w, h, w, flags, 0, transcoding::VP8);
    hs.Send(padded.data(), padded.size(), 6000, w, h, wide, flags, 0, transcoding::VP8);
    hs.Send(padded.data(), padded.size(), 9000, w, h, wide, flags, 0, transcoding::VP8);
    const auto& results = hs.Settle();
    ASSERT_GE(results.size(), 2u);
    const std::string ivf = peers.Path("strides.ivf");
    kolt_test::WriteFile(ivf, Ivf(results, w, h));
    const Bytes decoded = peers.Decode(ivf, "-c:v vp8");
    ASSERT_EQ(decoded.size(), FrameSize(w, h) * results.size());
    EXPECT_GE(LumaPsnr(Bytes(decoded.end() - long(FrameSize(w, h)), decoded.end()), frame, w, h), 30);
}

TEST(TranscodingSessionVp8, DecodedPicturesComeAsTheyWereEncodedAndLossWaitsForAKeyFrame) {
    Peers peers;
    const int w = 320, h = 240, frames = 20;
    // ffmpeg's VP8 stream, a key frame every 10.
    const std::string webm = peers.Path("peer.ivf");
    peers.Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 20 "
              "-c:v libvpx -g 10 -keyint_min 10 -b:v 500k -f ivf " +
              webm);
    const std::string ivf = kolt_test::ReadFile(webm);
    std::vector<std::string> coded;
    for (size_t at = 32; at + 12 <= ivf.size();) {
        const uint32_t n = uint8_t(ivf[at]) | uint8_t(ivf[at + 1]) << 8 | uint8_t(ivf[at + 2]) << 16 |
                           uint32_t(uint8_t(ivf[at + 3])) << 24;
        coded.push_back(ivf.substr(at + 12, n));
        at += 12 + n;
    }
    ASSERT_EQ(coded.size(), size_t(frames));
    const Bytes reference = peers.Decode(webm, "-c:v vp8");
    Harness hs;
    for (int i = 0; i < frames; i++) {
        // Frame 3 comes with a gap of 3 before it; frames 3 to 9 are then not decoded.
        const int16_t gap = i == 3 ? 3 : 0;
        hs.Send(reinterpret_cast<const uint8_t*>(coded[i].data()), coded[i].size(), uint32_t(i * 9000), 0, 0, 0, 0,
                transcoding::VP8, transcoding::RAW, gap);
    }
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), size_t(3 + 10));
    for (size_t i = 0; i < results.size(); i++) {
        const int source = i < 3 ? int(i) : int(i) + 7;
        EXPECT_EQ(results[i].timestamp, uint32_t(source * 9000));
        EXPECT_EQ(Packed(results[i]), Bytes(reference.begin() + FrameSize(w, h) * source,
                                            reference.begin() + FrameSize(w, h) * (source + 1)))
            << "frame " << source;
    }
    // Frame 3 with gap 3 becomes 4, frames 4 to 9 raise it to 10; the key frame reports it.
    EXPECT_EQ(results[3].sequenceDiff, 10);
    EXPECT_EQ(results[3].flags & 1, 1u);
    EXPECT_EQ(results[4].sequenceDiff, 0);
    EXPECT_EQ(results[2].flags & 1, 0u);
}

TEST(TranscodingSessionVp8, DifferenceWrappingToZeroStillSuspends) {
    Peers peers;
    const std::string path = peers.Path("wrap.ivf");
    peers.Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=10 -frames:v 3 "
              "-c:v libvpx -g 100 -f ivf " +
              path);
    const std::string ivf = kolt_test::ReadFile(path);
    std::vector<std::string> coded;
    for (size_t at = 32; at + 12 <= ivf.size();) {
        const uint32_t n = uint8_t(ivf[at]) | uint8_t(ivf[at + 1]) << 8 | uint32_t(uint8_t(ivf[at + 2])) << 16;
        coded.push_back(ivf.substr(at + 12, n));
        at += 12 + n;
    }
    ASSERT_EQ(coded.size(), 3u);
    Harness hs;
    auto send = [&](int i, int16_t gap) {
        hs.Send(reinterpret_cast<const uint8_t*>(coded[i].data()), coded[i].size(), uint32_t(i), 0, 0, 0, 0,
                transcoding::VP8, transcoding::RAW, gap);
    };
    send(0, 0);
    send(1, -1); // -1: not decoded, counted on to 0, which becomes 1
    send(2, 0);
    const auto& results = hs.Settle();
    EXPECT_EQ(results.size(), 1u); // only the key frame; the inter frames wait for the next key
}

TEST(TranscodingSessionVp8, PaddedDecoderPictureIsDeliveredPacked) {
    Peers peers;
    const std::string path = peers.Path("odd.ivf");
    // 100 × 60: libvpx pads its planes to 32-aligned pitches.
    peers.Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=100x60:rate=10 -frames:v 1 "
              "-c:v libvpx -f ivf " +
              path);
    const std::string ivf = kolt_test::ReadFile(path);
    const std::string frame = ivf.substr(44);
    const Bytes reference = peers.Decode(path, "-c:v vp8");
    Harness hs;
    hs.Send(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 1, 0, 0, 0, 0, transcoding::VP8,
            transcoding::RAW);
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].stride, 100);
    EXPECT_EQ(results[0].data.length, size_t(60 * (100 + 50)));
    EXPECT_EQ(Copy(results[0]), reference);
}

// ---- back-pressure and the mended reads ---------------------------------------------------------

TEST(TranscodingSessionQueue, FiveQueuedRawFramesLoseTheTwoOldest) {
    const int w = 160, h = 120;
    Bytes frame(FrameSize(w, h), 0x80);
    Harness hs;
    // The queue is held while five frames are handed in.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    hs.queue.Post([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return go; });
    });
    for (int i = 0; i < 5; i++)
        hs.Send(frame.data(), frame.size(), uint32_t(i * 3000), w, h, w, Flags(300, 4, 56, false, false, i == 0), 0,
                transcoding::VP8);
    {
        std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].timestamp, 6000u);
    EXPECT_EQ(results[2].timestamp, 12000u);
}

TEST(TranscodingSessionQueue, FramesShorterThanTheirPlanesAreDroppedTraced) {
    // Each encode path would read stride × height plus two chroma planes of stride/2 × (height+1)/2.
    const int w = 64, h = 63;
    const size_t whole = transcoding::FrameBytes(w, h);
    EXPECT_EQ(whole, size_t(64 * 63 + 2 * 32 * 32));
    for (int to : {transcoding::VP8, transcoding::H264}) {
        Harness hs;
        Bytes frame(whole, 0x80);
        hs.Send(frame.data(), whole - 1, 0, w, h, w, Flags(300, 4, 56, false, false, true), 0, to);
        hs.Send(frame.data(), whole, 0, w, h, w - 2, Flags(300, 4, 56, false, false, true), 0, to); // stride < width
        EXPECT_TRUE(hs.Settle().empty()) << to;
        EXPECT_EQ(hs.LogCount("frame dropped"), 2u) << to;
        hs.Send(frame.data(), whole, 0, w, 62, w, Flags(300, 4, 56, false, false, true), 0, to);
        EXPECT_EQ(hs.Settle().size(), 1u) << to;
    }
}

// ---- H.264 --------------------------------------------------------------------------------------

TEST(TranscodingSessionH264, EncodedStreamIsHighWithoutBFramesSetsOnlyBeforeKeyFrames) {
    Peers peers;
    const int w = 640, h = 480, frames = 30;
    const Bytes pattern = peers.Pattern(w, h, 10, frames);
    Harness hs;
    for (int i = 0; i < frames; i++) {
        hs.Send(pattern.data() + FrameSize(w, h) * i, FrameSize(w, h), uint32_t(i * 9000), w, h, w, i == 20 ? 1 : 0, 0,
                transcoding::H264);
        if (i % 3 == 2) hs.session->Drain();
    }
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), size_t(frames));
    EXPECT_EQ(KeyFrames(results), (std::vector<int>{0, 20}));
    for (int i = 0; i < frames; i++) {
        const std::string d(View(results[i]));
        EXPECT_EQ(results[i].timestamp, uint32_t(i * 9000));
        EXPECT_EQ(results[i].width, w);
        EXPECT_EQ(results[i].stride, w);
        const bool key = results[i].flags & 1;
        if (key) {
            ASSERT_GE(d.size(), 5u);
            EXPECT_EQ(d.substr(0, 5), std::string("\0\0\0\1\x67", 5)) << i;
            const size_t pps = d.find(std::string("\0\0\0\1", 4), 5);
            ASSERT_NE(pps, std::string::npos);
            EXPECT_EQ(uint8_t(d[pps + 4]), 0x68) << i;
        } else {
            std::set<int> types;
            transcoding::SplitAnnexB(reinterpret_cast<const uint8_t*>(d.data()), d.size(),
                                     [&](const uint8_t* u, size_t) { types.insert(u[0] & 0x1f); });
            EXPECT_EQ(types.count(7) + types.count(8), 0u) << i;
        }
    }
    const std::string file = peers.Path("out.h264");
    kolt_test::WriteFile(file, AnnexB(results));
    const std::string probe = peers.Probe("-show_entries stream=profile,has_b_frames -of csv=p=0 " + file);
    EXPECT_EQ(probe, "High,0\n");
    // The core's frames are full range, and so is the stream.
    EXPECT_GE(LumaPsnr(peers.Decode(file, "", "yuvj420p"), pattern, w, h), 30.0);
}

TEST(TranscodingSessionH264, TimestampsUnwrapAndDifferencesTravelThroughTheCoder) {
    const int w = 64, h = 64;
    Bytes frame(FrameSize(w, h), 0x80);
    Harness hs;
    hs.Send(frame.data(), frame.size(), 0xFFFFFFFFu - 295, w, h, w, 1, 0, transcoding::H264, -2, 4500);
    hs.Send(frame.data(), frame.size(), 296, w, h, w, 0, 0, transcoding::H264, 5, 3000);
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].timestamp, 0xFFFFFFFFu - 295);
    EXPECT_EQ(results[1].timestamp, 296u);
    EXPECT_EQ(results[0].sequenceDiff, -2);
    EXPECT_EQ(results[1].sequenceDiff, 5);
    EXPECT_EQ(results[0].duration, 4500u);
}

// Access units of an Annex B stream: a new one at a delimiter or parameter set after a slice, or at
// a slice that starts a picture.
std::vector<std::string> AccessUnits(const std::string& stream) {
    std::vector<std::pair<size_t, size_t>> units;
    const auto* base = reinterpret_cast<const uint8_t*>(stream.data());
    transcoding::SplitAnnexB(base, stream.size(),
                             [&](const uint8_t* u, size_t n) { units.emplace_back(size_t(u - base), n); });
    std::vector<std::string> out;
    std::string current;
    bool slice = false;
    for (const auto& [at, n] : units) {
        const int type = base[at] & 0x1f;
        const bool first = (type == 1 || type == 5) && n > 1 && (base[at + 1] & 0x80);
        if (slice && (type == 6 || type == 7 || type == 8 || type == 9 || first)) {
            out.push_back(current);
            current.clear();
            slice = false;
        }
        current += std::string("\0\0\0\1", 4) + stream.substr(at, n);
        slice = slice || type == 1 || type == 5;
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

TEST(TranscodingSessionH264, FfmpegStreamsDecodeToFfmpegsOwnPictures) {
    Peers peers;
    const int w = 320, h = 240, frames = 25;
    const struct {
        const char* name;
        const char* options;
    } streams[] = {
        {"baseline, two slices", "-profile:v baseline -x264-params slices=2:keyint=10"},
        {"high, delimiters", "-profile:v high -x264-params aud=1:keyint=10:bframes=0"},
        {"high, sets before every IDR", "-profile:v high -x264-params keyint=10:bframes=0 -bsf:v dump_extra=freq=k"},
    };
    for (const auto& s : streams) {
        const std::string file = peers.Path("peer.h264");
        peers.Run(std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=10 "
                              "-frames:v 25 -c:v libx264 ") +
                  s.options + " -f h264 " + file);
        const std::vector<std::string> units = AccessUnits(kolt_test::ReadFile(file));
        ASSERT_EQ(units.size(), size_t(frames)) << s.name;
        const Bytes reference = peers.Decode(file);
        ASSERT_EQ(reference.size(), FrameSize(w, h) * frames);
        Harness hs;
        for (int i = 0; i < frames; i++) {
            hs.Send(reinterpret_cast<const uint8_t*>(units[i].data()), units[i].size(), uint32_t(i * 9000), 0, 0, 0, 0,
                    transcoding::H264, transcoding::RAW);
            if (i % 3 == 2) hs.session->Drain();
        }
        const auto& results = hs.Settle();
        ASSERT_EQ(results.size(), size_t(frames)) << s.name;
        for (int i = 0; i < frames; i++) {
            EXPECT_EQ(results[i].timestamp, uint32_t(i * 9000)) << s.name;
            EXPECT_EQ(results[i].flags & 1, i % 10 == 0 ? 1u : 0u) << s.name << " " << i;
            EXPECT_EQ(Packed(results[i]),
                      Bytes(reference.begin() + FrameSize(w, h) * i, reference.begin() + FrameSize(w, h) * (i + 1)))
                << s.name << " frame " << i;
        }
    }
}

// What an uncoded result of a decoded picture holds, byte for byte: the '420v' buffer (pitch P, zero
// past each row) whose chroma was de-interleaved in place through one scratch copy.
Bytes DecodedBufferBytes(const uint8_t* picture, int w, int h) {
    const size_t p = size_t(w + 63) / 64 * 64, rows = size_t(h) / 2, cw = size_t(w) / 2;
    Bytes b(p * size_t(h) + p * rows, 0);
    for (int y = 0; y < h; y++) std::memcpy(&b[size_t(y) * p], picture + size_t(y) * w, size_t(w));
    const uint8_t* u = picture + size_t(w) * h;
    const uint8_t* v = u + cw * rows;
    uint8_t* chroma = &b[p * size_t(h)];
    for (size_t y = 0; y < rows; y++)
        for (size_t x = 0; x < cw; x++) {
            chroma[y * p + 2 * x] = u[y * cw + x];
            chroma[y * p + 2 * x + 1] = v[y * cw + x];
        }
    const Bytes scratch(chroma, chroma + p * rows);
    const size_t l = std::min((cw + 63) / 64 * 64, p / 2);
    for (size_t y = 0; y < rows; y++)
        for (size_t x = 0; x < cw; x++) {
            chroma[y * l + x] = scratch[y * p + 2 * x];
            chroma[l * rows + y * l + x] = scratch[y * p + 2 * x + 1];
        }
    return b;
}

TEST(TranscodingSessionH264, PaddedPicturesHoldNothingOfTheOnesBefore) {
    // 200 × 120: rows padded to 256, so every picture's buffer has bytes past its rows, which come
    // as in a new buffer whatever the pictures before left there.
    Peers peers;
    const int w = 200, h = 120, frames = 12;
    const std::string file = peers.Path("padded.h264");
    peers.Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=200x120:rate=10 -frames:v 12 "
              "-c:v libx264 -profile:v high -x264-params keyint=6:bframes=0 -f h264 " +
              file);
    const std::vector<std::string> units = AccessUnits(kolt_test::ReadFile(file));
    ASSERT_EQ(units.size(), size_t(frames));
    const Bytes reference = peers.Decode(file);
    ASSERT_EQ(reference.size(), FrameSize(w, h) * frames);
    Harness hs;
    for (int i = 0; i < frames; i++)
        hs.Send(reinterpret_cast<const uint8_t*>(units[i].data()), units[i].size(), uint32_t(i * 9000), 0, 0, 0, 0,
                transcoding::H264, transcoding::RAW);
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), size_t(frames));
    for (int i = 0; i < frames; i++) {
        EXPECT_EQ(results[i].stride, 256) << i;
        EXPECT_EQ(Copy(results[i]), DecodedBufferBytes(reference.data() + FrameSize(w, h) * i, w, h))
            << "picture " << i;
    }
}

TEST(TranscodingSessionH264, RepeatedSetsKeepTheDecoderAndNewOnesMakeANewOne) {
    Peers peers;
    struct Part {
        int w, h;
        std::vector<std::string> units;
        Bytes pictures;
    } parts[] = {{160, 120, {}, {}}, {96, 64, {}, {}}};
    for (Part& p : parts) {
        const std::string file = peers.Path("part.h264");
        peers.Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(p.w) + "x" +
                  std::to_string(p.h) +
                  ":rate=10 -frames:v 10 -c:v libx264 -x264-params keyint=5:bframes=0 -bsf:v dump_extra=freq=k "
                  "-f h264 " +
                  file);
        p.units = AccessUnits(kolt_test::ReadFile(file));
        p.pictures = peers.Decode(file);
        ASSERT_EQ(p.units.size(), 10u);
    }
    Harness hs;
    uint32_t ts = 0;
    // Handed in without waiting: frames of the first size still queued when the second's sets come.
    for (const Part& p : parts)
        for (const std::string& u : p.units)
            hs.Send(reinterpret_cast<const uint8_t*>(u.data()), u.size(), ts++, 0, 0, 0, 0, transcoding::H264,
                    transcoding::RAW);
    const auto& results = hs.Settle();
    ASSERT_EQ(results.size(), 20u);
    for (size_t i = 0; i < 20; i++) {
        const Part& p = parts[i / 10];
        EXPECT_EQ(results[i].width, p.w) << i;
        const size_t n = FrameSize(p.w, p.h), k = i % 10;
        EXPECT_EQ(Packed(results[i]), Bytes(p.pictures.begin() + n * k, p.pictures.begin() + n * (k + 1))) << i;
    }
    // Four IDRs with their sets: a decoder for each size, the repeated sets compared only.
    EXPECT_EQ(hs.LogCount("VTDecompressionSessionCreate"), 2u);
}

TEST(TranscodingSessionH264, NothingBeforeTheFirstIdrAndALossWaitsForTheNext) {
    Peers peers;
    const std::string file = peers.Path("loss.h264");
    peers.Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=10 -frames:v 30 "
              "-c:v libx264 -x264-params keyint=10:bframes=0 -bsf:v dump_extra=freq=k -f h264 " +
              file);
    const std::vector<std::string> units = AccessUnits(kolt_test::ReadFile(file));
    ASSERT_EQ(units.size(), 30u);
    Harness hs;
    // Inter frames 1 to 4 without the IDR: nothing and no loss counted.
    for (int i = 1; i < 5; i++)
        hs.Send(reinterpret_cast<const uint8_t*>(units[i].data()), units[i].size(), uint32_t(i), 0, 0, 0, 0,
                transcoding::H264, transcoding::RAW);
    EXPECT_TRUE(hs.Settle().empty());
    // From the IDR at 10: 10 to 14, a gap before 15, 15 to 19 skipped, 20 to 24 again.
    for (int i = 10; i < 25; i++) {
        if (i == 15) continue;
        hs.Send(reinterpret_cast<const uint8_t*>(units[i].data()), units[i].size(), uint32_t(i), 0, 0, 0, 0,
                transcoding::H264, transcoding::RAW, i == 16 ? 1 : 0);
    }
    const auto& results = hs.Settle();
    std::vector<uint32_t> stamps;
    for (const auto& r : results) stamps.push_back(r.timestamp);
    EXPECT_EQ(stamps, (std::vector<uint32_t>{10, 11, 12, 13, 14, 20, 21, 22, 23, 24}));
    // 16 brings the gap 1 and is skipped (2), 17 to 19 count on (5): the IDR reports it.
    EXPECT_EQ(results.at(5).sequenceDiff, 5);
    EXPECT_EQ(results.at(6).sequenceDiff, 0);
}

TEST(TranscodingSessionH264, Vp8AndH264TranscodeIntoEachOtherKeepingCountsAndTimes) {
    Peers peers;
    const int w = 320, h = 240, frames = 30;
    const Bytes pattern = peers.Pattern(w, h, 10, frames);
    // Raw → VP8 and raw → H.264 give the two sources.
    Harness toVp8(1), toH264(2);
    for (int i = 0; i < frames; i++) {
        const uint8_t* f = pattern.data() + FrameSize(w, h) * i;
        toVp8.Send(f, FrameSize(w, h), uint32_t(i * 9000), w, h, w, Flags(500, 4, 56, false, false, i == 0), 0,
                   transcoding::VP8);
        toH264.Send(f, FrameSize(w, h), uint32_t(i * 9000), w, h, w, 0, 0, transcoding::H264);
        if (i % 3 == 2) {
            toVp8.session->Drain();
            toH264.session->Drain();
        }
    }
    const auto vp8 = toVp8.Settle();
    const auto h264 = toH264.Settle();
    ASSERT_EQ(vp8.size(), size_t(frames));
    ASSERT_EQ(h264.size(), size_t(frames));

    Harness vp8ToH264(3), h264ToVp8(4);
    for (int i = 0; i < frames; i++) {
        vp8ToH264.Send(vp8[i].data.data, vp8[i].data.length, vp8[i].timestamp, 0, 0, 0, 0, transcoding::VP8,
                       transcoding::H264);
        h264ToVp8.Send(h264[i].data.data, h264[i].data.length, h264[i].timestamp, 0, 0, 0, 0, transcoding::H264,
                       transcoding::VP8);
    }
    const auto& asH264 = vp8ToH264.Settle();
    const auto& asVp8 = h264ToVp8.Settle();
    ASSERT_EQ(asH264.size(), size_t(frames));
    ASSERT_EQ(asVp8.size(), size_t(frames));
    for (int i = 0; i < frames; i++) {
        EXPECT_EQ(asH264[i].timestamp, uint32_t(i * 9000));
        EXPECT_EQ(asVp8[i].timestamp, uint32_t(i * 9000));
    }
    const std::string hFile = peers.Path("t.h264"), vFile = peers.Path("t.ivf");
    kolt_test::WriteFile(hFile, AnnexB(asH264));
    kolt_test::WriteFile(vFile, Ivf(asVp8, w, h));
    const Bytes fromH264 = peers.Decode(hFile, "", "yuvj420p"), fromVp8 = peers.Decode(vFile, "-c:v vp8");
    EXPECT_EQ(fromH264.size(), pattern.size());
    EXPECT_EQ(fromVp8.size(), pattern.size());
    EXPECT_GE(LumaPsnr(fromH264, pattern, w, h), 28.0);
    EXPECT_GE(LumaPsnr(fromVp8, pattern, w, h), 28.0);
    // The VP8 re-encoder aims at 614 kbit/s on its 1/30 time base (it was told 614400 kbit/s).
    size_t bytes = 0;
    for (const auto& r : asVp8) bytes += r.data.length;
    EXPECT_LT(double(bytes) * 8 / (frames / 30.0) / 1000, 614 * 1.5);
}

// ---- the shell's sessions by id -----------------------------------------------------------------

TEST(ShellTranscodingTest, FirstFrameMakesTheSessionAndAnEmptyMessageEndsItWithAnEmptyEvent12) {
    SlotRing ring;
    IOSIosEvent ui{ring, [](uint32_t) {}};
    VideoDispatchQueue queue;
    MainThread main;
    std::vector<std::string> events;
    {
        ShellTranscoding shell(&ui, queue, main.Poster(), [](const std::string&) {});
        const int w = 64, h = 48;
        for (int i = 0; i < 2; i++) {
            const std::vector<uint8_t> grey(FrameSize(w, h), 0x80);
            shell.VideoTranscode(3, 9000 * i, 9000, 0, SharedBytes::Copy(grey.data(), uint32_t(grey.size())),
                                 uint32_t(grey.size()), w, h, w, int(Flags(300, 4, 56, false, false, i == 0)), 0,
                                 transcoding::VP8);
        }
        EXPECT_EQ(shell.Count(), 1u);
        ASSERT_TRUE(main.RunUntil([&] {
            for (const std::string& e : queued_events(ring)) events.push_back(e);
            return events.size() >= 2;
        }));
        shell.VideoTranscode(3, 0, 0, 0, SharedBytes(), 0, 0, 0, 0, 0, 0, 1);
        shell.VideoTranscode(5, 0, 0, 0, SharedBytes(), 0, 0, 0, 0, 0, 0, 1);
        EXPECT_EQ(shell.Count(), 0u);
    }
    for (const std::string& e : queued_events(ring)) events.push_back(e);
    ASSERT_EQ(events.size(), 4u);
    // id, timestamp, duration, difference, offset, length, bytes, width, height, stride, flags
    for (int i = 0; i < 2; i++) {
        const std::string prefix = "12|3|" + std::to_string(9000 * i) + "|9000|0|0|";
        EXPECT_EQ(events[size_t(i)].compare(0, prefix.size(), prefix), 0) << events[size_t(i)];
        EXPECT_NE(events[size_t(i)].find("|64|48|64|" + std::to_string(i == 0 ? 1 : 0)), std::string::npos);
    }
    EXPECT_EQ(events[2], "12|3|0|0|0|0|0||0|0|0|0");
    EXPECT_EQ(events[3], "12|5|0|0|0|0|0||0|0|0|0");
}

// A frame of w x h with a luma ramp: enough for the coders.
Bytes Ramp(int w, int h) {
    Bytes b(FrameSize(w, h), 128);
    for (int i = 0; i < w * h; i++) b[size_t(i)] = uint8_t(i % 251);
    return b;
}

// In a program whose library path finds a broken copy of one coder library (which): the session
// traces the loader's reason and the coder's own failure, loses the frames that need that library,
// and codes the others.
void WithBrokenLibrary(const std::string& which) {
    const int w = 160, h = 120;
    const Bytes frame = Ramp(w, h);
    Harness hs;
    hs.Send(frame.data(), frame.size(), 0, w, h, w, Flags(500, 4, 56, false, false, true), 0, transcoding::VP8);
    hs.Send(frame.data(), frame.size(), 9000, w, h, w, 1, 0, transcoding::H264);
    const std::vector<TranscodeResult> results = hs.Settle();
    std::map<uint32_t, std::string> coded;
    for (const auto& r : results) coded[r.timestamp] = std::string(View(r));
    if (which == "vpx") {
        EXPECT_EQ(hs.LogCount("VPX: " TABULO_SONAME_VPX " not loaded: "), 1u);
        EXPECT_EQ(hs.LogCount("VPX: vpx_codec_dec_init transcoding failed"), 1u);
        EXPECT_TRUE(results.empty());
        return;
    }
    if (which == "x264") {
        EXPECT_EQ(hs.LogCount("H264: " TABULO_SONAME_X264 " not loaded: "), 1u);
        EXPECT_EQ(hs.LogCount("H264: Unable to create a H264 transcoding session"), 1u);
        EXPECT_EQ(coded.size(), 1u);
        EXPECT_EQ(coded.count(0), 1u); // the VP8 frame
        return;
    }
    // libavcodec: the H.264 encoder's key frame cannot be decoded
    ASSERT_EQ(coded.count(9000), 1u);
    const std::string& key = coded[9000];
    hs.Send(reinterpret_cast<const uint8_t*>(key.data()), key.size(), 18000, 0, 0, 0, 0, transcoding::H264,
            transcoding::RAW);
    EXPECT_EQ(hs.Settle().size(), results.size());
    EXPECT_EQ(hs.LogCount("H264: " TABULO_SONAME_AVCODEC " not loaded: "), 1u);
    EXPECT_EQ(hs.LogCount("H264: Unable to create H264 transcoding session -12906"), 1u);
}

// The coders' libraries are opened when a session first needs them: each one broken in turn, in a
// child of this program started with a library path that finds the broken copy first.
TEST(TranscodingSessionLibraries, ABrokenLibraryIsTracedAndOnlyItsFramesAreLost) {
    if (const char* which = std::getenv("TRANSCODING_BROKEN_LIBRARY")) {
        WithBrokenLibrary(which);
        return;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const struct {
        const char *which, *soname;
    } cases[] = {{"vpx", TABULO_SONAME_VPX}, {"x264", TABULO_SONAME_X264}, {"avcodec", TABULO_SONAME_AVCODEC}};
    for (const auto& c : cases) {
        kolt_test::TempRoot root;
        kolt_test::WriteFile(root.path() + "/" + c.soname, "not a library\n");
        const std::string out = root.path() + "/child.txt";
        const std::string cmd = "env LD_LIBRARY_PATH=" + root.path() + " TRANSCODING_BROKEN_LIBRARY=" + c.which + " " +
                                self + " --gtest_filter=TranscodingSessionLibraries.* > " + out + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << c.which << "\n" << kolt_test::ReadFile(out);
    }
}

} // namespace transcoding_session_test
