// The headset providers' hand-over from library threads to the core thread.
// - Ring: records of 1 or 3 library threads through the providers' event ring to a reader woken
//   through an eventfd (as ScheduleEvents wakes the core thread), per record, beside a mutex and a
//   deque woken the same way.
// - Press: a hook press of a Jabra headset in the simulator, through the stand-in library's thread,
//   the ring and ProcessEvents, to HookKeyReceived, beside one round trip of a byte over loopback TCP.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/trace_output.h"
#include "client/headsets/headset_event_ring.h"
#include "client/headsets/jabra_headset_provider.h"
#include "platform/headsetlibs/simulator.h"

namespace {

constexpr int kRecordsPerWriter = 20000;

// The traces (a full ring's drops, the providers' lines) would measure the terminal.
struct QuietTraces {
    QuietTraces() {
        static const TraceWriter quiet{[](const char*) {}, [](const char*, va_list) {}};
        trace_set_writer(&quiet);
    }
    ~QuietTraces() { trace_set_writer(nullptr); }
};

void Wake(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}
void AwaitWake(int fd) {
    uint64_t count;
    (void)!::read(fd, &count, sizeof count);
}

// A record as a Yealink call action: type, device id, call id, action.
void BM_RingHandOver(benchmark::State& state) {
    QuietTraces quiet;
    const int writers = int(state.range(0));
    auto ring = std::make_unique<HeadsetEventRing>("BENCH");
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    int64_t retries = 0;
    for (auto _ : state) {
        std::atomic<int64_t> full{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; w++)
            threads.emplace_back([&, w] {
                for (int i = 0; i < kRecordsPerWriter; i++) {
                    // A full ring drops the record; the benchmark writes it again to count every one.
                    while (!HeadsetEventRing::Writer(*ring).U8(7).U16(uint16_t(w)).U32(uint32_t(i)).U8(1).Commit()) {
                        full.fetch_add(1, std::memory_order_relaxed);
                        std::this_thread::yield();
                    }
                    Wake(wake);
                }
            });
        int read = 0;
        while (read < writers * kRecordsPerWriter) {
            AwaitWake(wake);
            HeadsetEventRing::Reader r(*ring);
            while (r.More()) {
                r.U8();
                r.U16();
                benchmark::DoNotOptimize(r.U32());
                r.U8();
                read++;
            }
        }
        for (std::thread& t : threads) t.join();
        retries += full.load();
    }
    ::close(wake);
    state.SetItemsProcessed(state.iterations() * writers * kRecordsPerWriter);
    state.counters["full_retries"] = double(retries) / double(state.iterations());
}
BENCHMARK(BM_RingHandOver)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Record {
    uint16_t device;
    uint32_t call;
    uint8_t action;
};

void BM_MutexDequeHandOver(benchmark::State& state) {
    const int writers = int(state.range(0));
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    std::mutex lock;
    std::deque<Record> queue;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; w++)
            threads.emplace_back([&, w] {
                for (int i = 0; i < kRecordsPerWriter; i++) {
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        queue.push_back({uint16_t(w), uint32_t(i), 1});
                    }
                    Wake(wake);
                }
            });
        int read = 0;
        while (read < writers * kRecordsPerWriter) {
            AwaitWake(wake);
            std::deque<Record> taken;
            {
                std::lock_guard<std::mutex> hold(lock);
                taken.swap(queue);
            }
            for (const Record& r : taken) benchmark::DoNotOptimize(r.call);
            read += int(taken.size());
        }
        for (std::thread& t : threads) t.join();
    }
    ::close(wake);
    state.SetItemsProcessed(state.iterations() * writers * kRecordsPerWriter);
}
BENCHMARK(BM_MutexDequeHandOver)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The core thread of the press benchmark: ProcessEvents on each wake-up, the keys counted.
class Core : public UHeadsetProvider {
public:
    Core() : wake(::eventfd(0, EFD_CLOEXEC)) {}
    ~Core() { ::close(wake); }
    void HookKeyReceived(const char*, uint8_t) override { keys++; }
    void UninitializeComplete(IHeadsetProvider*) override {}
    void ScheduleEvents(IHeadsetProvider*, bool) override { Wake(wake); }
    void TcpConnect(IHeadsetProvider*, const IPaddr&, uint16_t) override {}
    void TcpSend(IHeadsetProvider*, const void*, uint32_t) override {}
    void TcpClose(IHeadsetProvider*) override {}
    // Runs the provider until a key came.
    void AwaitKey(IHeadsetProvider& provider) {
        const int before = keys;
        while (keys == before) {
            AwaitWake(wake);
            provider.ProcessEvents();
        }
    }
    const int wake;
    int keys = 0;
};

void BM_HeadsetPressToHookKey(benchmark::State& state) {
    QuietTraces quiet;
    if (!std::getenv("TABULO_RESOURCES")) ::setenv("TABULO_RESOURCES", HEADSET_RESOURCES, 1);
    headsetlibs::ISimulator& sim = headsetlibs::GetSimulator();
    sim.Reset();
    Core core;
    JabraHeadsetProvider provider;
    provider.Initialize(&core);
    const char* names[] = {"Evolve 75"};
    const uint16_t vendors[] = {0x0B0E}, products[] = {1};
    provider.HidDevices(1, names, vendors, products);
    sim.Attach("j", 0x0B0E, 1, "Evolve 75");
    sim.WaitUntilIdle();
    provider.ProcessEvents();
    uint8_t hook = 0;
    for (auto _ : state) {
        hook ^= 1;
        sim.Report("j", headsetlibs::kUsageHook, hook);
        core.AwaitKey(provider);
        state.PauseTiming();
        sim.WaitUntilIdle(); // the raw report's own record, without a key
        sim.ClearRecorded();
        state.ResumeTiming();
    }
    provider.Uninitialize();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeadsetPressToHookKey)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One byte there and back over loopback TCP, the anchor for the press.
void BM_LoopbackRoundTrip(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int server = ::accept(listener, nullptr, nullptr);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread echo([server] {
        char byte;
        while (::read(server, &byte, 1) == 1 && byte) (void)!::write(server, &byte, 1);
    });
    char byte = 1;
    for (auto _ : state) {
        (void)!::write(client, &byte, 1);
        (void)!::read(client, &byte, 1);
    }
    byte = 0;
    (void)!::write(client, &byte, 1);
    echo.join();
    ::close(client);
    ::close(server);
    ::close(listener);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
