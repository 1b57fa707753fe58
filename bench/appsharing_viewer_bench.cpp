// A viewer's complete picture after a change of a shared 1280 x 720 window (0: a word of text
// edited, 1: scrolled by a line, 2: repainted in other colours), at 500 kbit/s.
//
// Ours: coding passes of the changed picture on the image buffer's worker pool (detection,
// trimming, PNG/JPEG/solid blocks) until one finds nothing more to send; the picture is complete
// once they are done and their messages (data plus the 11-byte block head) have gone at 500 kbit/s.
//
// The anchor: the same change as VP8 screen content (libvpx, real-time, 500 kbit/s, 20 frames a
// second as applications are shown as video), decoded by libvpx: the changed picture is sent frame
// after frame until the decoded picture reaches 35 dB luma PSNR against the window; it is complete
// after that many frame periods or the time its bytes take at 500 kbit/s, whichever is longer, plus
// the coders' time. Manual time is the time to the complete picture; counters give the bytes and
// the VP8 frames needed.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "client/appsharing/encode_application_task.h"
#include "client/appsharing/image_update.h"
#include "client/core/stask.h"
#include "tests/support/loop_driver.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace {

using namespace appsharing;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280, kH = 720;
constexpr double kKbps = 500;
constexpr double kFrameMs = 50; // 20 frames a second
constexpr double kCompleteDb = 35;
constexpr int kMaxVp8Frames = 100;
constexpr int kMaxPasses = 20;

// A document window: a margin, text lines of 20 pixels, a blue link now and then.
uint32_t Document(int x, int y, int shift, bool dark) {
    const int line = (y + shift) / 20, inLine = (y + shift) % 20;
    const bool glyph = x > 60 && x < 1220 && inLine > 4 && inLine < 15 && ((x * 7 + line * 13) / 5) % 9 < 6 &&
                       ((x + line * 31) / 40) % 7 != 0;
    const bool link = line % 5 == 2 && x > 300 && x < 420;
    if (x < 40) return dark ? 0xff202830 : 0xffe8e8e8;
    if (glyph) return link ? 0xff3366cc : dark ? 0xffe0e0e0 : 0xff202020;
    return dark ? 0xff182028 : 0xfffcfcf8;
}

std::unique_ptr<ApplicationBitmap> Picture(int change, bool after) {
    auto b = std::make_unique<ApplicationBitmap>();
    b->appId = 1;
    b->width = b->pixelsPerRow = kW;
    b->height = kH;
    b->pixels.resize(size_t(kW) * kH);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint32_t v = Document(x, y, after && change == 1 ? 20 : 0, after && change == 2);
            // the edited word: another run of glyphs on line 7
            if (after && change == 0 && y >= 145 && y < 155 && x >= 500 && x < 580) v = (x / 3) % 3 ? 0xff202020 : v;
            b->pixels[size_t(y) * kW + size_t(x)] = v;
        }
    return b;
}

// The image buffer's coding pass on its worker pool, driven from the benchmark's thread.
class Passes : public UIoExec, public UTask {
public:
    Passes() { entry.appId = 1; }
    ~Passes() override {
        driver.OnLoop([] {});
    }

    // One pass; the bytes of its messages.
    size_t Run(std::unique_ptr<ApplicationBitmap> bitmap) {
        size_t bytes = 0;
        driver.OnLoop([&] {
            this->bytes = 0;
            done = false;
            auto* task = new EncodeApplicationTask(&pool, loop.get(), this, &log, &entry, std::move(bitmap),
                                                   EncodeApplicationTask::Limits());
            task->Start(this);
        });
        driver.Await([&] { return done; });
        driver.OnLoop([&] { bytes = this->bytes; });
        return bytes;
    }
    void Play(std::function<void()> script) { driver.Play(std::move(script)); }

    void IoExec(void* context) override {
        std::unique_ptr<ImageBufferIoMuxEvent> e(static_cast<ImageBufferIoMuxEvent*>(context));
        if (e->type == kEventImageUpdate && e->update) bytes += e->update->data.size() + 11;
    }
    void TaskComplete(ITask* task) override {
        delete task;
        done = true;
    }
    void TaskFailed(ITask* task) override { TaskComplete(task); }

private:
    TaskLoop loop;
    LoopDriver driver{loop.get()};
    PoolContext pool{loop.get()};
    TestInstanceLog log{"bench"};
    ShareApplication entry;
    size_t bytes = 0;
    bool done = false;
};

void BM_ViewerPicture_Own(benchmark::State& state) {
    const int change = int(state.range(0));
    Passes runner;
    size_t bytes = 0;
    int passes = 0;
    runner.Play([&] {
        for (auto _ : state) {
            // the viewer holds the picture before the change
            for (size_t more = 1; more;) more = runner.Run(Picture(change, false));
            // a change too large for one pass goes as a poor picture first: the next passes of the same
            // capture bring it up to full quality, until one has nothing more to send
            const auto start = Clock::now();
            bytes = 0;
            passes = 0;
            for (size_t more = 1; more && passes < kMaxPasses; passes++) {
                more = runner.Run(Picture(change, true));
                bytes += more;
            }
            const double coding = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(coding + double(bytes) * 8 / (kKbps * 1000));
        }
    });
    state.counters["bytes"] = double(bytes);
    state.counters["passes"] = passes;
}
BENCHMARK(BM_ViewerPicture_Own)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

struct I420 {
    std::vector<uint8_t> data = std::vector<uint8_t>(size_t(kW) * kH * 3 / 2);
    uint8_t* y() { return data.data(); }
    uint8_t* u() { return data.data() + size_t(kW) * kH; }
    uint8_t* v() { return data.data() + size_t(kW) * kH * 5 / 4; }
};

I420 ToI420(const ApplicationBitmap& b) {
    I420 out;
    libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(b.pixels.data()), kW * 4, out.y(), kW, out.u(), kW / 2, out.v(),
                       kW / 2, kW, kH);
    return out;
}

double LumaPsnr(const uint8_t* a, int aStride, const uint8_t* b) {
    double se = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const double d = double(a[size_t(y) * size_t(aStride) + size_t(x)]) - double(b[size_t(y) * kW + size_t(x)]);
            se += d * d;
        }
    const double mse = se / (double(kW) * kH);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class Vp8 {
public:
    Vp8() {
        vpx_codec_enc_cfg_t cfg;
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
        cfg.g_w = kW;
        cfg.g_h = kH;
        cfg.g_timebase = {1, 20};
        cfg.rc_target_bitrate = unsigned(kKbps);
        cfg.rc_end_usage = VPX_CBR;
        cfg.g_lag_in_frames = 0;
        cfg.g_threads = 1;
        cfg.kf_mode = VPX_KF_DISABLED;
        cfg.g_error_resilient = 0;
        ok = vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
        ok = ok && vpx_codec_control(&enc, VP8E_SET_SCREEN_CONTENT_MODE, 1) == VPX_CODEC_OK;
        ok = ok && vpx_codec_control(&enc, VP8E_SET_CPUUSED, -6) == VPX_CODEC_OK;
        ok = ok && vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
    }
    ~Vp8() {
        vpx_codec_destroy(&enc);
        vpx_codec_destroy(&dec);
    }
    // Encodes and decodes one frame: its bytes, and the decoded picture's luma PSNR against it.
    size_t Frame(I420& picture, double* psnr) {
        vpx_image_t image;
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, kW, kH, 1, picture.data.data());
        if (vpx_codec_encode(&enc, &image, pts++, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) return 0;
        size_t bytes = 0;
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc, &iter)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            bytes += pkt->data.frame.sz;
            vpx_codec_decode(&dec, static_cast<const uint8_t*>(pkt->data.frame.buf), unsigned(pkt->data.frame.sz),
                             nullptr, 0);
        }
        vpx_codec_iter_t out = nullptr;
        if (const vpx_image_t* d = vpx_codec_get_frame(&dec, &out))
            *psnr = LumaPsnr(d->planes[0], d->stride[0], picture.y());
        return bytes;
    }
    bool ok = false;

private:
    vpx_codec_ctx_t enc{}, dec{};
    vpx_codec_pts_t pts = 0;
};

void BM_ViewerPicture_Vp8(benchmark::State& state) {
    const int change = int(state.range(0));
    I420 before = ToI420(*Picture(change, false)), after = ToI420(*Picture(change, true));
    size_t bytes = 0;
    int frames = 0;
    for (auto _ : state) {
        Vp8 vp8;
        if (!vp8.ok) {
            state.SkipWithError("libvpx");
            return;
        }
        // the viewer holds the picture before the change, settled
        double psnr = 0;
        for (int i = 0; i < kMaxVp8Frames && psnr < kCompleteDb; i++) vp8.Frame(before, &psnr);
        const auto start = Clock::now();
        bytes = 0;
        frames = 0;
        psnr = 0;
        while (frames < kMaxVp8Frames && psnr < kCompleteDb) {
            bytes += vp8.Frame(after, &psnr);
            frames++;
        }
        const double coding = std::chrono::duration<double>(Clock::now() - start).count();
        const double sending = std::fmax(frames * kFrameMs / 1000, double(bytes) * 8 / (kKbps * 1000));
        state.SetIterationTime(coding + sending);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["frames"] = frames;
}
BENCHMARK(BM_ViewerPicture_Vp8)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
