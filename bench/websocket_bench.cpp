// Websocket messages per second of our client: echo round trips of 64-byte and 16-KiB messages with
// the websocketpp echo server on loopback; bench_websocketpp runs the same with a websocketpp
// client.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/websocket_echo_user.h"
#include "bench/ws_echo_server.h"
#include "client/service/clientsockets.h"
#include "client/service/websocketclient.h"

namespace {

using bench::EchoUser;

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
