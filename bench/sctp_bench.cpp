// The data channel's association: 64 KiB messages from ours to usrsctp beside usrsctp to usrsctp,
// both over the same in-process link (usrsctp's callback mode, packets handed over from a queue);
// and CRC32c throughput, ours (four bytes per step) beside one byte per step.
#include <benchmark/benchmark.h>
// the system's MSG_EOR, which the library uses, before the header's fallback
#include <sys/socket.h>
#include <usrsctp.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/core/debug.h"
#include "client/media/sctp_rtc.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t MESSAGE = 65536;

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return "sctp"; }
};

// Packets between two ends: each end a usrsctp socket, or ours.
struct Wire {
    std::deque<std::pair<int, Bytes>> queue; // towards end 0 or 1
};

struct UsrsctpEnd {
    Wire* wire;
    int index;
    struct socket* sock = nullptr;
    size_t received = 0; // bytes of the current message
    size_t messages = 0;
};

int output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
    auto* end = static_cast<UsrsctpEnd*>(addr);
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    end->wire->queue.push_back({1 - end->index, Bytes(b, b + length)});
    return 0;
}

int on_receive(struct socket*, union sctp_sockstore, void* data, size_t length, struct sctp_rcvinfo, int flags,
               void* ulp) {
    auto* end = static_cast<UsrsctpEnd*>(ulp);
    if (data) {
        if (!(flags & MSG_NOTIFICATION)) {
            end->received += length;
            if (flags & MSG_EOR) {
                end->messages++;
                end->received = 0;
            }
        }
        free(data);
    }
    return 1;
}

void usrsctp_once() {
    static bool done = [] {
        usrsctp_init_nothreads(0, output, nullptr);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_asconf_enable(0);
        usrsctp_sysctl_set_sctp_auth_enable(0);
        return true;
    }();
    (void)done;
}

// Every run of a benchmark on ports of its own: usrsctp keeps what an earlier run left.
uint16_t run_port = 5000;

sockaddr_conn address_of(UsrsctpEnd* end) {
    sockaddr_conn a{};
    a.sconn_family = AF_CONN;
    a.sconn_port = htons(run_port);
    a.sconn_addr = end;
    return a;
}

void open_socket(UsrsctpEnd* end) {
    usrsctp_register_address(end);
    end->sock = usrsctp_socket(AF_CONN, SOCK_SEQPACKET, IPPROTO_SCTP, on_receive, nullptr, 0, end);
    usrsctp_set_non_blocking(end->sock, 1);
    int on = 1;
    usrsctp_setsockopt(end->sock, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof(on));
    int buffer = 8 << 20;
    usrsctp_setsockopt(end->sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    usrsctp_setsockopt(end->sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sctp_sack_info sack{};
    sack.sack_freq = 1;
    usrsctp_setsockopt(end->sock, IPPROTO_SCTP, SCTP_DELAYED_SACK, &sack, sizeof(sack));
    sockaddr_conn a = address_of(end);
    usrsctp_bind(end->sock, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

// Aborts rather than shuts down: a shutdown's retransmission timers would outlive the end (and the wire)
// they send through, and fire in a later benchmark.
void close_socket(UsrsctpEnd* end) {
    linger abort_now{1, 0};
    usrsctp_setsockopt(end->sock, SOL_SOCKET, SO_LINGER, &abort_now, sizeof(abort_now));
    usrsctp_close(end->sock);
    usrsctp_deregister_address(end);
    for (int i = 0; i < 100; i++) usrsctp_handle_timers(100);
}

class Ours : public SctpRtc, public USctpRtc {
public:
    explicit Ours(Wire* wire) : SctpRtc(this, &log), wire(wire) {}
    void SctpConnectResult(bool failed) override { open = !failed; }
    void sctpSendPacket(const uint8_t* p, size_t n) override { wire->queue.push_back({1, Bytes(p, p + n)}); }
    void sctpRecvMessage(const uint8_t*, size_t) override {}
    void sctpMessageAcked(uint32_t) override { acked++; }
    void sctpDataTimerStart(unsigned) override {}
    void sctpDataTimerStop() override {}
    void sctpHandshakeTimerStart(unsigned) override {}
    void sctpHandshakeTimerStop() override {}
    Log log;
    Wire* wire;
    bool open = false;
    size_t acked = 0;
};

// Hands packets over until cond holds; time moves on only when nothing is on the way.
template <class Deliver, class Cond>
bool pump(Wire& wire, Deliver deliver, Cond cond) {
    for (int idle = 0; !cond();) {
        if (wire.queue.empty()) {
            if (++idle > 1000) return false;
            usrsctp_handle_timers(10);
            continue;
        }
        auto [to, bytes] = std::move(wire.queue.front());
        wire.queue.pop_front();
        deliver(to, bytes);
    }
    return true;
}

void BM_OursToUsrsctp(benchmark::State& state) {
    usrsctp_once();
    run_port++;
    Wire wire;
    UsrsctpEnd peer{&wire, 1};
    open_socket(&peer);
    usrsctp_listen(peer.sock, 1);
    Ours ours(&wire);
    auto deliver = [&](int to, Bytes& b) {
        if (to == 1)
            usrsctp_conninput(&peer, b.data(), b.size(), 0);
        else
            ours.SctpRecv(b.data(), b.size());
    };
    ours.DoSctpHandshake(false, run_port, run_port);
    // the channel open goes unanswered here: what counts is the association
    if (!pump(wire, deliver, [&] { return ours.Established() && peer.messages == 1; })) {
        state.SkipWithError("no association");
        close_socket(&peer);
        return;
    }
    Bytes message(MESSAGE, 0x5a);
    for (auto _ : state) {
        size_t before = peer.messages;
        ours.SctpSendMessage(message.data(), message.size(), 1);
        if (!pump(wire, deliver, [&] { return peer.messages > before; })) {
            state.SkipWithError("message lost");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MESSAGE));
    state.SetItemsProcessed(state.iterations());
    close_socket(&peer);
}

void BM_UsrsctpToUsrsctp(benchmark::State& state) {
    usrsctp_once();
    run_port++;
    Wire wire;
    UsrsctpEnd a{&wire, 0}, b{&wire, 1};
    open_socket(&a);
    open_socket(&b);
    usrsctp_listen(b.sock, 1);
    auto deliver = [&](int to, Bytes& bytes) {
        usrsctp_conninput(to == 0 ? static_cast<void*>(&a) : static_cast<void*>(&b), bytes.data(), bytes.size(), 0);
    };
    // an address names the link as its own end sees it: a reaches b through a's
    sockaddr_conn to = address_of(&a);
    usrsctp_connect(a.sock, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    Bytes message(MESSAGE, 0x5a);
    sctp_sndinfo info{};
    info.snd_ppid = htonl(SCTP_PPID_BINARY);
    auto send = [&] {
        return usrsctp_sendv(a.sock, message.data(), message.size(), reinterpret_cast<sockaddr*>(&to), 1, &info,
                             sizeof(info), SCTP_SENDV_SNDINFO, 0) == ssize_t(message.size());
    };
    bool sent = false;
    // the first message also waits for the association
    if (!pump(wire, deliver, [&] {
            if (!sent) sent = send();
            return b.messages == 1;
        })) {
        state.SkipWithError("no association");
    }
    for (auto _ : state) {
        size_t before = b.messages;
        send();
        if (!pump(wire, deliver, [&] { return b.messages > before; })) {
            state.SkipWithError("message lost");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MESSAGE));
    state.SetItemsProcessed(state.iterations());
    close_socket(&a);
    close_socket(&b);
}

uint32_t crc32c_bytewise(const uint8_t* data, size_t length) {
    static uint32_t table[256];
    static bool made = [] {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < length; i++) c = (c >> 8) ^ table[(c ^ data[i]) & 0xFF];
    return ~c;
}

void BM_Crc32c(benchmark::State& state) {
    Bytes data(size_t(state.range(1)));
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 31);
    for (auto _ : state)
        benchmark::DoNotOptimize(state.range(0) ? sctp_crc32c(data.data(), data.size())
                                                : crc32c_bytewise(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.SetLabel(state.range(0) ? "ours" : "one byte per step");
}

} // namespace

BENCHMARK(BM_OursToUsrsctp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsrsctpToUsrsctp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc32c)->ArgsProduct({{1, 0}, {1100, 65536}});

BENCHMARK_MAIN();
