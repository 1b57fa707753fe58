/*
 * Checks the cameras that SyntheticProvider makes up from JSON in the TABULO_CAMERAS variable: how
 * they are listed, opened and started, and which frames they deliver. Each test sets the variable
 * through ScopedEnv, asks the provider for devices or a session, and lets a Collector take the
 * samples the session hands to its callback. Frames come either from a raw file or from a
 * generated moving pattern. The variable is read anew for each listing, so one provider can be
 * tested against several values in turn.
 */
#include "platform/capture/synthetic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace synthetic_camera_test {

using capture::CodeOf;
using kolt_test::ScopedEnv;

// The samples a session delivers, copied out of the callback, awaited by the test.
class Collector {
public:
    // Owns its bytes, so the test can compare planes long after the callback has returned.
    struct Copy {
        uint32_t code;
        int width, height, planeCount;
        std::vector<std::vector<uint8_t>> planes;
        std::vector<int> pitches;
        int64_t pts;
        int32_t timescale;
    };
    std::function<void(const capture::Sample&)> Sink() {
        return [this](const capture::Sample& s) {
            Copy c{s.pixelCode, s.width, s.height, s.planeCount, {}, {}, s.ptsValue, s.ptsTimescale};
            for (int i = 0; i < s.planeCount; ++i) {
                const auto& p = s.planes[i];
                // Copies whole rows, padding included. The cast comes before the multiplication so
                // that the product is computed in size_t, not int.
                c.planes.emplace_back(p.data, p.data + static_cast<size_t>(p.pitch) * p.height);
                c.pitches.push_back(p.pitch);
            }
            // The lock is taken only for the shared list; copying the planes above needs none.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_samples.push_back(std::move(c));
            m_cv.notify_all();
        };
    }
    // The first n samples; fails after a minute.
    std::vector<Copy> Await(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        EXPECT_TRUE(m_cv.wait_for(lock, std::chrono::minutes(1), [&] { return m_samples.size() >= n; }));
        // After a timeout fewer than n samples may be there; the minimum keeps the end iterator
        // inside the vector.
        return std::vector<Copy>(m_samples.begin(), m_samples.begin() + std::min(n, m_samples.size()));
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Copy> m_samples;
};

TEST(SyntheticCameras, ListedFromTheEnvironment) {
    // The second device has a width that is not a number. It is left out as a whole, while the
    // devices around it are still listed.
    ScopedEnv env("TABULO_CAMERAS", R"({"devices": [
        {"id": "cam-a", "name": "Camera A", "front": true,
         "formats": [{"width": 640, "height": 480, "code": "420v", "ranges": [[2, 5], [15, 30]]},
                     {"width": 1280, "height": 720, "code": "BGRA", "ranges": [[1, 30]]}]},
        {"id": "broken", "formats": [{"width": "wide"}]},
        {"id": "cam-b"}]})");
    capture::SyntheticProvider provider;
    const auto devices = provider.Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "cam-a");
    EXPECT_EQ(devices[0].name, "Camera A");
    EXPECT_TRUE(devices[0].front);
    // Rates in frames per second become durations with the shortest first: [2, 5] turns into 1/5 s
    // to 1/2 s, and [15, 30] into 1/30 s to 1/15 s.
    const std::vector<capture::Format> formats = {
        {640, 480, capture::kBiPlanarVideo, {{{1, 5}, {1, 2}}, {{1, 30}, {1, 15}}}},
        {1280, 720, capture::kBgra, {{{1, 30}, {1, 1}}}}};
    EXPECT_EQ(devices[0].formats, formats);
    EXPECT_EQ(devices[1].id, "cam-b");
    // Without a name in the JSON, the id serves as the name.
    EXPECT_EQ(devices[1].name, "cam-b");
    // Rates beyond a timescale's range are its largest.
    ScopedEnv fast("TABULO_CAMERAS", R"({"devices": [{"id": "fast",
         "formats": [{"width": 64, "height": 48, "code": "420v", "ranges": [[0, 2147483648]]}]}]})");
    // The upper rate 2147483648 is one more than an int32_t holds, so the shortest duration is
    // 1/2147483647 s. The lower rate 0 has no reciprocal and gives a longest duration of 1 s.
    const std::vector<capture::Format> fastest = {
        {64, 48, capture::kBiPlanarVideo, {{{1, std::numeric_limits<int32_t>::max()}, {1, 1}}}}};
    ASSERT_EQ(provider.Devices().size(), 1u);
    EXPECT_EQ(provider.Devices()[0].formats, fastest);
    // A number beyond its field's range (a size, a rate, the timescale, a count) lists no camera; a
    // fraction is cut.
    for (const char* field :
         {R"("formats": [{"width": 64, "height": 4.8e86}])", R"("formats": [{"width": 64, "ranges": [[1, 1e19]]}])",
          R"("timescale": 2147483648.0)", R"("count": -1e19)"}) {
        // Each field is spliced into an otherwise valid camera, so the empty list can only come
        // from that field.
        ScopedEnv huge("TABULO_CAMERAS", std::string(R"({"devices": [{"id": "huge", )") + field + "}]}");
        EXPECT_TRUE(provider.Devices().empty()) << field;
    }
    ScopedEnv fraction("TABULO_CAMERAS", R"({"devices": [{"id": "cut", "formats": [{"width": 64.5, "height": 48}]}]})");
    ASSERT_EQ(provider.Devices().size(), 1u);
    EXPECT_EQ(provider.Devices()[0].formats[0].width, 64);
    // The list follows the variable: cameras leave with it.
    ScopedEnv gone("TABULO_CAMERAS", std::nullopt);
    EXPECT_TRUE(provider.Devices().empty());
    // Text that does not parse gives an empty list, not a failure.
    ScopedEnv garbage("TABULO_CAMERAS", "{not json");
    EXPECT_TRUE(provider.Devices().empty());
}

// A camera with a node is there while its node file is: it can neither be listed nor opened once the
// file has gone; device watches follow the nodes' folder.
TEST(SyntheticCameras, ACameraWithANodeIsThereWhileItsNodeIs) {
    kolt_test::TempRoot root;
    const std::string node = root.path() + "/video-desk";
    kolt_test::WriteFile(node, "");
    // The second camera names no node, so its presence does not depend on the file.
    ScopedEnv env("TABULO_CAMERAS", R"({"devices": [{"id": "desk", "node": ")" + node + R"("},
        {"id": "always"}]})");
    capture::SyntheticProvider provider;
    // The folder is the one that holds the named node; when no camera names a node, as at the end
    // of this test, it is /dev.
    EXPECT_EQ(capture::SyntheticNodeFolder(), root.path());
    ASSERT_EQ(provider.Devices().size(), 2u);
    std::string error;
    EXPECT_TRUE(provider.Open("desk", error));
    // Removing the file stands for unplugging the camera. The variable is unchanged, so what
    // differs afterwards comes from the missing node.
    std::remove(node.c_str());
    const auto devices = provider.Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "always");
    EXPECT_FALSE(provider.Open("desk", error));
    ScopedEnv plain("TABULO_CAMERAS", R"({"devices": [{"id": "always"}]})");
    EXPECT_EQ(capture::SyntheticNodeFolder(), "/dev");
}

TEST(SyntheticCameras, FailuresPresetsAndCodesAsTheTestSetsThem) {
    ScopedEnv env("TABULO_CAMERAS", R"({"devices": [
        {"id": "no-open", "fail": "open", "formats": [{"width": 64, "height": 48, "code": "420v"}]},
        {"id": "no-start", "fail": "start", "formats": [{"width": 64, "height": 48, "code": "420v"}]},
        {"id": "small", "presets": ["352x288"], "codes": ["420v", "BGRA"],
         "formats": [{"width": 64, "height": 48, "code": "420v"}]}]})");
    capture::SyntheticProvider provider;
    std::string error;
    // A camera that fails at "open" gives no session, just like an id that is not listed; both
    // leave a reason in error.
    EXPECT_EQ(provider.Open("no-open", error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(provider.Open("missing", error), nullptr);
    EXPECT_FALSE(error.empty());

    // A camera that fails at "start" still opens, and the failure shows only when Start is called.
    auto failing = provider.Open("no-start", error);
    ASSERT_TRUE(failing);
    Collector samples;
    error.clear();
    EXPECT_FALSE(failing->Start({}, samples.Sink(), error));
    EXPECT_FALSE(error.empty());

    auto small = provider.Open("small", error);
    ASSERT_TRUE(small);
    const auto& presets = capture::StandardPresets();
    // "352x288" in the JSON allows the first standard preset and no other.
    EXPECT_TRUE(small->CanSetPreset(presets[0]));
    EXPECT_FALSE(small->CanSetPreset(presets[1]));
    EXPECT_FALSE(small->CanSetPreset(presets[2]));
    // The codes come from the "codes" list in its order, including BGRA, which none of the
    // camera's formats uses.
    EXPECT_EQ(small->PixelCodes(), (std::vector<uint32_t>{capture::kBiPlanarVideo, capture::kBgra}));
}

// Frames of an ffmpeg-made raw file, in turn, with the test's presentation times and then the
// last step; the camera stops by itself after its count.
TEST(SyntheticCameras, FramesFromARawFileWithTheTestsPresentationTimes) {
    kolt_test::TempRoot dir;
    const std::string file = dir.path() + "/two.nv12";
    // Needs ffmpeg on the path. The file holds two bare NV12 frames, with no header between or
    // before them.
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=10 "
                            "-frames:v 2 -pix_fmt nv12 -f rawvideo " +
                            file;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string bytes = kolt_test::ReadFile(file);
    // NV12 takes one and a half bytes per pixel: 64 * 48 * 3 / 2 is 4608 bytes a frame, 9216 for
    // both.
    ASSERT_EQ(bytes.size(), 2u * 64 * 48 * 3 / 2);
    // An interval of 0 ms delivers the five frames without waiting, so the presentation times must
    // come from "pts" and not from a clock.
    ScopedEnv env("TABULO_CAMERAS", R"({"devices": [{"id": "file", "file": ")" + file + R"(",
        "formats": [{"width": 64, "height": 48, "code": "420f", "ranges": [[10, 10]]}],
        "pts": [0, 3006, 6376], "timescale": 90000, "count": 5, "interval_ms": 0}]})");
    capture::SyntheticProvider provider;
    std::string error;
    auto session = provider.Open("file", error);
    ASSERT_TRUE(session) << error;
    Collector samples;
    ASSERT_TRUE(session->Start({}, samples.Sink(), error)) << error;
    const auto got = samples.Await(5);
    session->Stop();
    // Counted after Stop, so a sixth sample delivered before it would show.
    EXPECT_EQ(samples.Count(), 5u);
    // The last step given is 6376 - 3006 = 3370 and is repeated once the list runs out: 6376 +
    // 3370 = 9746, then 13116.
    const std::vector<int64_t> pts = {0, 3006, 6376, 9746, 13116};
    for (size_t n = 0; n < got.size(); ++n) {
        const auto& s = got[n];
        EXPECT_EQ(s.code, capture::kBiPlanarFull);
        EXPECT_EQ(s.width, 64);
        EXPECT_EQ(s.planeCount, 2);
        // The chroma plane has 32 pairs of two bytes per row, hence the same pitch as luma.
        EXPECT_EQ(s.pitches, (std::vector<int>{64, 64}));
        // The file is replayed from its start after two frames, so sample 3 is frame 1 again, at
        // byte 4608.
        const size_t frame = (n % 2) * 64 * 48 * 3 / 2;
        std::vector<uint8_t> whole = s.planes[0];
        // The planes are joined without trimming because the pitch equals the width; the result
        // must match the file byte for byte.
        whole.insert(whole.end(), s.planes[1].begin(), s.planes[1].end());
        EXPECT_EQ(whole, std::vector<uint8_t>(bytes.begin() + frame, bytes.begin() + frame + 64 * 48 * 3 / 2)) << n;
        EXPECT_EQ(s.pts, pts[n]);
        EXPECT_EQ(s.timescale, 90000);
    }
}

// The moving pattern in every code the camera makes: the planes of the code's layout, one pixel
// further each frame, times one frame duration apart.
TEST(SyntheticCameras, MovingPatternInEveryCode) {
    struct Row {
        const char* code;
        int planes;
        std::vector<int> pitches;
    };
    // Pitches for a width of 64: planar chroma has 32 bytes a row, interleaved chroma 64, yuvs two
    // bytes per pixel (128), and BGRA and RGBA four (256).
    const Row rows[] = {{"f420", 3, {64, 32, 32}}, {"y420", 3, {64, 32, 32}}, {"420f", 2, {64, 64}},
                        {"420v", 2, {64, 64}},     {"yuvs", 1, {128}},        {"BGRA", 1, {256}},
                        {"RGBA", 1, {256}}};
    for (const auto& r : rows) {
        ScopedEnv env("TABULO_CAMERAS", std::string(R"({"devices": [{"id": "p", "count": 2, "interval_ms": 0,
            "formats": [{"width": 64, "height": 48, "code": ")") +
                                            r.code + R"("}]}]})");
        capture::SyntheticProvider provider;
        std::string error;
        auto session = provider.Open("p", error);
        ASSERT_TRUE(session);
        Collector samples;
        capture::Settings settings;
        // A duration of 1/10 s makes the timescale 10 and the step between two samples 1, as
        // checked below.
        settings.frameDuration = {1, 10};
        ASSERT_TRUE(session->Start(settings, samples.Sink(), error)) << r.code << error;
        const auto got = samples.Await(2);
        session->Stop();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].code, CodeOf(r.code));
        EXPECT_EQ(got[0].planeCount, r.planes) << r.code;
        EXPECT_EQ(got[0].pitches, r.pitches) << r.code;
        EXPECT_EQ(got[1].pts - got[0].pts, 1) << r.code;
        EXPECT_EQ(got[1].timescale, 10);
        // Bytes per pixel in the first plane, for example 128 / 64 = 2 for yuvs. It is the offset
        // of the pixel at x = 1.
        const int bpp = r.pitches[0] / 64;
        // Pixel (1, 0) of frame 0 is pixel (0, 0) of frame 1.
        EXPECT_EQ(got[0].planes[0][bpp], got[1].planes[0][0]) << r.code;
        // Without this check a flat, unmoving picture would pass the comparison above.
        EXPECT_NE(got[0].planes[0][0], got[1].planes[0][0]) << r.code;
    }
}

// Stop ends a camera that waits between frames at once, not after its wait.
TEST(SyntheticCameras, StopEndsTheWaitBetweenFrames) {
    // 3600000 ms is one hour, far longer than the minute allowed for Stop below.
    ScopedEnv env("TABULO_CAMERAS", R"({"devices": [{"id": "slow", "interval_ms": 3600000,
        "formats": [{"width": 64, "height": 48, "code": "yuvs"}]}]})");
    capture::SyntheticProvider provider;
    std::string error;
    auto session = provider.Open("slow", error);
    ASSERT_TRUE(session);
    Collector samples;
    ASSERT_TRUE(session->Start({}, samples.Sink(), error));
    // Waits for the first frame, so that Stop meets a running camera with its long wait still
    // ahead.
    samples.Await(1);
    const auto before = std::chrono::steady_clock::now();
    session->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
    EXPECT_EQ(samples.Count(), 1u);
}

} // namespace synthetic_camera_test
