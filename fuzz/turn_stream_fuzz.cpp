// What a TURN TCP path reads from its server or proxy: the first byte chooses whether a proxy's
// answer comes first and how the rest is cut into reads. Every frame handed on is one whole frame
// by its own length, and no more bytes come out than went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/media/turn.h"
#include "client/media/turn_tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool tunnel = data[0] & 1;
    size_t chunk = 1 + (data[0] >> 1) * 97u;
    data++;
    size--;
    TurnStream stream(tunnel);
    size_t out = 0;
    TurnStream::Frame frame = [&out](const uint8_t* f, size_t length) {
        if (Turn::frameLength(f, length) != length) std::abort();
        out += length;
        return true;
    };
    size_t in = 0;
    while (in < size) {
        size_t n = std::min({chunk, size - in, stream.SpaceLeft()});
        std::memcpy(stream.Space(), data + in, n);
        in += n;
        TurnStream::Result r = stream.Received(n, frame);
        if (r == TurnStream::Opened) r = stream.Received(0, frame);
        if (r == TurnStream::Closed) break;
    }
    if (out > in) std::abort();
    return 0;
}
