// Websocket messages per second of our client: echo round trips of 64-byte and 16-KiB messages with
// the websocketpp echo server on loopback; bench_websocketpp runs the same with a websocketpp
// client.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/ws_echo_server.h"
#include "client/service/clientsockets.h"
#include "client/service/websocketclient.h"

namespace {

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

void BM_OurClientEcho(benchmark::State& state) {
    uint16_t port = ws_echo_server_start();
    {
        std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
        std::unique_ptr<ClientTCPSocketProvider> tcp(CreateTCPSocketProvider());
        EchoUser user(state, iomux.get(), static_cast<size_t>(state.range(0)));
        std::unique_ptr<IWebsocketClient> client(
            IWebsocketClient::Create(iomux.get(), &user, tcp.get(), nullptr, nullptr, nullptr, 0));
        std::string uri = "ws://127.0.0.1:" + std::to_string(port) + "/";
        client->Connect(uri.c_str());
        iomux->Run();
    }
    ws_echo_server_stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OurClientEcho)->Arg(64)->Arg(16384);

} // namespace

BENCHMARK_MAIN();
