// The video payload formats, per frame of a 720p clip (300 frames at about 1 Mbit/s, made by ffmpeg
// at start): our endpoint's packetiser beside libavformat's RTP muxer writing to memory (packets of
// at most 1228 bytes), and our decoders' reassembly beside plain copies of the same payloads.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/media.h"
#include "client/video/video_decoder.h"
#include "client/video/video_endpoint.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoded input shared by both sides. A non-empty frames marks the clip as loaded; parameters
// is a copy that outlives the demuxer and describes the stream to the RTP muxer.
struct Clip {
    std::vector<Bytes> frames;
    AVCodecParameters* parameters = nullptr;
};

// 300 frames of ffmpeg's test pattern in the coder, read back frame by frame.
const Clip& Load(bool h264) {
    // One slot per coder: 0 is VP8, 1 is H.264. The array never moves, so returned references stay
    // valid. The emptiness check takes no lock, so calls must come from one thread.
    static Clip clips[2];
    Clip& clip = clips[h264];
    if (!clip.frames.empty()) return clip;
    const std::string path = std::string("/tmp/tabulo-video-rtp-bench.") + (h264 ? "h264" : "ivf");
    // With -bf 0 there are no B-frames, so frames are stored in display order and steadily rising
    // timestamps fit them.
    const std::string codec = h264 ? "-c:v libx264 -preset veryfast -g 150 -bf 0 -b:v 1M -pix_fmt yuv420p -f h264"
                                   : "-c:v libvpx -deadline realtime -cpu-used 8 -g 150 -b:v 1M -f ivf";
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1280x720:r=30 -frames:v 300 " + codec + " " + path;
    if (std::system(command.c_str()) != 0) std::abort();
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) std::abort();
    // Raw H.264 has no container header, so probing the stream is what fills in the codec
    // parameters copied below.
    avformat_find_stream_info(in, nullptr);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        // The bytes are copied because the unref that follows releases the packet's own data.
        clip.frames.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    clip.parameters = avcodec_parameters_alloc();
    // This has to come before the input is closed, which frees the stream and its parameters.
    avcodec_parameters_copy(clip.parameters, in->streams[0]->codecpar);
    avformat_close_input(&in);
    std::remove(path.c_str());
    return clip;
}

class Channel : public UMediaEndpoint {
public:
    void RtpRecvResult(const uint8_t*, size_t, uint32_t, int16_t, bool) override {}
    void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t, bool marker) override {
        bytes += length;
        // Storing costs an allocation per packet, so keep is off while packetising is timed and on
        // only when Packets() collects input for reassembly.
        if (keep) packets.push_back({Bytes(payload, payload + length), timestamp, marker});
    }
    void RtcpSend(const uint8_t*, size_t) override {}
    void SctpRecvResult(const uint8_t*, size_t) override {}
    void SctpMessageAcked(uint32_t) override {}
    void SctpSend(const uint8_t*, size_t, uint32_t) override {}
    uint16_t GetRtpSequence() const override { return 0; }
    void SendFullIntraRequest(bool) override {}
    void EventReceived(int, std::unique_ptr<MediaEventRecord>) override {}

    struct Packet {
        Bytes payload;
        uint32_t timestamp;
        bool marker;
    };
    size_t bytes = 0;
    bool keep = false;
    std::vector<Packet> packets;
};

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return ""; }
};

// frames and bytes are per iteration, and one iteration is a whole clip: 10 iterations of 300
// frames count as 3000 items. Bytes are the encoded clip's, without packet overhead, so both sides
// of a pair are rated on the same amount.
void PerFrame(benchmark::State& state, size_t frames, size_t bytes) {
    state.SetItemsProcessed(int64_t(state.iterations() * frames));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

size_t ClipBytes(const Clip& clip) {
    size_t n = 0;
    for (const Bytes& f : clip.frames) n += f.size();
    return n;
}

void BM_Packetise_Own(benchmark::State& state) {
    const bool h264 = state.range(0);
    const Clip& clip = Load(h264);
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    Channel channel;
    Log log;
    // Declared after the mux, channel and log it is given pointers to, so it is destroyed before
    // them.
    VideoEndpoint endpoint(mux.get(), h264 ? MEDIA_CODER_H264 : MEDIA_CODER_VP8, &channel, &log);
    uint32_t ts = 0;
    for (auto _ : state) {
        // 3000 is one frame at 30 frames per second on a 90 kHz clock. ts runs on across
        // iterations, so the endpoint sees one continuous stream; it wraps as an unsigned value.
        for (const Bytes& f : clip.frames) endpoint.Send(f.data(), f.size(), ts += 3000, 0, 1, false);
        benchmark::DoNotOptimize(channel.bytes);
    }
    PerFrame(state, clip.frames.size(), ClipBytes(clip));
}
BENCHMARK(BM_Packetise_Own)->Arg(0)->Arg(1);

// libavformat's write callback: opaque is the caller's byte counter, and returning size reports
// that everything was accepted.
int CountPacket(void* opaque, uint8_t*, int size) {
    *static_cast<size_t*>(opaque) += size_t(size);
    return size;
}

void BM_Packetise_Muxer(benchmark::State& state) {
    const bool h264 = state.range(0);
    const Clip& clip = Load(h264);
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "rtp", nullptr) < 0) std::abort();
    AVStream* stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(stream->codecpar, clip.parameters);
    stream->time_base = {1, 90000};
    size_t written = 0;
    auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
    out->pb = avio_alloc_context(buffer, 4096, 1, &written, nullptr, CountPacket, nullptr);
    // Set before the header is written, because the RTP muxer reads the limit at that point. It
    // includes the 12-byte RTP header, leaving 1216 bytes for payload.
    out->pb->max_packet_size = 1228;
    if (avformat_write_header(out, nullptr) < 0) std::abort();
    AVPacket* packet = av_packet_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        for (const Bytes& f : clip.frames) {
            // The packet only borrows the clip's memory, so nothing is copied here; the cast is
            // needed because the field is not const.
            packet->data = const_cast<uint8_t*>(f.data());
            packet->size = int(f.size());
            // The timestamps keep rising from one iteration to the next, as the muxer expects
            // increasing decoding times.
            packet->pts = packet->dts = pts += 3000;
            packet->stream_index = 0;
            av_write_frame(out, packet);
        }
        benchmark::DoNotOptimize(written);
    }
    PerFrame(state, clip.frames.size(), ClipBytes(clip));
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
    // Freed through the context, since libavformat may have replaced the buffer first allocated.
    // It goes before the context, which does not free it.
    av_freep(&out->pb->buffer);
    avio_context_free(&out->pb);
    avformat_free_context(out);
}
BENCHMARK(BM_Packetise_Muxer)->Arg(0)->Arg(1);

// Our packets of the clip, made once.
const std::vector<Channel::Packet>& Packets(bool h264) {
    // Filled on the first call for each coder. Callers fetch it before their timing loop, so
    // encoding and packetising stay out of the reassembly figures.
    static std::vector<Channel::Packet> made[2];
    if (made[h264].empty()) {
        std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
        Channel channel;
        channel.keep = true;
        Log log;
        VideoEndpoint endpoint(mux.get(), h264 ? MEDIA_CODER_H264 : MEDIA_CODER_VP8, &channel, &log);
        uint32_t ts = 0;
        for (const Bytes& f : Load(h264).frames) endpoint.Send(f.data(), f.size(), ts += 3000, 0, 1, false);
        made[h264] = std::move(channel.packets);
    }
    return made[h264];
}

class Sink : public IMediaTranscoder, public UMediaDecoder {
public:
    void Transcode(const uint8_t*, uint32_t length, uint32_t, uint32_t, int16_t, int, int, int, uint32_t) override {
        bytes += length;
    }
    void Close() override {}
    void DecodeResult(IMediaDecoder*, const uint8_t*, uint32_t, uint32_t, uint32_t, const VideoFormat*) override {}
    void MediaDecoderCloseResult(IMediaDecoder*) override {}
    size_t bytes = 0;
};

// The decoder's factory must return an owned object, while the sink lives on the benchmark's
// stack. This wrapper can be given away and passes each frame to the sink without owning it.
class Forward : public IMediaTranscoder {
public:
    explicit Forward(Sink* to) : to(to) {}
    void Transcode(const uint8_t* f, uint32_t n, uint32_t ts, uint32_t d, int16_t q, int w, int h, int s,
                   uint32_t flags) override {
        to->Transcode(f, n, ts, d, q, w, h, s, flags);
    }
    void Close() override {}

private:
    Sink* to;
};

void BM_Reassemble_Own(benchmark::State& state) {
    const bool h264 = state.range(0);
    const auto& packets = Packets(h264);
    Sink sink;
    Log log;
    auto decoder = IMediaDecoder::Create(&sink, &log, h264 ? VIDEO_CODER_H264 : VIDEO_CODER_VP8,
                                         [&](UMediaTranscoder*, int, int) { return std::make_unique<Forward>(&sink); });
    uint32_t base = 0;
    for (auto _ : state) {
        for (const auto& p : packets)
            decoder->Recv(p.payload.data(), p.payload.size(), base + p.timestamp, 0, p.marker);
        // Clip timestamps end at 300 * 3000 = 900000, well below this step of 16777216, so each
        // pass starts later than the last one ended. After 256 passes base wraps to 0.
        base += 0x01000000;
        benchmark::DoNotOptimize(sink.bytes);
    }
    PerFrame(state, Load(h264).frames.size(), ClipBytes(Load(h264)));
}
BENCHMARK(BM_Reassemble_Own)->Arg(0)->Arg(1);

void BM_Reassemble_Copies(benchmark::State& state) {
    const bool h264 = state.range(0);
    const auto& packets = Packets(h264);
    Bytes frame(614400);
    for (auto _ : state) {
        size_t at = 0;
        for (const auto& p : packets) {
            // Starting over at 0 keeps the copy inside the buffer, provided a single payload fits.
            // Overwriting is harmless because the contents are never read back.
            if (at + p.payload.size() > frame.size()) at = 0;
            std::memcpy(frame.data() + at, p.payload.data(), p.payload.size());
            // The marker closes a frame: payloads of 1000, 1000 and 500 bytes land at 0, 1000 and
            // 2000, and the next frame begins at 0 again.
            at = p.marker ? 0 : at + p.payload.size();
        }
        benchmark::DoNotOptimize(frame.data());
    }
    PerFrame(state, Load(h264).frames.size(), ClipBytes(Load(h264)));
}
BENCHMARK(BM_Reassemble_Copies)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
