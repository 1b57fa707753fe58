// Received video payloads of a peer through the RTP endpoint's watch and into a decoder's frame
// reassembly, each payload in a heap block of its own size.
// Input: one byte choosing the coder (H.264, VP8, VP9, AV1), then payloads, each a 2-byte
// big-endian length, a byte of flags (bit 0 marker, bit 1 new timestamp, bits 2-4 a signed gap)
// and the payload.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/media.h"
#include "client/video/video_decoder.h"
#include "client/video/video_endpoint.h"

namespace {

class Sink : public IMediaTranscoder, public UMediaDecoder, public UMediaEndpoint, public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
    // Every frame's bytes are read, so a frame reaching past what was written shows.
    void Transcode(const uint8_t* frame, uint32_t length, uint32_t, uint32_t, int16_t, int, int, int,
                   uint32_t) override {
        std::vector<uint8_t> copy(frame, frame + length);
        sum += copy.empty() ? 0 : copy.back();
    }
    void Close() override {}
    void DecodeResult(IMediaDecoder*, const uint8_t*, uint32_t, uint32_t, uint32_t, const VideoFormat*) override {}
    void MediaDecoderCloseResult(IMediaDecoder*) override {}
    void RtpRecvResult(const uint8_t* p, size_t n, uint32_t ts, int16_t gap, bool marker) override {
        decoder->Recv(p, n, ts, gap, marker);
    }
    void RtpSend(const uint8_t*, size_t, uint32_t, int16_t, bool) override {}
    void RtcpSend(const uint8_t*, size_t) override {}
    void SctpRecvResult(const uint8_t*, size_t) override {}
    void SctpMessageAcked(uint32_t) override {}
    void SctpSend(const uint8_t*, size_t, uint32_t) override {}
    uint16_t GetRtpSequence() const override { return 0; }
    void SendFullIntraRequest(bool) override {}
    void EventReceived(int, std::unique_ptr<MediaEventRecord>) override {}

    IMediaDecoder* decoder = nullptr;
    unsigned sum = 0;
};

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t coders[] = {MEDIA_CODER_H264, MEDIA_CODER_VP8, MEDIA_CODER_VP9, MEDIA_CODER_AV1};
    const uint32_t coder = coders[data[0] & 3];
    static std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    Sink sink;
    auto decoder = IMediaDecoder::Create(&sink, &sink, int(coder),
                                         [&](UMediaTranscoder*, int, int) { return std::make_unique<Forward>(&sink); });
    sink.decoder = decoder.get();
    VideoEndpoint endpoint(mux.get(), coder, &sink, &sink);
    size_t at = 1;
    uint32_t timestamp = 3000;
    while (at + 3 <= size) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        const uint8_t flags = data[at + 2];
        at += 3;
        n = n < size - at ? n : size - at;
        std::unique_ptr<uint8_t[]> payload(new uint8_t[n ? n : 1]);
        if (n) std::memcpy(payload.get(), data + at, n);
        if (flags & 2) timestamp += 3000;
        const int16_t gap = int16_t(int8_t(uint8_t(flags << 3)) >> 5);
        endpoint.Recv(n ? payload.get() : nullptr, n, timestamp, gap, flags & 1);
        at += n;
    }
    // A new frame decodes the last one.
    const uint8_t next[4] = {0x90, 0x80, 0x01, 0x10};
    decoder->Recv(next, sizeof next, timestamp + 3000, 0, true);
    return 0;
}
