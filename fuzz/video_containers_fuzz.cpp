// Frames of a viewer session through the web player's stream containers: the MP4 container's
// Annex B scan, SPS and slice-header reading, the WebM container's VP8 and VP9 key-frame headers.
// Input: one byte choosing the container (0 MP4, 1 WebM VP8, 2 WebM VP9; bit 7 starts a new stream
// half-way), then frames, each a 2-byte big-endian length, a byte of timestamp step (in ms) and the
// frame's bytes.

#include <cstdint>
#include <cstring>
#include <memory>

#include "client/core/debug.h"
#include "client/video/media_container.h"

namespace {

class Sink : public UMediaContainer {
public:
    void ContainerSample(const void* data, size_t length) override {
        // every piece is read whole, as the websocket would
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < length; i++) sum += p[i];
    }
    unsigned sum = 0;
};

class Log : public IInstanceLog {
public:
    Log() { logFlags = LOG_VIDEO; }
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const types[] = {"MP4Container", "WebMVP8Container", "WebMVP9Container"};
    Sink sink;
    Log log;
    std::unique_ptr<IMediaContainer> container = IMediaContainer::Create(types[(data[0] & 0x7F) % 3], &sink, &log);
    bool restart = data[0] & 0x80;
    size_t at = 1;
    uint32_t timestamp = 0;
    while (at + 3 <= size) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        timestamp += uint32_t(data[at + 2]) * 100;
        at += 3;
        n = n < size - at ? n : size - at;
        // a block of exactly the frame's size, so a read past it is seen
        std::unique_ptr<uint8_t[]> frame(new uint8_t[n ? n : 1]);
        if (n) std::memcpy(frame.get(), data + at, n);
        container->PutSample(frame.get(), n, timestamp);
        at += n;
        if (restart && at * 2 >= size) {
            container->Initialize();
            restart = false;
        }
    }
    return 0;
}
