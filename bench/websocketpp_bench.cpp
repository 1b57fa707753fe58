// The anchor of bench_websocket: a websocketpp client (asio, C++17) doing the same echo round
// trips with the same websocketpp echo server.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ws_echo_server.h"

#define ASIO_STANDALONE
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace {

using Client = websocketpp::client<websocketpp::config::asio_client>;

void BM_WebsocketppClientEcho(benchmark::State& state) {
    uint16_t port = ws_echo_server_start();
    {
        Client c;
        c.clear_access_channels(websocketpp::log::alevel::all);
        c.clear_error_channels(websocketpp::log::elevel::all);
        c.init_asio();
        const std::string message(static_cast<size_t>(state.range(0)), 'm');
        // Serves as open handler and as the end of each message handler, so exactly one message is
        // under way at a time. The first call comes once the connection is open, which keeps
        // connecting out of the timing. When KeepRunning returns false the connection is closed,
        // and run returns as no work is left.
        auto next = [&](websocketpp::connection_hdl hdl) {
            if (!state.KeepRunning()) {
                c.close(hdl, websocketpp::close::status::normal, "");
                return;
            }
            c.send(hdl, message, websocketpp::frame::opcode::binary);
        };
        c.set_open_handler(next);
        c.set_message_handler([&](websocketpp::connection_hdl hdl, Client::message_ptr msg) {
            if (msg->get_payload().size() != message.size()) state.SkipWithError("echo incomplete");
            next(hdl);
        });
        websocketpp::lib::error_code ec;
        auto con = c.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
        if (ec) {
            state.SkipWithError("no connection");
        } else {
            c.connect(con);
            // Handlers run inside this call on the benchmark's own thread, so they may use state
            // and the locals captured by reference without a lock.
            c.run();
        }
    }
    ws_echo_server_stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The sizes and the clock match those of BM_OurClientEcho; change them in both places or the rates
// no longer compare.
BENCHMARK(BM_WebsocketppClientEcho)->Arg(64)->Arg(16384);

} // namespace

BENCHMARK_MAIN();
