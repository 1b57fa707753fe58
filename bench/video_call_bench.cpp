// The mix of a conference channel per frame: a 640x480 camera frame beside another party's decoded
// 640x480 picture (rows padded to 704 bytes) into the 1280x480 picture the channel encodes, beside
// libyuv's I420Copy of both pictures into one buffer. The encoder's coder drops the frames, so only
// the composition is timed.
// A call's camera stream: 640x480 frames of 10 frames a second through the local session's VP8
// encoder (the shell's coder in process), the call's channel, the video endpoint and a media session
// sending RTP over UDP on a test link in a namespace of its own to a second session of ours (whose
// receiving counts on our side), beside ffmpeg encoding the same frames with libvpx (realtime,
// cpu-used 0, 350 kbit/s) into RTP: CPU ms per second of the stream (every thread of the process;
// ffmpeg's as its child, start-up included).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libyuv.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/localstorage.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "client/video/video_endpoint.h"
#include "client/video/video_io.h"
#include "client/video/video_io_channel.h"
#include "tests/support/fake_platform.h"
#include "tests/support/netns.h"
#include "tests/support/shell_coders.h"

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

constexpr int STREAM_FRAMES = 150; // 15 s of the camera
constexpr const char* LINK_ADDRESS = "198.51.100.1";

// A moving picture: a diagonal pattern shifted by the frame number, I420 640x480.
std::vector<Bytes> CameraFrames() {
    std::vector<Bytes> out;
    for (int i = 0; i < STREAM_FRAMES; i++) {
        Bytes f(size_t(W) * H * 3 / 2);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) f[size_t(y) * W + x] = uint8_t((x + 2 * y + 4 * i) ^ ((x * y) >> 7));
        for (size_t k = size_t(W) * H; k < f.size(); k++) f[k] = uint8_t(128 + ((k + size_t(i)) % 32));
        out.push_back(std::move(f));
    }
    return out;
}

double ProcessCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The far end of the call: a media session of ours that takes the RTP (its CPU counts on our side).
class FarEnd : public UMedia {
public:
    explicit FarEnd(std::function<void()> ready) : ready(std::move(ready)) {}
    void MediaInitializeComplete(IMedia*, const MediaConfig& local) override {
        config = local;
        ready();
    }
    void MediaConnectResult(IMedia*, const char* e) override {
        connected = !e;
        error = e ? e : "";
        ready();
    }
    void MediaCloseComplete(IMedia*) override {
        closed = true;
        ready();
    }
    void MediaEventReceived(IMedia*, int, std::unique_ptr<MediaEventRecord>) override {}
    uint32_t AvailableVideoCoder(int) override { return MEDIA_CODER_VP8; }
    int AvailableVideoCoders() override { return 1; }
    std::optional<MediaConfig> config;
    bool connected = false, closed = false;
    std::string error;

private:
    std::function<void()> ready;
};

// The call: both sessions' descriptions, the connects (checks on the link), then frame after frame
// (the next once the previous one left as RTP), and the closes. Loop thread only.
class StreamCall : public UMediaIoChannel {
public:
    StreamCall(IIoMux* mux, const std::vector<Bytes>& frames) : mux(mux), frames(frames) {}

    void Start(IInstanceLog* log) {
        coders = std::make_unique<ShellCoders>(mux);
        io = std::make_unique<VideoIo>(mux, &platform, log, false);
        io->SetTranscoderMaker(coders->Maker());
        io->QueryDevices(nullptr);
        webcam_event_added("cam", true, 0, "(nil)", "Camera");
        webcam_event_query_result("(nil)");
        near.reset(provider.CreateMedia(mux, &nearUser, log, MEDIA_TYPE_VIDEO));
        far.reset(provider.CreateMedia(mux, &farUser, log, MEDIA_TYPE_VIDEO));
        MediaInitParameters p;
        p.portMin = 1024;
        p.portMax = 65535;
        p.assignments = &table;
        p.mediaType = MEDIA_TYPE_VIDEO;
        p.excludeInterfaces = "lo";
        near->Initialize(p);
        far->Initialize(p);
    }
    void MediaIoRtpSend(const uint8_t* p, size_t n, uint32_t ts, uint32_t value, int) override {
        near->RtpSend(p, n, ts, value, false);
        bytes += n;
        if (++sent == int(frames.size())) {
            cpuMs = ProcessCpuMs() - startCpu;
            channel->Close();
        } else {
            Next();
        }
    }
    void MediaIoCloseComplete(IMediaIoChannel*) override {
        io->StopLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8);
        near->Close();
        far->Close();
    }
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}

    // After the loop: the parts go in order, the coders' queue last (off the loop).
    void End() {
        channel.reset();
        near.reset();
        far.reset();
        io.reset();
        coders.reset();
    }

    double cpuMs = -1;
    int sent = 0;
    size_t bytes = 0;
    std::string error;

private:
    void Step() {
        if (nearUser.closed && farUser.closed) return mux->Shutdown();
        if (!nearUser.error.empty() || !farUser.error.empty()) {
            error = nearUser.error + farUser.error;
            near->Close();
            far->Close();
            return;
        }
        if (nearUser.config && farUser.config && !connecting) {
            connecting = true;
            auto onLink = [](IMedia* media, const MediaConfig& c) {
                auto remote = std::make_unique<MediaConfig>(c);
                IceCandidate k;
                k.address = LINK_ADDRESS;
                k.rtpPort = static_cast<Media*>(media)->Port();
                remote->ice->candidates = {k};
                return remote;
            };
            near->Connect(onLink(far.get(), *farUser.config), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            far->Connect(onLink(near.get(), *nearUser.config), true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
            return;
        }
        if (nearUser.connected && farUser.connected && !channel) {
            channel = io->CreateChannel(this);
            channel->Initialize(nullptr, "call", MEDIA_CODER_VP8, VIDEO_CHANNEL_REMOTE_RTP, 0);
            channel->Start();
            io->StartLocalVideoEncoder(nullptr, "local", MEDIA_CODER_VP8, 0);
            DeviceRequester app{"phone"};
            io->StartVideoDeviceId(nullptr, &app, "cam", W, H, 0);
            startCpu = ProcessCpuMs();
            Next();
        }
    }
    void Next() {
        const Bytes& f = frames[size_t(sent)];
        webcam_event_sample("cam", 9000 * sent, uint32_t(f.size()), f.data(), W, H, W, int(VIDEO_PIXEL_I420));
    }

    IIoMux* mux;
    const std::vector<Bytes>& frames;
    const std::vector<CodecAssignments> table = {{MEDIA_CODER_VP8, 96}};
    RecordingPlatform platform;
    VideoEndpointFactory endpoints;
    MediaProvider provider{&endpoints};
    FarEnd nearUser{[this] { Step(); }}, farUser{[this] { Step(); }};
    std::unique_ptr<ShellCoders> coders;
    std::unique_ptr<VideoIo> io;
    std::unique_ptr<IMedia> near, far;
    std::unique_ptr<IVideoIoChannel> channel;
    bool connecting = false;
    double startCpu = 0;
};

// A network namespace with the link address, or a reason to skip.
bool OnLink(NetNs& ns, benchmark::State& state) {
    if (!ns.Ok() || !ns.AddRoutedLink("m0", std::string(LINK_ADDRESS) + "/24")) {
        state.SkipWithError(("needs root for a namespace of its own: " + ns.Why()).c_str());
        return false;
    }
    return true;
}

void BM_CameraStreamOurs(benchmark::State& state) {
    NetNs ns;
    if (!OnLink(ns, state)) return;
    const std::vector<Bytes> frames = CameraFrames();
    char dir[] = "/tmp/tabulo-video-call-bench.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    setenv("TABULO_DATA_DIR", dir, 1);
    Quiet log;
    double cpu = 0, kbit = 0;
    for (auto _ : state) {
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        local_storage_open(mux.get());
        StreamCall call(mux.get(), frames);
        call.Start(&log);
        mux->Run();
        if (!call.error.empty()) std::fprintf(stderr, "call: %s\n", call.error.c_str());
        call.End();
        local_storage_close();
        if (!call.error.empty() || call.cpuMs < 0) {
            state.SkipWithError(("the call did not carry every frame: " + call.error).c_str());
            break;
        }
        cpu += call.cpuMs;
        kbit += double(call.bytes) * 8 / (STREAM_FRAMES / 10.0) / 1000;
    }
    const double runs = double(std::max<int64_t>(1, state.iterations()));
    state.counters["cpu_ms/s"] = cpu / runs / (STREAM_FRAMES / 10.0);
    state.counters["kbit/s"] = kbit / runs;
    std::string rm = std::string("rm -rf ") + dir;
    if (std::system(rm.c_str()) != 0) state.SkipWithError("temporary folder left");
}

// A UDP socket on the link that takes ffmpeg's RTP and never reads it.
class Sink {
public:
    Sink() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, LINK_ADDRESS, &a.sin_addr);
        socklen_t n = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~Sink() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    uint16_t port = 0;
};

void BM_CameraStreamFfmpeg(benchmark::State& state) {
    NetNs ns;
    if (!OnLink(ns, state)) return;
    const std::vector<Bytes> frames = CameraFrames();
    double cpu = 0;
    for (auto _ : state) {
        Sink sink;
        // threads 0: ffmpeg's own choice (libvpx's threads wait for each other spinning); 1: one
        // encoding thread, as the shell's coder runs
        const std::string threads = state.range(0) ? " -threads " + std::to_string(state.range(0)) : "";
        const std::string command = "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s 640x480 -r 10 "
                                    "-i pipe:0 -c:v libvpx -deadline realtime -cpu-used 0 -b:v 350k" +
                                    threads + " -f rtp rtp://" + std::string(LINK_ADDRESS) + ":" +
                                    std::to_string(sink.port);
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null").c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        std::signal(SIGPIPE, SIG_IGN);
        bool written = true;
        for (const Bytes& f : frames) {
            size_t at = 0;
            while (at < f.size()) {
                const ssize_t n = ::write(in[1], f.data() + at, f.size() - at);
                if (n <= 0) break;
                at += size_t(n);
            }
            written = written && at == f.size();
        }
        ::close(in[1]);
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    const double runs = double(std::max<int64_t>(1, state.iterations()));
    state.counters["cpu_ms/s"] = cpu / runs / (STREAM_FRAMES / 10.0);
}

BENCHMARK(BM_ChannelMix);
BENCHMARK(BM_LibyuvCopyBoth);
BENCHMARK(BM_CameraStreamOurs)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraStreamFfmpeg)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
