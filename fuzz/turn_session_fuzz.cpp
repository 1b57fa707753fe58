// A TURN client's whole life driven by a server: the input is a script of steps (server messages,
// timer expiries, peers bound and sent to, releases, TCP events, clock steps). A server message may
// take the transaction id of the client's last request, the right length and a valid integrity
// attribute, so the allocation, refresh and channel-bind states are reached, not only the readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/core/debug.h"
#include "client/media/turn.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/quiet_trace.h"

namespace {

// Remembers the transaction id of the last request the client sent.
class Server : public TurnUser {
public:
    void TurnSend(void*, const uint8_t* m, size_t length) override {
        if (length < STUN_HEADER_SIZE || (m[0] & 0xC0) != 0) return; // ChannelData
        const uint16_t type = static_cast<uint16_t>(m[0] << 8 | m[1]);
        if (type != TURN_ALLOCATE_REQUEST && type != TURN_REFRESH_REQUEST && type != TURN_CHANNEL_BIND_REQUEST) return;
        std::memcpy(lastId, m + 4, sizeof(lastId));
        haveId = true;
    }
    void TurnTimerStart(void*, unsigned) override {}
    void TurnTimerStop(void*) override {}
    void TurnAllocated(void*) override {}
    void TurnReleased(void*) override {}
    void turnFailed(void*, unsigned, const char*) override {}

    uint8_t lastId[STUN_TRANSACTION_ID_SIZE] = {};
    bool haveId = false;
};

IPaddr peer(uint8_t k) {
    return IPaddr::from_ipv4(10, 0, 0, static_cast<uint8_t>(k % 8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietTrace quiet;
    TracingLog log("turn");
    Server server;
    Turn turn(&log, &server, nullptr);
    server.username = "test";
    server.password = "secret";
    uint32_t clock = 1000;
    turn.setClock([&clock] { return clock; });
    turn.startAllocation(TURN_FLAGS_RTP);

    const IPaddr local = IPaddr::from_ipv4(10, 0, 0, 100);
    FuzzScript s(data, size);
    for (int steps = 0; !s.done() && steps < 64; steps++) {
        const uint8_t op = s.byte();
        switch (op % 10) {
        case 0: {
            size_t length = static_cast<size_t>(s.byte()) << 8;
            length |= s.byte();
            std::vector<uint8_t> m = s.take(length);
            const unsigned mend = op / 10;
            if (m.size() >= STUN_HEADER_SIZE && (mend & 1) && server.haveId)
                std::memcpy(m.data() + 4, server.lastId, STUN_TRANSACTION_ID_SIZE);
            if (m.size() >= STUN_HEADER_SIZE && (mend & 4))
                Turn::appendCredentials(m, TurnCredentials{"test", "fuzz.realm", "nonce", "secret"});
            if (m.size() >= STUN_HEADER_SIZE && (mend & 2)) {
                const size_t body = std::min<size_t>(m.size() - STUN_HEADER_SIZE, 0xFFFF);
                m[2] = static_cast<uint8_t>(body >> 8);
                m[3] = static_cast<uint8_t>(body);
            }
            std::vector<uint8_t> exact(m.begin(), m.end());
            (void)turn.iceTurnRecv(nullptr, local, 3478, 5000, local, exact.data(), exact.size());
            break;
        }
        case 1:
            turn.TimerOnTimeout();
            break;
        case 2: {
            const uint8_t k = s.byte();
            (void)turn.bind(peer(k), static_cast<uint16_t>(5000 + k % 8));
            break;
        }
        case 3: {
            const uint8_t k = s.byte();
            std::vector<uint8_t> payload = s.take(s.byte() % 32);
            turn.stunSend(payload.data(), payload.size(), peer(k), static_cast<uint16_t>(5000 + k % 8));
            break;
        }
        case 4:
            turn.releaseAllocation();
            break;
        case 5:
            turn.resetPeers();
            break;
        case 6:
            turn.turnTcpConnecting();
            break;
        case 7:
            turn.turnTcpShutdown();
            break;
        case 8:
            turn.startAllocation(s.byte() & 1 ? TURN_FLAGS_RTCP : TURN_FLAGS_RTP);
            break;
        default: {
            // seconds, or past a channel's hold
            const uint8_t step = s.byte();
            clock += step & 0x80 ? TURN_CHANNEL_HOLD_MS : 1000u * step;
            break;
        }
        }
    }
    return 0;
}
