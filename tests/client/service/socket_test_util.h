#pragma once

// Test helpers for sockets on a real event loop: a scenario of actions and awaited conditions
// that drives one run of the loop, and a socket user that records what it is told.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/service/socket.h"

class TestLog : public IInstanceLog {
public:
    explicit TestLog(uint64_t flags = 0) { logFlags = flags; }
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "sockets"; }
};

// Steps run in order: an action runs as soon as it is reached, an awaited condition is tested
// again whenever a socket user pokes the scenario. The loop ends when every step is done, or
// after the time limit (which fails the test with the step it waited for).
class Scenario : public UIoExec, public UTimer {
public:
    explicit Scenario(IIoMux* iomux) : iomux(iomux), guard(iomux, this) {}
    ~Scenario() override { guard.Cancel(); }

    Scenario& Do(std::function<void()> action);
    Scenario& Await(std::string what, std::function<bool()> condition);
    // Runs the loop; false when a step timed out.
    bool Run(unsigned timeoutMs = 10000);
    void Poke();

    void IoExec(void* context) override;
    void TimerOnTimeout(ITimer* timer) override;

    IIoMux* iomux;

private:
    struct Step {
        std::function<void()> action;
        std::function<bool()> condition;
        std::string what;
    };
    void Evaluate();

    std::vector<Step> steps;
    size_t next = 0;
    bool poked = false;
    bool finished = false;
    bool timedOut = false;
    ITimer guard;
};

// A socket user that records its callbacks and pokes the scenario after each.
class Peer : public USocket {
public:
    explicit Peer(Scenario* scenario, std::string name = "peer") : scenario(scenario), name(std::move(name)) {}

    void SocketConnectComplete(ISocket* s) override;
    void SocketBindResult(ISocket* s, const char* address, uint16_t port) override;
    void SocketListenResult(ISocket* s, const char* address, uint16_t port) override;
    void SocketAcceptComplete(ISocket* s) override;
    void SocketShutdown(ISocket* s, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* s) override;
    void SocketRecvResult(ISocket* s, void* buffer, size_t length) override;
    void SocketRecvFromResult(ISocket* s, void* buffer, size_t length, const IPaddr& source, uint16_t port) override;
    void SocketRecvCanceled(ISocket* s, void* buffer) override;

    // Keeps receiving into its own buffer of this size (partial receives) once started.
    void StartReceiving(ISocket* s, size_t chunk = 65536);

    Scenario* scenario;
    std::string name;
    ISocket* self = nullptr;         // the socket this user owns
    std::vector<std::string> events; // in order: "connect", "bind", "listen", "accept", "send", "recv", ...

    // Accept waiting connections with this user (when set), or refuse them (when refuse is set).
    USocket* acceptAs = nullptr;
    bool refuse = false;
    ISocket* accepted = nullptr;

    bool connected = false;
    bool shutdown = false;
    socket_shutdown_reason_t reason = SSR_NORMAL;
    std::string bindAddress;
    int bindResults = 0;
    uint16_t bindPort = 0;
    std::string listenAddress;
    bool listenAddressNull = false;
    int listenResults = 0;
    int sendResults = 0;
    int recvResults = 0;
    void* canceledBuffer = nullptr;
    std::vector<uint8_t> received;
    size_t lastLength = 0;
    IPaddr lastSource{};
    uint16_t lastSourcePort = 0;
    bool lastWasRecvFrom = false;

private:
    // What both receive results record; a receiving user asks for more.
    void Received(ISocket* s, void* data, size_t length);

    bool receiving = false;
    size_t chunk = 0;
    std::unique_ptr<uint8_t[]> buffer;
};

// Count of an event in a peer's record.
size_t count_events(const Peer& p, const std::string& event);

// A deterministic byte pattern for data checks.
std::vector<uint8_t> pattern(size_t length, unsigned seed = 1);

// A pause of the test's own, ended by a timer of the loop.
class Pause : public UTimer {
public:
    Pause(IIoMux* iomux, Scenario* sc) : timer(iomux, this), sc(sc) {}
    ~Pause() override { timer.Cancel(); }
    void Start(unsigned ms) { timer.Start(ms); }
    void TimerOnTimeout(ITimer*) override {
        over = true;
        sc->Poke();
    }
    ITimer timer;
    Scenario* sc;
    bool over = false;
};

// CPU time of the calling thread: a loop that only waits uses next to none.
double thread_cpu_ms();

// Runs the body in a forked child (which may change what it cannot undo, such as its limits) and
// returns what the body returned, by convention empty when all went well; a child that ended
// otherwise gives a text that says how.
std::string run_in_child(const std::function<std::string()>& body);
