// What the TURN client reads from a server: the three response readers under the transaction id the
// message names (with and without credentials), the stream framing of TCP, and a client that takes
// the message while it allocates. An accepted frame length never exceeds the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/core/debug.h"
#include "client/media/turn.h"

namespace {

class Quiet : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return "turn"; }
};

class Sink : public TurnUser {
public:
    void TurnSend(void*, const uint8_t*, size_t) override {}
    void TurnTimerStart(void*, unsigned) override {}
    void TurnTimerStop(void*) override {}
    void TurnAllocated(void*) override {}
    void TurnReleased(void*) override {}
    void turnFailed(void*, unsigned, const char*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // a heap block of exactly the input's size, so reads past its end are seen
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    const uint8_t* d = copy.get();

    size_t frame = Turn::frameLength(d, size);
    if (frame > size) std::abort();
    for (size_t at = 0; at < size;) {
        size_t next = Turn::frameLength(d + at, size - at);
        if (!next) break;
        at += next;
    }

    if (size >= STUN_HEADER_SIZE) {
        uint8_t tid[STUN_TRANSACTION_ID_SIZE];
        std::memcpy(tid, d + 4, sizeof(tid));
        for (const char* password : {"", "secret"}) {
            TurnResponse r;
            (void)Turn::readAllocateResponse(d, size, tid, "test", "test.realm", password, &r);
            (void)Turn::readRefreshResponse(d, size, tid, "test", "test.realm", password, &r);
            if (Turn::readChannelBindResponse(d, size, tid, "test", "test.realm", password, &r) &&
                r.channel != (d[18] << 8 | d[19]))
                std::abort();
        }
    }

    Quiet log;
    Sink sink;
    Turn turn(&log, &sink, nullptr);
    sink.username = "test";
    sink.password = "secret";
    turn.startAllocation(TURN_FLAGS_RTP);
    (void)turn.isTurnResponse(d, size);
    (void)turn.iceTurnRecv(nullptr, IPaddr(), 3478, 5000, IPaddr(), d, size);
    return 0;
}
