// Our sockets on the event loop beside plain system calls on loopback: 160-byte datagrams (an
// RTP packet of 20 ms G.711) in packets per second, and TCP bulk throughput.

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/debug.h"
#include "client/service/clientsockets.h"

#include "bench/socket_support.h"

namespace {

constexpr size_t PACKET = 160;
constexpr int BURST = 32;
constexpr size_t CHUNK = 64 * 1024;
// One iteration is 1 MiB, the size of 16 chunks.
constexpr size_t UNIT = 1024 * 1024; // bytes per iteration of the TCP benchmarks

using bench::BulkPump;
using bench::QuietLog;
using bench::udp_socket;

// Ends the loop once every socket handed to it has reported its shutdown.
struct Closer {
    IIoMux* iomux;
    // Must be set to the number of sockets before the first one closes: with 2, the first report
    // leaves 1 and the second ends the loop.
    int open = 0;
    void Closed() {
        if (--open == 0) iomux->Shutdown();
    }
};

// ---- UDP through our sockets and the loop

class UdpDriver : public USocket {
public:
    // The 2 given to the closer matches the two sockets made below. Port 0 lets the system choose,
    // and the chosen port arrives in SocketBindResult.
    UdpDriver(benchmark::State& state, IIoMux* iomux, ISocketProvider* provider) : state(state), closer{iomux, 2} {
        rx = provider->CreateSocket(iomux, this, &log, false);
        tx = provider->CreateSocket(iomux, this, &log, false);
        rx->Bind("127.0.0.1", 0);
        tx->Bind("127.0.0.1", 0);
        payload.assign(PACKET, 0x5a);
    }
    // The driver owns its sockets and deletes them after the loop has ended.
    ~UdpDriver() {
        delete rx;
        delete tx;
    }

    // Either bind may report first. Sending waits for both, because the burst needs the receiver's
    // port, and the first receive is posted before anything is sent.
    void SocketBindResult(ISocket* s, const char*, uint16_t port) override {
        if (s == rx) rxPort = port;
        if (++bound == 2) {
            rx->Recv(buffer, sizeof(buffer));
            NextBurst();
        }
    }
    void SocketRecvFromResult(ISocket*, void*, size_t, const IPaddr&, uint16_t) override {
        // A new burst leaves when the 32 datagrams of the last one have arrived, so no more than
        // 32 are under way at a time.
        if (++received == BURST) {
            received = 0;
            NextBurst();
        }
        // A receive yields one datagram and has to be posted again. NextBurst above may have shut
        // the socket down, hence the check after it.
        if (!stopping) rx->Recv(buffer, sizeof(buffer));
    }
    void SocketShutdown(ISocket*, socket_shutdown_reason_t) override { closer.Closed(); }
    void SocketRecvCanceled(ISocket*, void*) override {}

private:
    void NextBurst() {
        // Each burst counts as 32 iterations, which makes one iteration one packet and the
        // reported time a time per packet.
        if (!state.KeepRunningBatch(BURST)) {
            // Set before the shutdowns, so that no callback from here on posts another receive.
            stopping = true;
            rx->Shutdown();
            tx->Shutdown();
            return;
        }
        IPaddr to = IPaddr::from_ipv4(127, 0, 0, 1);
        for (int i = 0; i < BURST; ++i) tx->SendTo(payload.data(), payload.size(), to, rxPort);
    }

    benchmark::State& state;
    QuietLog log;
    Closer closer;
    ISocket* rx = nullptr;
    ISocket* tx = nullptr;
    std::vector<uint8_t> payload;
    uint8_t buffer[2048];
    uint16_t rxPort = 0;
    int bound = 0;
    int received = 0;
    bool stopping = false;
};

void BM_Udp160_Ours(benchmark::State& state) {
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    std::unique_ptr<ClientUDPSocketProvider> provider(CreateUDPSocketProvider());
    {
        // The inner scope destroys the driver and its sockets while the provider and the mux still
        // exist.
        UdpDriver driver(state, iomux.get(), provider.get());
        iomux->Run();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("packets");
}

// ---- UDP with plain sendto / recvmsg

void BM_Udp160_Bare(benchmark::State& state) {
    uint16_t rxPort = 0;
    int rx = udp_socket(&rxPort);
    int tx = udp_socket(nullptr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(rxPort);
    std::vector<uint8_t> payload(PACKET, 0x5a);
    uint8_t buffer[2048];
    alignas(cmsghdr) uint8_t control[1024];
    // The same rhythm as the driver above: 32 datagrams out, then 32 in, so they wait in the
    // receiver's socket buffer meanwhile.
    while (state.KeepRunningBatch(BURST)) {
        for (int i = 0; i < BURST; ++i)
            ::sendto(tx, payload.data(), payload.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        for (int i = 0; i < BURST; ++i) {
            sockaddr_in from{};
            iovec iov{buffer, sizeof(buffer)};
            // The header is built anew for each call because recvmsg writes the actual address and
            // control lengths back into it.
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof(from);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            benchmark::DoNotOptimize(::recvmsg(rx, &msg, 0));
        }
    }
    ::close(rx);
    ::close(tx);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("packets");
}

// ---- TCP bulk through our sockets and the loop

void BM_TcpBulk_Ours(benchmark::State& state) {
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    std::unique_ptr<ClientTCPSocketProvider> provider(CreateTCPSocketProvider());
    {
        QuietLog log;
        BulkPump pump(state, iomux.get(), CHUNK, UNIT);
        // Start hands both sockets over to the pump, which deletes them. The pump has to exist
        // first, as it is the user they are created with.
        pump.Start(provider->CreateSocket(iomux.get(), &pump, &log, false),
                   provider->CreateSocket(iomux.get(), &pump, &log, false));
        iomux->Run();
    }
    // The pump counts an iteration for each full UNIT received, so this product is the measured
    // volume.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UNIT));
}

// ---- TCP bulk with a plain blocking copy

void BM_TcpBulk_Blocking(benchmark::State& state) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener, 1);
    socklen_t l = sizeof(a);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &l);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // The connect before this can finish without an accept, because the kernel completes it in the
    // listener's backlog; one thread can therefore do both.
    int server = ::accept(listener, nullptr, nullptr);
    std::atomic<bool> stop{false};
    // A blocking send stops once the socket buffers are full, so writing and reading need separate
    // threads.
    std::thread writer([&] {
        std::vector<uint8_t> chunk(CHUNK, 0x33);
        while (!stop.load(std::memory_order_relaxed))
            if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
    });
    std::vector<uint8_t> buffer(CHUNK);
    size_t pending = 0;
    for (auto _ : state) {
        while (pending < UNIT) {
            ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            pending += static_cast<size_t>(n);
        }
        // What was read beyond the unit counts for the next iteration: 1,000,000 bytes plus a read
        // of 65,536 make 1,065,536, which leaves 16,960.
        pending -= UNIT;
    }
    stop = true;
    ::shutdown(server, SHUT_RDWR); // unblocks the writer
    // The thread uses the client descriptor and the flag, so it must end before the descriptor is
    // closed.
    writer.join();
    ::close(server);
    ::close(client);
    ::close(listener);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UNIT));
}

} // namespace

BENCHMARK(BM_Udp160_Ours)->UseRealTime();
BENCHMARK(BM_Udp160_Bare)->UseRealTime();
BENCHMARK(BM_TcpBulk_Ours)->UseRealTime();
BENCHMARK(BM_TcpBulk_Blocking)->UseRealTime(); // the writer runs on a second thread

BENCHMARK_MAIN();
