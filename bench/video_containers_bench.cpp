// The stream containers, per frame of a 720p clip (300 frames at 30 fps, about 1 Mbit/s, made by
// ffmpeg at start): our MP4 container beside libavformat's mp4 muxer making a fragment per frame
// (empty_moov+frag_every_frame+default_base_moof), our WebM container beside libavformat's webm
// muxer (live=1), both muxers writing to memory. Each run starts a new stream.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/video/media_container.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One encoded test clip: each entry of frames is one demuxed packet, bytes is their sum, and
// parameters is the stream description the libavformat muxers copy into their own streams.
struct Clip {
    std::vector<Bytes> frames;
    AVCodecParameters* parameters = nullptr;
    size_t bytes = 0;
};

// Encodes and demuxes a clip on its first use and keeps it in a static slot, 0 for VP8 and 1 for
// H.264. Later calls see a non-empty frame list and return the same clip, so call this before the
// timed loop to keep ffmpeg's run out of the measurement.
const Clip& Load(bool h264) {
    static Clip clips[2];
    Clip& clip = clips[h264];
    if (!clip.frames.empty()) return clip;
    const std::string path = std::string("/tmp/tabulo-video-containers-bench.") + (h264 ? "h264" : "ivf");
    // Without B-frames (-bf 0) decoding order equals display order, which lets Muxer give each
    // packet the same pts and dts.
    const std::string codec = h264 ? "-c:v libx264 -preset veryfast -g 150 -bf 0 -b:v 1M -pix_fmt yuv420p -f h264"
                                   : "-c:v libvpx -deadline realtime -cpu-used 8 -g 150 -b:v 1M -f ivf";
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1280x720:r=30 -frames:v 300 " + codec + " " + path;
    if (std::system(command.c_str()) != 0) std::abort();
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) std::abort();
    // A raw H.264 file has no container header, so the picture size and codec headers are found by
    // probing the stream.
    avformat_find_stream_info(in, nullptr);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        clip.frames.emplace_back(packet->data, packet->data + packet->size);
        clip.bytes += size_t(packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    clip.parameters = avcodec_parameters_alloc();
    // A deep copy, since closing the input frees its streams.
    avcodec_parameters_copy(clip.parameters, in->streams[0]->codecpar);
    avformat_close_input(&in);
    std::remove(path.c_str());
    return clip;
}

void PerFrame(benchmark::State& state, const Clip& clip) {
    // One iteration is a pass over the whole clip, so the item rate is frames per second: 10
    // iterations of 300 frames count as 3000 items.
    state.SetItemsProcessed(int64_t(state.iterations() * clip.frames.size()));
    state.SetBytesProcessed(int64_t(state.iterations() * clip.bytes));
}

class Sink : public UMediaContainer {
public:
    void ContainerSample(const void*, size_t length) override { bytes += length; }
    size_t bytes = 0;
};

class QuietLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return ""; }
};

// Timestamps of 10 microseconds at 30 fps.
constexpr uint32_t STEP = 3333;

void Own(benchmark::State& state, const char* type, bool h264) {
    const Clip& clip = Load(h264);
    Sink sink;
    QuietLog log;
    auto container = IMediaContainer::Create(type, &sink, &log);
    for (auto _ : state) {
        // The container object is reused; this call starts the new stream of each pass.
        container->Initialize();
        uint32_t ts = 0;
        // The step is added before the call, so the stamps run from 3333 to 999900 over 300
        // frames, just under 10 s.
        for (const Bytes& f : clip.frames) container->PutSample(f.data(), f.size(), ts += STEP);
        benchmark::DoNotOptimize(sink.bytes);
    }
    PerFrame(state, clip);
}

// Write callback for avio: adds to the counter behind opaque and returns the full size, which
// tells libavformat that everything was taken.
int Count(void* opaque, uint8_t*, int size) {
    *static_cast<size_t*>(opaque) += size_t(size);
    return size;
}

// Runs the clip through a libavformat muxer that is built and torn down within each timed pass;
// option and value are the one muxer setting.
void Muxer(benchmark::State& state, const char* format, const char* option, const char* value, bool h264) {
    const Clip& clip = Load(h264);
    AVPacket* packet = av_packet_alloc();
    size_t written = 0;
    for (auto _ : state) {
        AVFormatContext* out = nullptr;
        if (avformat_alloc_output_context2(&out, nullptr, format, nullptr) < 0) std::abort();
        AVStream* stream = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(stream->codecpar, clip.parameters);
        stream->time_base = {1, 100000};
        auto* buffer = static_cast<uint8_t*>(av_malloc(65536));
        // With neither a read nor a seek callback the output is a forward-only stream, so the
        // muxer cannot go back to patch earlier bytes.
        out->pb = avio_alloc_context(buffer, 65536, 1, &written, nullptr, Count, nullptr);
        AVDictionary* options = nullptr;
        av_dict_set(&options, option, value, 0);
        if (avformat_write_header(out, &options) < 0) std::abort();
        av_dict_free(&options);
        int64_t ts = 0;
        for (const Bytes& f : clip.frames) {
            packet->data = const_cast<uint8_t*>(f.data());
            packet->size = int(f.size());
            // avformat_write_header may replace the requested time base, hence the rescaling: with
            // a base of 1/1000, 3333 becomes 33 and 6666 becomes 67.
            packet->pts = packet->dts = av_rescale_q(ts += STEP, {1, 100000}, stream->time_base);
            packet->duration = av_rescale_q(STEP, {1, 100000}, stream->time_base);
            packet->stream_index = 0;
            // In VP8 the lowest bit of a frame's first byte is 0 for a key frame.
            packet->flags = (h264 ? &f == &clip.frames.front() : !(f[0] & 1)) ? AV_PKT_FLAG_KEY : 0;
            av_write_frame(out, packet);
        }
        av_write_trailer(out);
        benchmark::DoNotOptimize(written);
        // Freed through the context because avio may have replaced the buffer passed in;
        // avio_context_free does not free it.
        av_freep(&out->pb->buffer);
        avio_context_free(&out->pb);
        avformat_free_context(out);
    }
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
    PerFrame(state, clip);
}

void BM_Mp4_Own(benchmark::State& state) {
    Own(state, "MP4Container", true);
}
BENCHMARK(BM_Mp4_Own);

void BM_Mp4_Libavformat(benchmark::State& state) {
    Muxer(state, "mp4", "movflags", "empty_moov+frag_every_frame+default_base_moof", true);
}
BENCHMARK(BM_Mp4_Libavformat);

void BM_Webm_Own(benchmark::State& state) {
    Own(state, "WebMVP8Container", false);
}
BENCHMARK(BM_Webm_Own);

void BM_Webm_Libavformat(benchmark::State& state) {
    Muxer(state, "webm", "live", "1", false);
}
BENCHMARK(BM_Webm_Libavformat);

} // namespace

BENCHMARK_MAIN();
