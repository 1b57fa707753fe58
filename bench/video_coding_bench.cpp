// The shell's coders per frame, each beside the bare library with the same configuration: VP8
// through a transcoding session and through libvpx alone (a 640 × 480 camera; a 1280 × 720 screen
// with 5 % of its blocks changed each frame); the changed-block map beside memcmp of the same frames
// (MB/s of frame); H.264 encoding through the session (the platform coder on libx264) beside bare
// x264, and decoding through the session beside bare libavcodec. Both sides read the same frames
// where they lie (the session gets them by reference, as the bridge hands them on) and set their
// coders up within the first timed frame. Run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving to interleave ours and the peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "client/shell/active_camera.h"
#include "client/shell/transcoding_session.h"

namespace {

constexpr int FRAMES = 60;

// CPU time of the whole process (every thread's), in ms: a loaded machine's waits do not count.
double ProcessCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Reports the process's CPU time per frame over the loop it wraps.
class CpuPerFrame {
public:
    explicit CpuPerFrame(benchmark::State& state) : state(state), start(ProcessCpuMs()) {}
    ~CpuPerFrame() {
        state.counters["cpu_ms/frame"] = (ProcessCpuMs() - start) / double(std::max<int64_t>(1, state.iterations()));
    }

private:
    benchmark::State& state;
    double start;
};

// Frames of a moving picture; for a screen, 5 % of the blocks change from one frame to the next.
std::vector<std::vector<uint8_t>> Frames(int w, int h, bool screen) {
    std::vector<std::vector<uint8_t>> out;
    std::mt19937 rng(7);
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) f[size_t(y) * w + x] = uint8_t((x * 3 + y * 5) ^ (x * y >> 6));
    std::memset(f.data() + size_t(w) * h, 128, size_t(w) * h / 2);
    const int columns = w / 16, rows = h / 16;
    for (int i = 0; i < FRAMES; i++) {
        if (screen) {
            for (int k = 0; k < columns * rows / 20; k++) {
                const int bx = int(rng() % unsigned(columns)), by = int(rng() % unsigned(rows));
                for (int y = 0; y < 16; y++)
                    for (int x = 0; x < 16; x++) f[size_t(by * 16 + y) * w + bx * 16 + x] = uint8_t(rng());
            }
        } else {
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    f[size_t(y) * w + x] = uint8_t((x * 3 + y * 5 + i * 4) ^ ((x + i) * y >> 6));
        }
        out.push_back(f);
    }
    return out;
}

// The frames as the bridge hands them to a session: shared, by reference.
template <typename Bytes>
std::vector<SharedBytes> Shared(const std::vector<Bytes>& frames) {
    std::vector<SharedBytes> out;
    for (const Bytes& f : frames) out.push_back(SharedBytes::Copy(f.data(), uint32_t(f.size())));
    return out;
}

uint32_t Flags(bool screen, bool key) {
    return 500u << 16 | 56u << 10 | 4u << 4 | (screen ? 6u : 0u) | (key ? 1u : 0u);
}

// A session whose results are counted on the coders' side; each frame waits for its result.
class SessionRig {
public:
    SessionRig() {
        session = TranscodingSession::Create(
            0, queue, [](std::function<void()> fn) { fn(); },
            [this](const TranscodeResult& r) {
                std::lock_guard<std::mutex> lock(m);
                bytes += r.data.length;
                results++;
                cv.notify_all();
            },
            [](const std::string&) {});
        session->Start();
    }
    ~SessionRig() {
        session->Stop();
        queue.Sync();
    }
    void Send(const SharedBytes& frame, uint32_t ts, int w, int h, uint32_t flags, int from, int to) {
        session->Transcode(ts, 3000, 0, frame, frame.length, w, h, w, flags, from, to);
    }
    void Await(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return results >= n; });
    }
    VideoDispatchQueue queue;
    std::shared_ptr<TranscodingSession> session;
    std::mutex m;
    std::condition_variable cv;
    size_t results = 0, bytes = 0;
};

void Vp8Session(benchmark::State& state, int w, int h, bool screen) {
    const auto frames = Shared(Frames(w, h, screen));
    SessionRig rig;
    size_t i = 0;
    CpuPerFrame cpu(state);
    for (auto _ : state) {
        rig.Send(frames[i % FRAMES], uint32_t(i * 3000), w, h, Flags(screen, i == 0), 0, transcoding::VP8);
        rig.Await(i + 1);
        i++;
    }
    state.counters["kbit/frame"] = double(rig.bytes) * 8 / 1000 / double(i);
}

// libvpx alone, set up as the session sets up its encoder, within the first frame as the session does.
void Vp8Bare(benchmark::State& state, int w, int h, bool screen) {
    const auto frames = Frames(w, h, screen);
    vpx_codec_enc_cfg_t c;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &c, 0);
    c.g_w = unsigned(w);
    c.g_h = unsigned(h);
    c.g_timebase = {1, 30};
    c.rc_target_bitrate = 625;
    c.g_pass = VPX_RC_ONE_PASS;
    c.g_lag_in_frames = 0;
    c.rc_dropframe_thresh = 0;
    c.rc_resize_allowed = 0;
    c.kf_mode = VPX_KF_AUTO;
    c.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    if (screen) {
        c.rc_end_usage = VPX_CBR;
        c.rc_undershoot_pct = 100;
        c.rc_overshoot_pct = 15;
        c.rc_buf_sz = 1000;
        c.rc_buf_initial_sz = 500;
        c.rc_buf_optimal_sz = 600;
    } else {
        c.rc_end_usage = VPX_VBR;
        c.kf_min_dist = c.kf_max_dist = 300;
    }
    c.rc_min_quantizer = 4;
    c.rc_max_quantizer = 56;
    vpx_codec_ctx_t enc;
    auto setUp = [&] {
        vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &c, 0);
        vpx_codec_control(&enc, VP8E_SET_CPUUSED, screen ? 8 : 0);
        if (!screen) vpx_codec_control(&enc, VP8E_SET_SHARPNESS, 0);
        vpx_codec_control(&enc, VP8E_SET_NOISE_SENSITIVITY, screen || w > 640 ? 0 : 4);
        vpx_codec_control(&enc, VP8E_SET_STATIC_THRESHOLD, screen ? 100 : 1);
        vpx_codec_control(&enc, VP8E_SET_SCREEN_CONTENT_MODE, screen ? 1 : 0);
    };
    // The screen's active maps, known beforehand: what the session finds out per frame.
    const unsigned rows = unsigned(h + 15) / 16, columns = unsigned(w + 15) / 16;
    std::vector<std::vector<uint8_t>> maps(FRAMES, std::vector<uint8_t>(rows * columns, 1));
    for (int f = 1; screen && f < FRAMES; f++)
        transcoding::ChangedBlockMap(frames[size_t(f)].data(), frames[size_t(f - 1)].data(), w, h, w,
                                     maps[size_t(f)].data());
    size_t i = 0, bytes = 0;
    CpuPerFrame cpu(state);
    for (auto _ : state) {
        if (i == 0) setUp();
        if (screen) {
            vpx_active_map_t map{maps[i % FRAMES].data(), rows, columns};
            vpx_codec_control(&enc, VP8E_SET_ACTIVEMAP, &map);
        }
        vpx_image_t img;
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1,
                     const_cast<uint8_t*>(frames[i % FRAMES].data()));
        vpx_codec_encode(&enc, &img, vpx_codec_pts_t(i), 1, i == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&enc, &it))
            if (p->kind == VPX_CODEC_CX_FRAME_PKT) bytes += p->data.frame.sz;
        i++;
    }
    if (i > 0) vpx_codec_destroy(&enc);
    state.counters["kbit/frame"] = double(bytes) * 8 / 1000 / double(i);
}

void Vp8Camera_Session(benchmark::State& s) {
    Vp8Session(s, 640, 480, false);
}
void Vp8Camera_Libvpx(benchmark::State& s) {
    Vp8Bare(s, 640, 480, false);
}
void Vp8Screen_Session(benchmark::State& s) {
    Vp8Session(s, 1280, 720, true);
}
void Vp8Screen_Libvpx(benchmark::State& s) {
    Vp8Bare(s, 1280, 720, true);
}

void ChangedBlockMap_Ours(benchmark::State& state) {
    const auto frames = Frames(1280, 720, true);
    std::vector<uint8_t> map(80 * 45);
    size_t i = 1;
    CpuPerFrame cpu(state);
    for (auto _ : state) {
        transcoding::ChangedBlockMap(frames[i % FRAMES].data(), frames[(i - 1) % FRAMES].data(), 1280, 720, 1280,
                                     map.data());
        benchmark::DoNotOptimize(map.data());
        i++;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frames[0].size()));
}

// memcmp of every row of the same two frames (luma and both chroma planes).
void ChangedBlockMap_Memcmp(benchmark::State& state) {
    const auto frames = Frames(1280, 720, true);
    size_t i = 1;
    CpuPerFrame cpu(state);
    for (auto _ : state) {
        const uint8_t* a = frames[i % FRAMES].data();
        const uint8_t* b = frames[(i - 1) % FRAMES].data();
        int differing = 0;
        for (int y = 0; y < 720; y++) differing += std::memcmp(a + y * 1280, b + y * 1280, 1280) != 0;
        for (int y = 0; y < 720; y++)
            differing += std::memcmp(a + 1280 * 720 + y * 640, b + 1280 * 720 + y * 640, 640) != 0;
        benchmark::DoNotOptimize(differing);
        i++;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frames[0].size()));
}

void H264Encode_Session(benchmark::State& state) {
    const auto frames = Shared(Frames(640, 480, false));
    SessionRig rig;
    size_t i = 0;
    CpuPerFrame cpu(state);
    for (auto _ : state) {
        rig.Send(frames[i % FRAMES], uint32_t(i * 9000), 640, 480, i == 0 ? 1 : 0, 0, transcoding::H264);
        rig.Await(i + 1);
        i++;
    }
}

// x264 alone with the stand-in's settings, fed I420 as it lies; opened within the first frame, as
// the stand-in opens it.
void H264Encode_X264(benchmark::State& state) {
    const auto frames = Frames(640, 480, false);
    x264_param_t p;
    x264_param_default_preset(&p, "veryfast", "zerolatency");
    p.i_width = 640;
    p.i_height = 480;
    p.i_csp = X264_CSP_I420;
    p.i_threads = 1;
    p.b_sliced_threads = 0;
    p.i_fps_num = 10;
    p.i_fps_den = 1;
    p.b_vfr_input = 0;
    p.i_keyint_max = 100;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = 614;
    p.b_annexb = 0;
    p.b_repeat_headers = 0;
    p.i_log_level = X264_LOG_WARNING;
    x264_param_apply_profile(&p, "high");
    x264_t* enc = nullptr;
    size_t i = 0;
    CpuPerFrame cpu(state);
    for (auto _ : state) {
        if (i == 0) {
            enc = x264_encoder_open(&p);
            x264_nal_t* headers;
            int count;
            x264_encoder_headers(enc, &headers, &count);
        }
        x264_picture_t in, out;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        uint8_t* base = const_cast<uint8_t*>(frames[i % FRAMES].data());
        in.img.plane[0] = base;
        in.img.plane[1] = base + 640 * 480;
        in.img.plane[2] = base + 640 * 480 * 5 / 4;
        in.img.i_stride[0] = 640;
        in.img.i_stride[1] = in.img.i_stride[2] = 320;
        in.i_pts = int64_t(i);
        x264_nal_t* nals;
        int count;
        benchmark::DoNotOptimize(x264_encoder_encode(enc, &nals, &count, &in, &out));
        i++;
    }
    if (enc) x264_encoder_close(enc);
}

// An H.264 stream of the frames, as access units in Annex B, made by the session's encoder.
std::vector<std::string> H264Stream() {
    const auto frames = Frames(640, 480, false);
    std::vector<std::string> units;
    VideoDispatchQueue queue;
    std::mutex m;
    auto session = TranscodingSession::Create(
        0, queue, [](std::function<void()> fn) { fn(); },
        [&](const TranscodeResult& r) {
            std::lock_guard<std::mutex> lock(m);
            units.emplace_back(reinterpret_cast<const char*>(r.data.data), r.data.length);
        },
        [](const std::string&) {});
    session->Start();
    for (int i = 0; i < FRAMES; i++) {
        session->Transcode(uint32_t(i * 9000), 9000, 0,
                           SharedBytes::Copy(frames[size_t(i)].data(), uint32_t(frames[0].size())),
                           uint32_t(frames[0].size()), 640, 480, 640, i == 0 ? 1 : 0, 0, transcoding::H264);
        session->Drain();
    }
    session->Stop();
    queue.Sync();
    return units;
}

void H264Decode_Session(benchmark::State& state) {
    const auto units = Shared(H264Stream());
    SessionRig rig;
    size_t i = 0;
    CpuPerFrame cpu(state);
    for (auto _ : state) {
        // The stream again from its key frame after each pass.
        rig.Send(units[i % units.size()], uint32_t(i * 9000), 0, 0, 0, transcoding::H264, transcoding::RAW);
        rig.Await(i + 1);
        i++;
    }
}

// libavcodec alone, opened within the first frame, as the stand-in opens it at the first key frame.
void H264Decode_Libavcodec(benchmark::State& state) {
    const auto units = H264Stream();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t i = 0;
    CpuPerFrame cpu(state);
    for (auto _ : state) {
        if (i == 0) {
            c = avcodec_alloc_context3(codec);
            c->flags |= AV_CODEC_FLAG_LOW_DELAY;
            c->thread_count = 1;
            avcodec_open2(c, codec, nullptr);
        }
        const std::string& u = units[i % units.size()];
        av_new_packet(pkt, int(u.size()));
        std::memcpy(pkt->data, u.data(), u.size());
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(c, frame) == 0) av_frame_unref(frame);
        i++;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
}

} // namespace

BENCHMARK(Vp8Camera_Session)->Iterations(FRAMES * 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Vp8Camera_Libvpx)->Iterations(FRAMES * 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Vp8Screen_Session)->Iterations(FRAMES * 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Vp8Screen_Libvpx)->Iterations(FRAMES * 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ChangedBlockMap_Ours)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChangedBlockMap_Memcmp)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(H264Encode_Session)->Iterations(FRAMES * 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(H264Encode_X264)->Iterations(FRAMES * 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(H264Decode_Session)->Iterations(FRAMES * 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(H264Decode_Libavcodec)->Iterations(FRAMES * 2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
