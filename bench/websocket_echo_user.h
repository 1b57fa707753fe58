#pragma once

// The client side of the websocket echo benchmarks: one message out, its echo back, as long as the
// benchmark runs; the loop is shut down when the connection ends.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/service/websocketclient.h"

namespace bench {

class EchoUser : public UWebsocketClient {
public:
    EchoUser(benchmark::State& state, IIoMux* iomux, size_t size)
        : state(state), iomux(iomux), message(size, 'm'), buffer(65536) {}

    void WebsocketConnectComplete(IWebsocketClient* c) override { Next(c); }
    void WebsocketCloseComplete(IWebsocketClient*, int reason) override {
        if (reason != 0) state.SkipWithError("connection ended");
        iomux->Shutdown();
    }
    void WebsocketSendResult(IWebsocketClient*) override {}
    void WebsocketRecvResult(IWebsocketClient* c, void*, size_t length, bool, bool isFragment) override {
        received += length;
        if (isFragment) {
            c->Recv(buffer.data(), buffer.size());
            return;
        }
        if (received != message.size()) state.SkipWithError("echo incomplete");
        Next(c);
    }
    void WebsocketRecvCanceled(IWebsocketClient*, void*) override {}

    void Next(IWebsocketClient* c) {
        received = 0;
        if (!state.KeepRunning()) {
            c->Close();
            return;
        }
        c->Send(message.data(), message.size(), false);
        c->Recv(buffer.data(), buffer.size());
    }

    benchmark::State& state;
    IIoMux* iomux;
    std::string message;
    std::vector<char> buffer;
    size_t received = 0;
};

} // namespace bench
