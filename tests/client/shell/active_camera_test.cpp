#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/core/debug.h"
#include "client/shell/active_camera.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/shell_cameras.h"
#include "client/video/webcam_provider.h"
#include "platform/capture/synthetic.h"
#include "tests/support/fake_platform.h"
#include "tests/support/files.h"
#include "tests/support/queued_events.h"
#include "tests/support/task_loop.h"
#include "tests/support/wait_limit.h"

namespace {

using capture::Duration;
using capture::FrameRateRange;

// ---- choices ------------------------------------------------------------------------------------

struct PresetCase {
    int preferredWidth;
    bool hd;
    unsigned rotation;
    // One flag per entry of StandardPresets(), in the same order; false rules that preset out
    // however near its size is.
    std::vector<bool> settable;
    // The target is a width, or a height when the rotation is a quarter turn. The preset is an
    // index into StandardPresets(), or -1 when none can be set.
    int target, preset;
};

TEST(CameraChoice, TargetsAndPresets) {
    const std::vector<bool> all{true, true, true};
    const PresetCase cases[] = {
        {0, false, 0, all, 640, 1},                 // 640 × 480
        {0, true, 0, all, 1280, 2},                 // 1280 × 720
        {960, false, 0, all, 960, 1},               // as far from 640 as from 1280: the earlier stays
        {0, false, 90, all, 480, 1},                // turned: heights compared, 480 of 640 × 480
        {0, true, 270, all, 720, 2},                // 720 of 1280 × 720
        {0, true, 0, {true, true, false}, 1280, 1}, // 1280 × 720 not settable
        {0, false, 0, {false, false, false}, 640, -1},
        {300, false, 0, all, 300, 0},
    };
    for (const PresetCase& c : cases) {
        // With no preferred width the hd flag decides between 640 and 1280. The computed target
        // goes on into ChoosePreset: 1280 with the third preset barred falls back to index 1.
        const int target = camera_choice::TargetSize(c.preferredWidth, c.hd, c.rotation);
        EXPECT_EQ(target, c.target) << c.preferredWidth << " " << c.hd << " " << c.rotation;
        EXPECT_EQ(camera_choice::ChoosePreset(capture::StandardPresets(), c.settable, target, c.rotation), c.preset)
            << c.preferredWidth << " " << c.hd << " " << c.rotation;
    }
}

TEST(CameraChoice, FormatNearestTheTargetTiesKeepTheEarlier) {
    // Unsorted on purpose to the test: 1280 stands before 960, so a tie won by list position can
    // be told from one won by the smaller size.
    const std::vector<capture::Format> formats{
        {1280, 720, 0, {}}, {640, 480, 0, {}}, {960, 540, 0, {}}, {320, 240, 0, {}}};
    EXPECT_EQ(camera_choice::ChooseFormat(formats, 640, 0), 1);
    EXPECT_EQ(camera_choice::ChooseFormat(formats, 800, 0), 1);  // 640 and 960 both 160 away
    EXPECT_EQ(camera_choice::ChooseFormat(formats, 1120, 0), 0); // 1280 and 960 tie: the first
    // 960 is 140 away and 1280 is 180 away, so index 2 wins; at 1120 above, both are 160 away.
    EXPECT_EQ(camera_choice::ChooseFormat(formats, 1100, 0), 2);
    // For a quarter turn, 480 is 20 from the target and 540 is 40 from it; the widths play no
    // part.
    EXPECT_EQ(camera_choice::ChooseFormat(formats, 500, 90), 1); // heights: 480
    EXPECT_EQ(camera_choice::ChooseFormat({}, 640, 0), -1);
}

// Ranges as the platform gives them: shortest (fastest) duration first.
FrameRateRange Fps(int slowest, int fastest) {
    // A duration is the inverse of a rate, so the fastest rate comes first: Fps(15, 30) gives 1/30
    // and then 1/15 of a second.
    return {Duration{1, fastest}, Duration{1, slowest}};
}

TEST(CameraChoice, FrameRateFromTheRanges) {
    struct Case {
        std::vector<FrameRateRange> ranges;
        bool set;
        int fps; // of the chosen duration
        // Indexes of the ranges that gave the candidates: A for the slowest rate from the fast
        // side, B for the fastest rate from the slow side, -1 for no candidate. A range that holds
        // 10 sets both.
        int rangeA, rangeB;
    };
    const Case cases[] = {
        {{Fps(2, 5), Fps(15, 30)}, true, 5, 1, 0},              // nothing holds 10: the slower candidate wins
        {{Fps(15, 30)}, true, 15, 0, -1},                       // only faster: the slowest of them
        {{Fps(1, 30)}, true, 10, 0, 0},                         // holds 10
        {{Fps(15, 30), Fps(5, 10), Fps(1, 2)}, true, 10, 1, 1}, // the second holds 10: both take it, the walk ends
        {{Fps(1, 3), Fps(2, 6)}, true, 6, -1, 1},               // the faster of the slow ones
        {{Fps(20, 25), Fps(12, 15)}, true, 12, 1, -1},
        {{}, false, 0, -1, -1},
    };
    for (const Case& c : cases) {
        // In the first case 15 to 30 offers 15 as A and 2 to 5 offers 5 as B; the longer duration,
        // 1/5, is taken. For 1 to 3 and 2 to 6 there is no A, and 6 beats 3 for B.
        const camera_choice::FrameRate r = camera_choice::ChooseFrameRate(c.ranges);
        EXPECT_EQ(r.set, c.set) << c.fps;
        EXPECT_EQ(r.rangeA, c.rangeA) << c.fps;
        EXPECT_EQ(r.rangeB, c.rangeB) << c.fps;
        if (c.set) {
            // The division on the next line drops any remainder, so a rate that isn't whole must
            // be caught here first.
            EXPECT_EQ(r.duration.timescale % r.duration.value, 0);
            EXPECT_EQ(r.duration.timescale / r.duration.value, c.fps);
        }
    }
}

TEST(CameraChoice, TicksSnapToTheGridOf375) {
    // A value moves to the nearest multiple of 375 when it is at most 10 ticks away: 3010 goes
    // down to 3000 and 3365 up to 3375, while 3011 and 3364, 11 away, stay as they are.
    const std::pair<int64_t, int64_t> cases[] = {
        {3000, 3000}, {3006, 3000}, {3010, 3000}, {3011, 3011}, {3370, 3375},
        {3365, 3375}, {3364, 3364}, {3200, 3200}, {1, 0},       {374, 375},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(camera_choice::SnapTicks(in), out) << in;
}

TEST(CameraChoice, ShapesFromTheSourceAndThePreference) {
    struct Case {
        // Source size, then preferred size, then the expected output. A preferred size of 0 by 0
        // means no preference, and an output of 0 by 0 means that no shape fits.
        int sw, sh, pw, ph;
        unsigned rotation;
        int w, h;
    };
    const Case cases[] = {
        {640, 480, 640, 360, 0, 640, 360},  // 16:9 from 4:3: rows 60 to 419
        {640, 480, 0, 0, 0, 640, 360},      // no preference counts as 16:9
        {1280, 720, 640, 480, 0, 960, 720}, // 4:3 from 16:9: 1280 × 960 would not fit; the largest that does
        {1280, 720, 1280, 720, 0, 1280, 720},
        {352, 288, 0, 0, 0, 320, 180},      // widths in 64s
        {352, 288, 352, 288, 0, 352, 288},  // neither shape: the source as it is
        {640, 480, 640, 360, 90, 448, 252}, // turned: 480 across
        {640, 480, 352, 288, 90, 480, 320}, // turned, neither shape: height halved
        {40, 30, 0, 0, 0, 0, 0},            // nothing of 64 columns
        {1280, 100, 0, 0, 0, 128, 72},      // a strip: the largest 16:9 inside it
    };
    for (const Case& c : cases) {
        // Where 16:9 or 4:3 applies, the width is a multiple of 64 and the height follows. In a
        // 1280 × 100 strip, 128 columns need 72 rows and 192 would need 108, so 128 is the limit.
        // Turned, 480 across leaves room for 448, and 448 × 9 / 16 is 252.
        const camera_choice::Shape s = camera_choice::OutputShape(c.sw, c.sh, c.pw, c.ph, c.rotation);
        EXPECT_EQ(s.width, c.w) << c.sw << "x" << c.sh << " " << c.pw << "x" << c.ph << " " << c.rotation;
        EXPECT_EQ(s.height, c.h) << c.sw << "x" << c.sh << " " << c.pw << "x" << c.ph << " " << c.rotation;
        EXPECT_LE(c.rotation % 180 ? s.height : s.width, c.rotation % 180 ? c.sh : c.sw);
    }
}

uint32_t Big32(const uint8_t* p) {
    // Reads a big-endian number. Each byte is widened before its shift, because a plain byte is
    // promoted to int and a top byte of 128 or more would be shifted into the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(CameraFrameBuffer, PlanarHeaderAndPitches) {
    // A width of 352 isn't a multiple of 64, so the pitch, 384, differs from the width and a
    // mix-up of the two shows in the numbers below.
    CameraFrameBuffer* b = CameraFrameBuffer::Create(capture::kPlanarVideo, 352, 180);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Pitch(), 384);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->Header()) % 64, 0u);
    const uint8_t* h = b->Header();
    // The header is three pairs of offset and pitch, with offsets counted from the header's own
    // start: luma at 64, Cb at 64 + 69120 = 69184, Cr 17280 further on at 86464.
    EXPECT_EQ(Big32(h + 0), 64u);
    EXPECT_EQ(Big32(h + 4), 384u);
    EXPECT_EQ(Big32(h + 8), 64u + 384 * 180);
    EXPECT_EQ(Big32(h + 12), 192u);
    EXPECT_EQ(Big32(h + 16), 64u + 384 * 180 + 192 * 90);
    EXPECT_EQ(Big32(h + 20), 192u);
    EXPECT_EQ(b->Cb(), b->Luma() + 384 * 180);
    EXPECT_EQ(b->Cr(), b->Cb() + 192 * 90);
    // The length covers the three planes with their padding but not the 64 header bytes: 69120 × 3
    // / 2 = 103680.
    EXPECT_EQ(b->PictureLength(), 384u * 180 * 3 / 2);
    // the whole picture is writable (ASan checks the bounds)
    std::fill(b->Luma(), b->Luma() + b->PictureLength(), uint8_t(7));
    // Create hands the caller one reference, and Release gives it back; the buffer must not be
    // touched after that.
    EXPECT_EQ(b->References(), 1);
    b->Release();
}

// ---- one camera, frame by frame -----------------------------------------------------------------

// The platform's capture, driven by the test: frames arrive when the test delivers them.
class StepProvider : public capture::Provider {
public:
    StepProvider() {
        device.id = "step";
        device.name = "Step camera";
        device.formats = {{640, 480, capture::kBiPlanarVideo, {Fps(2, 30)}}};
    }
    std::vector<capture::Device> Devices() override { return {device}; }
    std::unique_ptr<capture::Session> Open(const std::string& id, std::string& error) override;

    // Runs the camera's callback on the test's own thread, so its effects are there on return.
    // Without a started session the assertion records a failure and leaves this function before
    // the empty callback is called; the test itself goes on.
    void Deliver(const capture::Sample& s) {
        ASSERT_TRUE(onSample);
        onSample(s);
    }

    capture::Device device;
    // These count successes: an unknown id doesn't raise opens, and a refused start doesn't raise
    // starts.
    int opens = 0, starts = 0, stops = 0;
    bool failStart = false;
    // What the last successful start asked for; it stays readable after Stop, unlike onSample.
    capture::Settings settings;
    std::function<void(const capture::Sample&)> onSample;
};

class StepSession : public capture::Session {
public:
    // Counters and callback live in the provider, where the test can read them whatever becomes of
    // the session. The provider must outlive its sessions.
    explicit StepSession(StepProvider& p) : p(p) {}
    bool CanSetPreset(const capture::Preset&) const override { return true; }
    // No planar code is offered, so the camera has to take the two-plane one and separate the
    // chroma itself.
    std::vector<uint32_t> PixelCodes() const override { return {capture::kBiPlanarVideo, capture::kBgra}; }
    bool Start(const capture::Settings& s, std::function<void(const capture::Sample&)> on,
               std::string& error) override {
        // Refuses before anything is stored, so a failed start leaves counters, settings and
        // callback as they were.
        if (p.failStart) {
            error = "busy";
            return false;
        }
        p.starts++;
        p.settings = s;
        p.onSample = std::move(on);
        return true;
    }
    void Stop() override {
        p.stops++;
        // Drops the camera's callback, so that a frame delivered after Stop fails the test instead
        // of reaching a stopped camera.
        p.onSample = nullptr;
    }

private:
    StepProvider& p;
};

// Defined down here because make_unique needs the complete StepSession.
std::unique_ptr<capture::Session> StepProvider::Open(const std::string& id, std::string& error) {
    if (id != device.id) {
        error = "no camera";
        return nullptr;
    }
    opens++;
    return std::make_unique<StepSession>(*this);
}

// An NV12 frame of 640 × 480 at a presentation time.
struct Nv12 {
    // All bytes are 100, which is neither the 0 nor the 128 that the blanking test looks for, so
    // an unblanked picture can't pass there.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(640 * 480 * 3 / 2, 100);
    // The sample points into bytes without owning them, so this object must live until the
    // delivery is over.
    capture::Sample At(int64_t pts, int32_t timescale = 90000) {
        capture::Sample s;
        s.pixelCode = capture::kBiPlanarVideo;
        s.width = 640;
        s.height = 480;
        s.planeCount = 2;
        s.planes[0] = {bytes.data(), 640, 480, 640};
        // Chroma is 320 Cb and Cr pairs by 240 rows. Each pair takes two bytes, which makes the
        // pitch 640, as for luma.
        s.planes[1] = {bytes.data() + 640 * 480, 320, 240, 640};
        s.ptsValue = pts;
        s.ptsTimescale = timescale;
        return s;
    }
};

// Event 11 as the core takes it off the ring, the picture held until the test lets go.
struct TakenSample {
    std::string id;
    uint32_t timestamp = 0, offset = 0, length = 0;
    // Owns the handed picture; resetting or destroying it is what frees the camera's slot.
    std::unique_ptr<HandedBuffer> picture;
    int width = 0, height = 0, stride = 0, format = 0;
};

// Main-thread work of the camera, run by the test when it wants.
struct MainThread {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> posted;
    ActiveCamera::MainPost Post() {
        // The returned function holds a pointer to this object, so it must outlive whatever may
        // still post. Posting may happen on another thread, hence the lock.
        return [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> lock(m);
            posted.push_back(std::move(fn));
            cv.notify_all();
        };
    }
    size_t Pending() {
        std::lock_guard<std::mutex> lock(m);
        return posted.size();
    }
    // Runs what is posted; with atLeast, first waits until that much is.
    void Run(size_t atLeast = 0) {
        std::unique_lock<std::mutex> lock(m);
        // A wait that runs out is recorded as a failure but doesn't end the run: what has been
        // posted by then is still executed. With atLeast 0 the condition holds at once and nothing
        // is waited for.
        EXPECT_TRUE(cv.wait_for(lock, kolt_test::kWaitLimit, [&] { return posted.size() >= atLeast; }));
        while (!posted.empty()) {
            std::function<void()> fn = std::move(posted.front());
            posted.pop_front();
            // The lock is let go while the work runs, so that work may post more and other threads
            // aren't held up. Anything added meanwhile is picked up by the same loop.
            lock.unlock();
            fn();
            lock.lock();
        }
    }
};

struct Bridge {
    // Declared before the writer and the reader, since both are constructed with a reference to
    // it.
    SlotRing ring;
    IOSIosEvent ui{ring, [](uint32_t) {}};
    ios_event core{ring};

    bool Empty() const { return ring.ReadPosition() == ring.WritePosition(); }
    TakenSample Take() {
        TakenSample t;
        // Call this with an event queued. The reads below move the cursor along, so their order
        // has to match the order in which the event's fields were written.
        core.cursor = ring.ReadPosition();
        EXPECT_EQ(core.GetInt(), int(IOS_EVENT_WEBCAM_SAMPLE));
        const char* id = core.GetText();
        t.id = id ? id : "";
        t.timestamp = uint32_t(core.GetInt());
        t.offset = uint32_t(core.GetInt());
        t.length = uint32_t(core.GetInt());
        t.picture = core.TakeHanded();
        t.width = core.GetInt();
        t.height = core.GetInt();
        t.stride = core.GetInt();
        t.format = core.GetInt();
        // Tells the ring that the event has been read. The picture isn't bound to this: it stays
        // held through t.picture.
        core.Consumed(core.cursor & RING_MASK);
        return t;
    }
};

class ActiveCameraTest : public ::testing::Test {
protected:
    // Cameras log from the video queue and from their capture threads.
    std::mutex linesMutex;
    std::vector<std::string> lines;
    ActiveCamera::Log Log() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.push_back(line);
        };
    }
    int Count(const std::string& line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        // Lines are compared whole, so a message with anything added to it doesn't count.
        return int(std::count(lines.begin(), lines.end(), line));
    }

    StepProvider provider;
    MainThread main;
    Bridge bridge;
};

TEST_F(ActiveCameraTest, AFifthFrameWhileFourAreHeldIsDroppedAndCaptureResumesAfterARelease) {
    ActiveCamera camera("step", &bridge.ui, provider, main.Post(), Log());
    ActiveCamera::Request request;
    request.preferredWidth = 640;
    request.preferredHeight = 360;
    ASSERT_TRUE(camera.Start(request));
    Nv12 frame;
    // Steps of 9000 ticks are a tenth of a second and a multiple of 375, so snapping leaves them
    // alone and the expected times are plain sums.
    for (int i = 0; i < 4; i++) provider.Deliver(frame.At(i * 9000));
    EXPECT_EQ(main.Pending(), 4u);
    main.Run();
    std::vector<TakenSample> held;
    while (!bridge.Empty()) held.push_back(bridge.Take());
    ASSERT_EQ(held.size(), 4u);
    for (const TakenSample& t : held) {
        EXPECT_EQ(t.id, "step");
        EXPECT_EQ(t.offset, 0u);
        EXPECT_EQ(t.length, 640u * 360 * 3 / 2);
        EXPECT_EQ(t.picture->Length(), t.length);
        EXPECT_EQ(t.width, 640);
        EXPECT_EQ(t.height, 360);
        EXPECT_EQ(t.stride, 640);
        EXPECT_EQ(t.format, 7);
    }
    // four distinct buffers, all with the core
    for (int i = 1; i < 4; i++) EXPECT_NE(held[i].picture->Data(), held[0].picture->Data());

    // With all slots held the frame is dropped inside the callback: one log line, and nothing
    // posted to the main thread.
    provider.Deliver(frame.At(4 * 9000));
    EXPECT_EQ(Count("CaptureOutput:no process buffer"), 1);
    EXPECT_EQ(main.Pending(), 0u);

    // the core lets go of the first picture: its slot takes the next frame
    const uint8_t* first = held[0].picture->Data();
    // Frees slot 0 while the other three stay held. The address saved above is kept for comparison
    // alone.
    held[0].picture.reset();
    provider.Deliver(frame.At(5 * 9000));
    EXPECT_EQ(Count("CaptureOutput:no process buffer"), 1);
    main.Run(1);
    TakenSample next = bridge.Take();
    EXPECT_EQ(next.picture->Data(), first);
    EXPECT_EQ(next.timestamp, 45000u); // the dropped frame's time still counts
    // slot 1 is still held
    provider.Deliver(frame.At(6 * 9000));
    // The picture in next took slot 0 again, so once more all four are held and this frame is
    // dropped too.
    EXPECT_EQ(Count("CaptureOutput:no process buffer"), 2);
    camera.Stop();
}

TEST_F(ActiveCameraTest, TimestampsOnTheNinetyKilohertzClockSnapped) {
    ActiveCamera camera("step", &bridge.ui, provider, main.Post(), Log());
    ASSERT_TRUE(camera.Start({}));
    Nv12 frame;
    // steps of 3006, 3370 and 3200 ticks
    const int64_t pts[] = {0, 3006, 6376, 9576};
    std::vector<uint32_t> got;
    for (int64_t p : pts) {
        provider.Deliver(frame.At(p));
        main.Run(1);
        // The taken sample is a temporary, so its slot is free again at the end of the statement
        // and the loop doesn't run out of slots.
        got.push_back(bridge.Take().timestamp);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 3000, 6375, 9575}));
    camera.Stop();
    // a new start keeps the clock: the next step is measured from the last presentation time
    ASSERT_TRUE(camera.Start({}));
    provider.Deliver(frame.At(9576 + 3000));
    main.Run(1);
    EXPECT_EQ(bridge.Take().timestamp, 12575u);
    camera.Stop();
}

TEST_F(ActiveCameraTest, StartTwiceOpensOneSessionAndStopWithoutStartDoesNothing) {
    ActiveCamera camera("step", &bridge.ui, provider, main.Post(), Log());
    camera.Stop();
    EXPECT_EQ(provider.stops, 0);
    ASSERT_TRUE(camera.Start({}));
    // A start on a running camera reports success without opening anything.
    ASSERT_TRUE(camera.Start({}));
    EXPECT_EQ(provider.opens, 1);
    EXPECT_EQ(provider.starts, 1);
    // what the start asked of the session: 640 × 480, NV12 (no planar code offered), 10 a second
    EXPECT_EQ(provider.settings.preset.name, "640x480");
    EXPECT_EQ(provider.settings.pixelCode, capture::kBiPlanarVideo);
    ASSERT_NE(provider.settings.format, nullptr);
    // The device's one range, 2 to 30, holds 10 frames a second, so exactly that is asked for.
    EXPECT_EQ(provider.settings.frameDuration, (Duration{1, 10}));
    camera.Stop();
    camera.Stop();
    EXPECT_EQ(provider.stops, 1);
}

TEST_F(ActiveCameraTest, BlankedFramesAreBlack) {
    ActiveCamera camera("step", &bridge.ui, provider, main.Post(), Log());
    ASSERT_TRUE(camera.Start({}));
    camera.BlankOutVideo(true);
    Nv12 frame;
    provider.Deliver(frame.At(0));
    main.Run(1);
    TakenSample t = bridge.Take();
    const uint8_t* p = t.picture->Data();
    // Black is luma 0 with both chroma planes at 128. Without a preferred size the picture is 640
    // × 360, so luma takes 230400 bytes and chroma half as many after it.
    EXPECT_EQ(std::count(p, p + 640 * 360, 0), 640 * 360);
    EXPECT_EQ(std::count(p + 640 * 360, p + t.length, 128), 640 * 360 / 2);
    camera.Stop();
}

// ---- the shell's list ---------------------------------------------------------------------------

class ShellCamerasTest : public ActiveCameraTest {
protected:
    // The environment belongs to the whole process; left set, the variable would give its devices
    // to later tests.
    void TearDown() override { unsetenv("TABULO_CAMERAS"); }
};

TEST_F(ShellCamerasTest, DetectListsFrontCamerasFirstThenAnswersTheQuery) {
    setenv("TABULO_CAMERAS",
           R"({"devices": [{"id": "usb-1", "name": "Desk camera", "formats": [{"width": 640, "height": 480,
               "code": "420v", "ranges": [[15, 30]]}]},
               {"id": "front-1", "name": "Lid camera", "front": true, "formats": []}]})",
           1);
    capture::SyntheticProvider synthetic;
    ShellCameras cameras(synthetic, &bridge.ui, main.Post(), Log());
    // The ring is read straight after this call, with no Sync and no main-thread run, so the
    // events must be written before it returns.
    cameras.DetectWebcams("0x1f");
    EXPECT_EQ(queued_events(bridge.ring),
              (std::vector<std::string>{"6|front-1|1|0|0x1f|Lid camera", "6|usb-1|0|0|0x1f|Desk camera", "8|0x1f"}));
    // the desk camera leaves: event 7; a new one arrives: event 6 without context
    setenv("TABULO_CAMERAS",
           R"({"devices": [{"id": "front-1", "name": "Lid camera", "front": true},
                           {"id": "usb-2", "name": "Second camera"}]})",
           1);
    // The new list is compared with the known one: the lost camera is told before the new one, and
    // the lid camera, in both, causes no event.
    cameras.DevicesChanged();
    EXPECT_EQ(queued_events(bridge.ring), (std::vector<std::string>{"7|usb-1", "6|usb-2|0|0||Second camera"}));
}

TEST_F(ShellCamerasTest, StartFlagsAndAFailedStartToldAsEventNine) {
    ShellCameras cameras(provider, &bridge.ui, main.Post(), Log());
    // The start flag is set during the call, while the opening is done on the video queue. That is
    // why WebcamActive is true below before any Sync.
    cameras.StartWebcam("step", "(nil)", 640, 360, false);
    cameras.StartWebcam("other", "ctx", 640, 360, false); // no such camera
    EXPECT_TRUE(cameras.WebcamActive());
    // Sync lets the queued starts finish; the failure is then posted to the main thread, and
    // running it writes event 9. Both steps are needed before the ring is read.
    cameras.Queue().Sync();
    main.Run(1);
    EXPECT_EQ(queued_events(bridge.ring), (std::vector<std::string>{"9|other|ctx"}));
    EXPECT_EQ(provider.opens, 1);
    EXPECT_TRUE(cameras.Find("step")->Started());
    cameras.StopWebcam("other");
    EXPECT_TRUE(cameras.WebcamActive()); // "step" still has its flag
    cameras.StopWebcam("step");
    // The flag falls at once, but the session stops on the queue, so Started and the stop count
    // are checked after the next Sync.
    EXPECT_FALSE(cameras.WebcamActive());
    cameras.StopWebcam("unknown");
    cameras.WebcamFullIntraRequest("step");
    cameras.Queue().Sync();
    EXPECT_FALSE(cameras.Find("step")->Started());
    EXPECT_EQ(provider.stops, 1);
    // the camera stays in the list and starts again with the new shape
    provider.failStart = true;
    // The id is known this time and opening succeeds; it is the session's Start that refuses. The
    // failure still arrives as event 9, with the new context.
    cameras.StartWebcam("step", "c2", 1280, 720, true);
    cameras.Queue().Sync();
    main.Run(1);
    EXPECT_EQ(queued_events(bridge.ring), (std::vector<std::string>{"9|step|c2"}));
    EXPECT_EQ(Count("Could not add video device input to the session: busy"), 1);
}

// ---- from the camera to the core's camera user ---------------------------------------------------

class VideoLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "video"; }
    const char* GetAppDomain() const override { return "test"; }
};

// The core's camera user: every picture it is handed, as bytes.
class PictureUser : public UWebcam, public UWebcamProvider {
public:
    std::vector<std::pair<std::string, std::string>> pictures; // camera id, I420 bytes
    std::vector<VideoFormat> formats;
    std::vector<IWebcam*> added;
    void WebcamSample(IWebcam* w, const uint8_t* data, uint32_t length, uint32_t, uint32_t,
                      const VideoFormat& f) override {
        // The bytes are copied out, so the comparison later doesn't depend on how long the buffer
        // stays valid. Pictures and formats grow together and share their indexes.
        pictures.emplace_back(w->Id(), std::string(reinterpret_cast<const char*>(data), length));
        formats.push_back(f);
    }
    void WebcamLost(IWebcam*, uint64_t) override {}
    // None of the tests with this user expects a failing camera, so a failure event fails the test
    // by itself.
    void WebcamFailed(IWebcam* w, uint64_t) override { ADD_FAILURE() << "failed " << w->Id(); }
    void WebcamAdded(IWebcam* w, uint64_t) override { added.push_back(w); }
    void WebcamQueryResult(uint64_t) override {}
    void WebcamClosed(IWebcam*) override {}
    void WebcamProviderCloseResult() override {}
};

class CameraToCoreTest : public ActiveCameraTest {
protected:
    void SetUp() override {
        // The sinks are shared by the whole process and have to be set before any event is
        // dispatched.
        IosEventSinks& sinks = ios_event_sinks();
        sinks.webcamAdded = &webcam_event_added;
        sinks.webcamRemoved = &webcam_event_removed;
        sinks.webcamQueryResult = &webcam_event_query_result;
        sinks.webcamFailed = &webcam_event_failed;
        sinks.webcamSample = &webcam_event_sample;
    }
    void TearDown() override {
        // Clears all sinks at once. One test installs a lambda that refers to its own locals, and
        // it must not stay reachable after that test.
        ios_event_sinks() = IosEventSinks();
        unsetenv("TABULO_CAMERAS");
    }
    // The core runs every event queued for it.
    void CoreRuns() {
        uint32_t at = bridge.ring.ReadPosition();
        while (at != bridge.ring.WritePosition()) {
            // Dispatch returns the position after the event, and Consumed then frees the space up
            // to it. The write position is read anew each round, so events added meanwhile run
            // too.
            at = ios_event_dispatch(bridge.core, at);
            bridge.core.Consumed(at);
        }
    }
    std::string Ffmpeg(const std::string& args, const std::string& name) {
        const std::string out = folder / name;
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args + " -f rawvideo " + out;
        // Needs ffmpeg on the path. A non-zero exit is recorded with the command, but the file's
        // path is returned all the same.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    TempFolder folder;
};

// Three frames of ffmpeg's test pattern from an NV12 and an I420 camera reach the core's camera
// user as ffmpeg's own crop of the middle 640 × 360, byte for byte.
TEST_F(CameraToCoreTest, SyntheticNv12AndI420FramesEqualFfmpegsCrop) {
    const int frames = 3;
    std::map<std::string, std::string> reference;
    std::string devices;
    for (const auto& [id, pixFmt, code] :
         {std::tuple{"nv12-cam", "nv12", "420v"}, std::tuple{"i420-cam", "yuv420p", "y420"}}) {
        // The camera plays this same raw file that the reference crop below is made from, so both
        // sides start from equal bytes and can be compared exactly.
        const std::string raw = Ffmpeg("-f lavfi -i testsrc2=size=640x480:rate=30 -frames:v " + std::to_string(frames) +
                                           " -pix_fmt " + pixFmt,
                                       std::string(id) + ".raw");
        reference[id] = kolt_test::ReadFile(Ffmpeg("-f rawvideo -pix_fmt " + std::string(pixFmt) + " -s 640x480 -i " +
                                                       raw + " -vf crop=640:360:0:60,format=yuv420p",
                                                   std::string(id) + ".crop"));
        // Three pictures of 345600 bytes each; a short reference ends the test here rather than as
        // a puzzling mismatch later.
        ASSERT_EQ(reference[id].size(), size_t(frames) * 640 * 360 * 3 / 2);
        devices += std::string(devices.empty() ? "" : ",") + R"({"id": ")" + id + R"(", "name": ")" + id +
                   R"(", "formats": [{"width": 640, "height": 480, "code": ")" + code +
                   R"(", "ranges": [[1, 30]]}], "file": ")" + raw + R"(", "count": 3, "interval_ms": 0})";
    }
    setenv("TABULO_CAMERAS", ("{\"devices\": [" + devices + "]}").c_str(), 1);

    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    RecordingPlatform platform;
    PictureUser user;
    VideoLog log;
    WebcamProvider provider(mux.get(), &platform, &user, &user, &log);
    capture::SyntheticProvider synthetic;
    ShellCameras cameras(synthetic, &bridge.ui, main.Post(), Log());
    cameras.DetectWebcams(webcam_context_text(nullptr).c_str());
    CoreRuns();
    ASSERT_EQ(user.added.size(), 2u);
    for (IWebcam* w : user.added) {
        // The platform here just records the request, so the shell's side is started by hand on
        // the next statement.
        w->Start(640, 360, false);
        // what the bridge would deliver to the shell
        cameras.StartWebcam(w->Id(), "(nil)", 640, 360, false);
    }
    EXPECT_EQ(platform.With("StartWebcam").size(), 2u);
    // Waits until all six frames are posted before any is taken. That works because three frames
    // per camera fit into its four slots; with more than four, the surplus would be dropped and
    // the wait would run out.
    main.Run(2 * frames);
    CoreRuns();
    std::map<std::string, std::string> got;
    // Frames of the two cameras may come interleaved; joining the bytes by id leaves the order
    // within each camera to be checked.
    for (const auto& [id, bytes] : user.pictures) got[id] += bytes;
    // Compared as a plain truth value, so a mismatch doesn't print a megabyte of picture bytes.
    EXPECT_TRUE(got["nv12-cam"] == reference["nv12-cam"]);
    EXPECT_TRUE(got["i420-cam"] == reference["i420-cam"]);
    ASSERT_EQ(user.formats.size(), size_t(2 * frames));
    EXPECT_EQ(user.formats[0].width, 640u);
    EXPECT_EQ(user.formats[0].height, 360u);
    EXPECT_EQ(user.formats[0].stride, 640u);
    EXPECT_EQ(user.formats[0].pixelFormat, 7u);
    EXPECT_EQ(Count("CaptureOutput:no process buffer"), 0);
    for (const char* id : {"nv12-cam", "i420-cam"}) cameras.StopWebcam(id);
}

// The camera's thread fills the ring while the core, on a thread of its own, takes the pictures
// and lets go of them: every frame is either handed over or dropped for want of a slot, and
// every picture handed over is whole.
TEST_F(CameraToCoreTest, CaptureThreadAndCoreThreadShareTheRing) {
    const int frames = 300;
    setenv(
        "TABULO_CAMERAS",
        R"({"devices": [{"id": "cam", "formats": [{"width": 640, "height": 480, "code": "420v", "ranges": [[1, 30]]}],
               "count": 300, "interval_ms": 0}]})",
        1);
    // Raised on the core thread and read on the test's thread while both run, hence atomic.
    std::atomic<int> seen{0}, whole{0};
    ios_event_sinks().webcamSample = [&](const char*, int, uint32_t size, const uint8_t* bytes, int w, int h,
                                         int stride, int) {
        // the moving pattern: luma (x + y + n) in every row
        bool ok = bytes && size == uint32_t(w * h * 3 / 2) && stride == 640;
        // Neighbouring pixels differ by one; the cast back to a byte keeps that true where 255
        // wraps to 0. A step of 37 samples ten of the 360 rows.
        for (int y = 0; ok && y < h; y += 37) ok = uint8_t(bytes[y * stride + 1] - bytes[y * stride]) == 1;
        whole += ok;
        seen++;
    };
    capture::SyntheticProvider synthetic;
    ShellCameras cameras(synthetic, &bridge.ui, main.Post(), Log());
    std::atomic<bool> stop{false};
    std::thread core([&] {
        // the core thread: runs what the main thread queued, releasing each picture after it
        while (!stop) {
            uint32_t at = bridge.ring.ReadPosition();
            while (at != bridge.ring.WritePosition()) {
                at = ios_event_dispatch(bridge.core, at);
                bridge.core.Consumed(at);
            }
            std::this_thread::yield();
        }
    });
    cameras.StartWebcam("cam", "(nil)", 640, 360, false);
    const auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
    // Each frame ends up seen or logged as dropped, so the sum tells when all are accounted for.
    // Run is called without a minimum so that it doesn't block and the deadline is still checked.
    while (seen + Count("CaptureOutput:no process buffer") < frames && std::chrono::steady_clock::now() < deadline) {
        main.Run();
        std::this_thread::yield();
    }
    stop = true;
    core.join();
    EXPECT_EQ(seen + Count("CaptureOutput:no process buffer"), frames);
    EXPECT_EQ(whole.load(), seen.load());
    // If all frames were dropped, the two checks above would hold with nothing handed over.
    EXPECT_GT(seen.load(), 0);
    cameras.StopWebcam("cam");
}

} // namespace
