// What an audio channel makes of received RTP payloads of any coder, length and timestamp: each
// goes through RtpRecv into the jitter buffer, and frames are prepared (decoded or concealed) and
// encoded between them. Input: coder, flags, frame time, then records of an operation byte, a
// 16-bit length, a 32-bit timestamp and the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "client/audio/audio_channel.h"
#include "client/core/debug.h"

namespace {

class Sink : public UMediaIoChannel {
public:
    void MediaIoRtpSend(const uint8_t* payload, size_t length, uint32_t, uint32_t, int) override {
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + payload[i]);
    }
    void MediaIoRtpForward(const uint8_t*, size_t, uint32_t, int16_t, bool, int) override {}
    void MediaIoRtcpSend(const uint8_t*, size_t, int) override {}
    void MediaIoCloseComplete(IMediaIoChannel*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        Debug::GetInstance()->SetLogging(false); // losses and decode errors are traced
        return true;
    }();
    (void)quiet;
    if (size < 3) return 0;
    const uint32_t coder = data[0] % 32;
    const uint8_t flags = data[1];
    const uint32_t frameMs = data[2];
    uint32_t play = flags & 1 ? 8000 : 16000, record = flags & 2 ? 8000 : 16000;
    Sink sink;
    AudioIoChannel channel(nullptr, &sink, nullptr);
    if (!channel.SetCoder(coder, flags & 4, frameMs, 160, 960, play, record, false)) {
        // the device's rates always work
        if (!channel.SetCoder(coder, flags & 4, frameMs, 160, 960, 16000, 16000, false)) __builtin_trap();
        play = record = 16000;
    }
    channel.Start();
    const unsigned frame = 160 * record / 8000;
    int16_t samples[320] = {};
    size_t at = 3;
    while (at + 7 <= size) {
        const uint8_t op = data[at];
        size_t length = (data[at + 1] | data[at + 2] << 8) % 4096;
        uint32_t timestamp;
        std::memcpy(&timestamp, data + at + 3, 4);
        at += 7;
        length = std::min(length, size - at);
        // a heap block of exactly the payload's size, so reads past its end are seen
        std::unique_ptr<uint8_t[]> payload(new uint8_t[length ? length : 1]);
        if (length) std::memcpy(payload.get(), data + at, length);
        at += length;
        if (op & 1) channel.RtpRecv(payload.get(), length, timestamp, 0, false);
        for (unsigned i = 0; i < (op >> 1 & 7); i++) {
            channel.PrepareFrame();
            volatile int16_t sum = 0;
            const int16_t* out = channel.DecodeBuffer();
            for (unsigned k = 0; k < 160 * play / 8000; k++) sum = static_cast<int16_t>(sum + out[k]);
            const int16_t* again = channel.EncodeBuffer();
            for (unsigned k = 0; k < frame; k++) sum = static_cast<int16_t>(sum + again[k]);
        }
        if (op & 0x10) {
            for (unsigned k = 0; k < frame; k++) samples[k] = static_cast<int16_t>(timestamp * (k + 1));
            channel.Encode(samples);
        }
        if (op & 0x20) channel.SetCoder(coder, op & 0x40, frameMs + op, 160, 960, 16000, 16000, false);
    }
    return 0;
}
