// The Mitel engine wire: answerCall round trips through the generated client and processor over our
// shared-memory transport beside libthrift's own loopback TCP transport, and the processor time and
// wake-ups that one idle shared-memory connection costs (heartbeats and a waiting reader, both ends in
// this process) beside an idle TCP connection.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "CallService.h"
#include "sdk/adapters/telepo/ipc_transport.h"
#include "sdk/adapters/telepo/service_discovery.h"

namespace {

using apache::thrift::TMultiplexedProcessor;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::protocol::TMultiplexedProtocol;
using apache::thrift::server::TServerEventHandler;
using apache::thrift::server::TSimpleServer;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TFramedTransportFactory;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TServerTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
namespace remoting = mitel::remoting;

// The benchmark's shared-memory names, removed when the program ends.
struct ShmNames {
    const std::string base = "mitel-bench-" + std::to_string(::getpid());
    ~ShmNames() {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(base, 0) == 0 || name.rfind("sem." + base, 0) == 0)
                std::filesystem::remove(entry.path(), error);
        }
    }
} names;

const std::string& Base() {
    return names.base;
}

class Ready : public TServerEventHandler {
public:
    void preServe() override { listening.set_value(); }
    std::promise<void> listening;
};

// The engine's CallService behind a multiplexed processor, served one connection at a time.
class Engine {
public:
    explicit Engine(std::shared_ptr<TServerTransport> transport) {
        auto processor = std::make_shared<TMultiplexedProcessor>();
        processor->registerProcessor("CallService", std::make_shared<remoting::CallServiceProcessor>(
                                                        std::make_shared<remoting::CallServiceNull>()));
        m_server = std::make_unique<TSimpleServer>(processor, std::move(transport),
                                                   std::make_shared<TFramedTransportFactory>(),
                                                   std::make_shared<TBinaryProtocolFactory>());
        auto ready = std::make_shared<Ready>();
        auto listening = ready->listening.get_future();
        m_server->setServerEventHandler(ready);
        m_thread = std::thread([this] { m_server->serve(); });
        listening.wait();
    }
    ~Engine() {
        m_server->stop();
        m_thread.join();
    }

private:
    std::unique_ptr<TSimpleServer> m_server;
    std::thread m_thread;
};

// The bridge's side: a framed, multiplexed binary connection with the CallService client.
struct Bridge {
    explicit Bridge(std::shared_ptr<TTransport> transport)
        : framed(std::make_shared<TFramedTransport>(std::move(transport))),
          calls(std::make_shared<TMultiplexedProtocol>(std::make_shared<TBinaryProtocol>(framed), "CallService")) {
        framed->open();
    }
    ~Bridge() {
        try {
            framed->close();
        } catch (const TTransportException&) {
            // Closed by the engine already.
        }
    }
    std::shared_ptr<TFramedTransport> framed;
    remoting::CallServiceClient calls;
};

void AnswerCalls(benchmark::State& state, Bridge& bridge) {
    const std::string callId = "7";
    for (auto _ : state) bridge.calls.answerCall(callId);
    state.SetItemsProcessed(state.iterations());
}

void Ours_AnswerCall_SharedMemory(benchmark::State& state) {
    Engine engine(std::make_shared<mitel::priv::IpcServerTransport>(Base(), 1));
    Bridge bridge(std::make_shared<mitel::priv::IpcTransport>(Base(), 1));
    AnswerCalls(state, bridge);
}

void Anchor_AnswerCall_LoopbackTcp(benchmark::State& state) {
    const uint16_t port = tcp_pnp::scanForFreeTcpPort(9000, 9999);
    Engine engine(std::make_shared<TServerSocket>("127.0.0.1", port));
    Bridge bridge(std::make_shared<TSocket>("127.0.0.1", port));
    AnswerCalls(state, bridge);
}

double ProcessCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Voluntary context switches of all the process's threads so far: how often they woke.
long ProcessWakeUps() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

size_t ProcessThreads() {
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/self/task", error);
    return error ? 0 : static_cast<size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// One row of the table of what users feel (scripts/bench gathers $BENCH_TABLE).
void Row(const std::string& figure, double ours, double anchor) {
    std::printf("%-62s %10.1f %10.1f %8.2f\n", figure.c_str(), ours, anchor, anchor > 0 ? ours / anchor : 0.0);
    if (const char* path = std::getenv("BENCH_TABLE"))
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\t%.1f\t%.1f\t%.2f\n", figure.c_str(), ours, anchor, anchor > 0 ? ours / anchor : 0.0);
            std::fclose(f);
        }
}

struct IdleCost {
    double cpuMs = 0;
    double wakeUps = 0;
    size_t threads = 0;
};

// One connected bridge with a reader waiting for an event that never comes, both ends in this process:
// what the process spends over the given seconds.
IdleCost IdleConnection(const std::shared_ptr<TServerTransport>& serverTransport,
                        const std::shared_ptr<TTransport>& clientTransport, std::chrono::seconds idle) {
    Engine engine(serverTransport);
    Bridge bridge(clientTransport);
    std::thread reader([&] {
        uint8_t byte;
        try {
            bridge.framed->getUnderlyingTransport()->read(&byte, 1);
        } catch (const TTransportException&) {
        }
    });
    // Past the connection's first heartbeats.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    IdleCost cost;
    const double cpuBefore = ProcessCpuMs();
    const long wakeUpsBefore = ProcessWakeUps();
    std::this_thread::sleep_for(idle);
    cost.cpuMs = ProcessCpuMs() - cpuBefore;
    cost.wakeUps = static_cast<double>(ProcessWakeUps() - wakeUpsBefore);
    cost.threads = ProcessThreads();
    // A shared-memory read holds its transport until it returns: interrupt it, then close.
    auto underlying = bridge.framed->getUnderlyingTransport();
    if (auto ipc = std::dynamic_pointer_cast<mitel::priv::IpcTransport>(underlying)) ipc->interrupt();
    if (!std::dynamic_pointer_cast<mitel::priv::IpcTransport>(underlying)) underlying->close();
    reader.join();
    underlying->close();
    return cost;
}

// The shared-memory connection and the TCP one in turns, 5 s each, twice: the load of the machine
// weighs on both alike.
void IdleConnectionCost_SharedMemoryBesideTcp(benchmark::State& state) {
    constexpr auto kTurn = std::chrono::seconds(5);
    constexpr int kTurns = 2;
    IdleCost ours, anchor;
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            const IdleCost shm = IdleConnection(std::make_shared<mitel::priv::IpcServerTransport>(Base(), 2 + turn),
                                                std::make_shared<mitel::priv::IpcTransport>(Base(), 2 + turn), kTurn);
            const uint16_t port = tcp_pnp::scanForFreeTcpPort(9000, 9999);
            const IdleCost tcp = IdleConnection(std::make_shared<TServerSocket>("127.0.0.1", port),
                                                std::make_shared<TSocket>("127.0.0.1", port), kTurn);
            for (auto [sum, one] : {std::pair{&ours, shm}, std::pair{&anchor, tcp}}) {
                sum->cpuMs += one.cpuMs;
                sum->wakeUps += one.wakeUps;
                sum->threads = one.threads;
            }
        }
    }
    const double seconds = static_cast<double>(kTurn.count() * kTurns);
    state.counters["shm_cpu_ms_per_10s"] = ours.cpuMs * 10 / seconds;
    state.counters["tcp_cpu_ms_per_10s"] = anchor.cpuMs * 10 / seconds;
    state.counters["shm_wakeups_per_s"] = ours.wakeUps / seconds;
    state.counters["tcp_wakeups_per_s"] = anchor.wakeUps / seconds;
    Row("Mitel engine connection idle, shared memory beside TCP (CPU ms per 10 s)", ours.cpuMs * 10 / seconds,
        anchor.cpuMs * 10 / seconds);
    Row("Mitel engine connection idle, both ends, " + std::to_string(ours.threads) + " / " +
            std::to_string(anchor.threads) + " threads (wake-ups per s)",
        ours.wakeUps / seconds, anchor.wakeUps / seconds);
}

BENCHMARK(Ours_AnswerCall_SharedMemory)->UseRealTime();
BENCHMARK(Anchor_AnswerCall_LoopbackTcp)->UseRealTime();
BENCHMARK(IdleConnectionCost_SharedMemoryBesideTcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
