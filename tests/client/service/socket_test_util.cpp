#include "tests/client/service/socket_test_util.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

Scenario& Scenario::Do(std::function<void()> action) {
    steps.push_back({std::move(action), nullptr, ""});
    return *this;
}

Scenario& Scenario::Await(std::string what, std::function<bool()> condition) {
    steps.push_back({nullptr, std::move(condition), std::move(what)});
    return *this;
}

bool Scenario::Run(unsigned timeoutMs) {
    guard.Start(timeoutMs);
    Poke();
    iomux->Run();
    return !timedOut;
}

void Scenario::Poke() {
    if (poked || finished) return;
    poked = true;
    iomux->SetExec(this, nullptr);
}

void Scenario::IoExec(void*) {
    poked = false;
    Evaluate();
}

void Scenario::Evaluate() {
    while (!finished && next < steps.size()) {
        Step& step = steps[next];
        if (step.action) {
            next++;
            step.action();
            continue;
        }
        if (!step.condition()) return;
        next++;
    }
    if (!finished) {
        finished = true;
        guard.Cancel();
        iomux->Shutdown();
    }
}

void Scenario::TimerOnTimeout(ITimer*) {
    timedOut = true;
    finished = true;
    std::string what = next < steps.size() ? steps[next].what : "?";
    ADD_FAILURE() << "timed out waiting for: " << what;
    iomux->Shutdown();
}

void Peer::SocketConnectComplete(ISocket*) {
    events.push_back("connect");
    connected = true;
    scenario->Poke();
}

void Peer::SocketBindResult(ISocket*, const char* address, uint16_t port) {
    events.push_back("bind");
    bindAddress = address ? address : "";
    bindPort = port;
    bindResults++;
    scenario->Poke();
}

void Peer::SocketListenResult(ISocket* s, const char* address, uint16_t) {
    events.push_back("listen");
    listenResults++;
    listenAddressNull = address == nullptr;
    listenAddress = address ? address : "";
    if (acceptAs)
        s->Accept(acceptAs);
    else if (refuse)
        s->Accept(nullptr);
    scenario->Poke();
}

void Peer::SocketAcceptComplete(ISocket* s) {
    events.push_back("accept");
    accepted = s;
    scenario->Poke();
}

void Peer::SocketShutdown(ISocket*, socket_shutdown_reason_t r) {
    events.push_back("shutdown");
    shutdown = true;
    reason = r;
    receiving = false;
    scenario->Poke();
}

void Peer::SocketSendResult(ISocket*) {
    events.push_back("send");
    sendResults++;
    scenario->Poke();
}

void Peer::SocketRecvResult(ISocket* s, void* data, size_t length) {
    events.push_back("recv");
    lastWasRecvFrom = false;
    Received(s, data, length);
}

void Peer::SocketRecvFromResult(ISocket* s, void* data, size_t length, const IPaddr& source, uint16_t port) {
    events.push_back("recvfrom");
    lastSource = source;
    lastSourcePort = port;
    lastWasRecvFrom = true;
    Received(s, data, length);
}

void Peer::Received(ISocket* s, void* data, size_t length) {
    recvResults++;
    lastLength = length;
    auto* p = static_cast<uint8_t*>(data);
    received.insert(received.end(), p, p + length);
    if (receiving && data == buffer.get()) s->Recv(buffer.get(), chunk, true);
    scenario->Poke();
}

void Peer::SocketRecvCanceled(ISocket*, void* data) {
    events.push_back("canceled");
    canceledBuffer = data;
    receiving = false;
    scenario->Poke();
}

void Peer::StartReceiving(ISocket* s, size_t size) {
    chunk = size;
    buffer.reset(new uint8_t[size]);
    receiving = true;
    s->Recv(buffer.get(), chunk, true);
}

size_t count_events(const Peer& p, const std::string& event) {
    return static_cast<size_t>(std::count(p.events.begin(), p.events.end(), event));
}

std::vector<uint8_t> pattern(size_t length, unsigned seed) {
    std::vector<uint8_t> v(length);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

double thread_cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

std::string run_in_child(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return "no child";
    }
    if (pid == 0) {
        ::close(report[0]);
        std::string result = body();
        const char* at = result.data();
        size_t left = result.size();
        while (left > 0) {
            ssize_t n = ::write(report[1], at, left);
            if (n <= 0) ::_exit(2);
            at += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string result;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(report[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.append(buffer, static_cast<size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status)) + " " + result;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with " + std::to_string(WEXITSTATUS(status)) + " " + result;
    return result;
}
