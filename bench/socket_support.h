#pragma once

// What the socket benchmarks of the event loop share: a log that writes nothing, a bulk pump that
// keeps four chunks in flight from a client socket to the connection it is accepted as, and the bare
// UDP sockets of the anchors.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/service/socket.h"

namespace bench {

// A UDP socket bound to a free loopback port (written to port when given).
inline int udp_socket(uint16_t* port) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    if (port) *port = ntohs(a.sin_port);
    return s;
}

class QuietLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return ""; }
};

// Every unit of bytes received is one benchmark iteration; once the iterations are done the three
// sockets shut down and the last shutdown ends the loop. The pump is the user of both sockets: make
// them with it, then hand them over by Start before the loop runs.
class BulkPump : public USocket {
public:
    BulkPump(benchmark::State& state, IIoMux* iomux, size_t chunk, size_t unit, const char* serverName = nullptr)
        : state(state), iomux(iomux), unit(unit), serverName(serverName), chunk(chunk, 0x33), buffer(chunk) {}
    ~BulkPump() {
        delete listener;
        delete client;
        delete server;
    }
    void Start(ISocket* listening, ISocket* connecting) {
        listener = listening;
        client = connecting;
        listener->Bind("127.0.0.1", 0);
        listener->Listen();
    }

    void SocketBindResult(ISocket*, const char*, uint16_t port) override {
        client->Connect(("127.0.0.1:" + std::to_string(port)).c_str(), serverName);
    }
    void SocketListenResult(ISocket* s, const char*, uint16_t) override { s->Accept(this); }
    void SocketAcceptComplete(ISocket* s) override {
        server = s;
        server->Recv(buffer.data(), buffer.size(), true);
    }
    void SocketConnectComplete(ISocket*) override {
        for (int i = 0; i < 4; ++i) SendNext();
    }
    void SocketSendResult(ISocket*) override {
        inflight--;
        SendNext();
    }
    void SocketRecvResult(ISocket*, void*, size_t length) override {
        pending += length;
        while (!stopping && pending >= unit) {
            pending -= unit;
            if (!state.KeepRunning()) Stop();
        }
        if (!stopping) server->Recv(buffer.data(), buffer.size(), true);
    }
    void SocketShutdown(ISocket*, socket_shutdown_reason_t) override {
        if (++closed == 3) iomux->Shutdown();
    }
    void SocketRecvCanceled(ISocket*, void*) override {}

private:
    void SendNext() {
        if (stopping || inflight >= 4) return;
        inflight++;
        client->Send(chunk.data(), chunk.size());
    }
    void Stop() {
        stopping = true;
        client->Shutdown();
        server->Shutdown();
        listener->Shutdown();
    }

    benchmark::State& state;
    IIoMux* iomux;
    const size_t unit;
    const char* serverName;
    std::vector<uint8_t> chunk, buffer;
    ISocket* listener = nullptr;
    ISocket* client = nullptr;
    ISocket* server = nullptr;
    size_t pending = 0;
    int inflight = 0;
    int closed = 0;
    bool stopping = false;
};

} // namespace bench
