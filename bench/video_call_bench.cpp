// The mix of a conference channel per frame: a 640x480 camera frame beside another party's decoded
// 640x480 picture (rows padded to 704 bytes) into the 1280x480 picture the channel encodes, beside
// libyuv's I420Copy of both pictures into one buffer. The encoder's coder drops the frames, so only
// the composition is timed.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/app/localstorage.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/video/video_io.h"
#include "client/video/video_io_channel.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int W = 640, H = 480, PADDED = 704;

Bytes Picture(int stride, uint8_t seed) {
    Bytes b(size_t(stride) * H * 3 / 2);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i * 13 + seed);
    return b;
}

VideoFormat Format(int stride, size_t length) {
    VideoFormat f;
    f.codedWidth = f.width = W;
    f.codedHeight = f.height = H;
    f.stride = uint32_t(stride);
    f.frameSize = uint32_t(length);
    f.pixelFormat = VIDEO_PIXEL_I420;
    return f;
}

class Quiet : public IInstanceLog {
public:
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return ""; }
};

class User : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t*, size_t, uint32_t, uint32_t, int) override {}
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
};

// A coder that takes frames and gives nothing back.
class Drop : public IMediaTranscoder {
public:
    void Transcode(const uint8_t*, uint32_t, uint32_t, uint32_t, int16_t, int, int, int, uint32_t) override {}
    void Close() override {}
};

void BM_ChannelMix(benchmark::State& state) {
    char dir[] = "/tmp/tabulo-video-call-bench.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    setenv("TABULO_DATA_DIR", dir, 1);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    local_storage_open(mux.get());
    Quiet log;
    User user;
    {
        VideoIo io(mux.get(), nullptr, &log, false);
        io.SetTranscoderMaker([](UMediaTranscoder*, int, int) { return std::make_unique<Drop>(); });
        auto channel = io.CreateChannel(&user);
        auto* c = static_cast<VideoIoChannel*>(channel.get());
        c->Initialize(nullptr, "a", 129, VIDEO_CHANNEL_REMOTE_RTP, 0);
        c->Start();
        const Bytes camera = Picture(W, 1), other = Picture(PADDED, 2);
        const VideoFormat cf = Format(W, camera.size()), of = Format(PADDED, other.size());
        uint32_t ts = 0;
        for (auto _ : state) {
            c->Mix(camera.data(), uint32_t(camera.size()), cf, other.data(), uint32_t(other.size()), &of, ts, 9000);
            ts += 9000;
        }
        channel.reset();
    }
    local_storage_close();
    std::string rm = std::string("rm -rf ") + dir;
    if (std::system(rm.c_str()) != 0) state.SkipWithError("temporary folder left");
}

void BM_LibyuvCopyBoth(benchmark::State& state) {
    const Bytes camera = Picture(W, 1), other = Picture(PADDED, 2);
    Bytes out(size_t(2 * W) * H * 3 / 2);
    uint8_t* y = out.data();
    uint8_t* u = y + size_t(2 * W) * H;
    uint8_t* v = u + size_t(W) * (H / 2);
    for (auto _ : state) {
        for (int side = 0; side < 2; side++) {
            const Bytes& p = side ? other : camera;
            const int s = side ? PADDED : W;
            const uint8_t* py = p.data();
            const uint8_t* pu = py + size_t(s) * H;
            const uint8_t* pv = pu + size_t(s / 2) * (H / 2);
            libyuv::I420Copy(py, s, pu, s / 2, pv, s / 2, y + side * W, 2 * W, u + side * W / 2, W, v + side * W / 2, W,
                             W, H);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_ChannelMix);
BENCHMARK(BM_LibyuvCopyBoth);

} // namespace

BENCHMARK_MAIN();
