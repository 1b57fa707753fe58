// What the data channel's association does with packets from the peer. The first byte chooses
// whether the association is first brought up by a proper handshake, and whether each packet gets
// the right verification tag and checksum (so that the chunks are reached); then come packets, each
// after a two-byte length, with a message sent and both timers run between them. Whatever the bytes,
// nothing is read or written outside the packets and every walk ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "client/core/debug.h"
#include "client/media/sctp_rtc.h"

namespace {

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return "sctp"; }
};

class Owner : public SctpRtc, public USctpRtc {
public:
    explicit Owner(IInstanceLog* log, unsigned rxDrop) : SctpRtc(this, log, rxDrop, rxDrop) {}
    void SctpConnectResult(bool) override {}
    void sctpSendPacket(const uint8_t* packet, size_t length) override { last.assign(packet, packet + length); }
    void sctpRecvMessage(const uint8_t* data, size_t length) override {
        // touch every byte: a message must lie within memory the association owns
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + data[i]);
    }
    void sctpMessageAcked(uint32_t) override {}
    void sctpDataTimerStart(unsigned) override {}
    void sctpDataTimerStop() override {}
    void sctpHandshakeTimerStart(unsigned) override {}
    void sctpHandshakeTimerStop() override {}

    void Feed(std::vector<uint8_t> p, bool fix) {
        if (fix && p.size() >= 12) {
            uint32_t tag = OwnTag();
            for (int i = 0; i < 4; i++) p[4 + i] = static_cast<uint8_t>(tag >> (24 - 8 * i));
            std::memset(&p[8], 0, 4);
            uint32_t crc = sctp_crc32c(p.data(), p.size());
            for (int i = 0; i < 4; i++) p[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
        // an exact heap block, so reads past the packet are seen
        std::unique_ptr<uint8_t[]> block(new uint8_t[p.size() ? p.size() : 1]);
        if (!p.empty()) std::memcpy(block.get(), p.data(), p.size());
        SctpRecv(block.get(), p.size());
    }

    std::vector<uint8_t> last;
};

void put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A proper INIT and COOKIE ECHO from a peer that supports FORWARD TSN.
void handshake(Owner& o) {
    std::vector<uint8_t> init = {5000 >> 8, 5000 & 0xFF, 5000 >> 8, 5000 & 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    init.insert(init.end(), {SCTP_CHUNK_INIT, 0, 0, 28});
    put(init, 0x01020304, 4);
    put(init, 100000, 4);
    put(init, 10, 2);
    put(init, 10, 2);
    put(init, 1000, 4);
    init.insert(init.end(), {0x80, 0x08, 0, 5, SCTP_CHUNK_FORWARD_TSN, 0, 0, 0});
    std::vector<uint8_t> zero = init;
    uint32_t crc = sctp_crc32c(zero.data(), zero.size());
    for (int i = 0; i < 4; i++) init[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
    o.Feed(init, false);
    if (o.last.size() < 36 + 228) return;
    std::vector<uint8_t> echo = {5000 >> 8, 5000 & 0xFF, 5000 >> 8, 5000 & 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    echo.insert(echo.end(), {SCTP_CHUNK_COOKIE_ECHO, 0, 0, 4 + 228});
    echo.insert(echo.end(), o.last.begin() + 36, o.last.begin() + 36 + 228);
    o.Feed(echo, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    data++;
    size--;
    Log log;
    Owner o(&log, (mode & 4) ? 20 : 0);
    o.DoSctpHandshake(!(mode & 8), 5000, 5000);
    if (mode & 1) handshake(o);
    bool fix = mode & 2;
    uint8_t message[3000];
    std::memset(message, 0x5a, sizeof(message));
    while (size >= 2) {
        size_t length = size_t(data[0]) << 8 | data[1];
        data += 2;
        size -= 2;
        if (length > size) length = size;
        o.Feed(std::vector<uint8_t>(data, data + length), fix);
        data += length;
        size -= length;
        o.SctpSendMessage(message, 1 + length % sizeof(message), static_cast<uint32_t>(length));
        o.TimerOnTimeout(SCTP_TIMER_DATA);
        if (length % 7 == 0) o.TimerOnTimeout(SCTP_TIMER_HANDSHAKE);
    }
    return 0;
}
