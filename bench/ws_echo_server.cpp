/*
 * Runs one echo server at a time, held in a global between start and stop. Start finishes the
 * whole set-up and reads the port before the thread begins to run the server, so a client may
 * connect as soon as it returns.
 */
#include "bench/ws_echo_server.h"

#include <memory>
#include <thread>

#define ASIO_STANDALONE
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace {

using Server = websocketpp::server<websocketpp::config::asio>;

struct Echo {
    Server server;
    std::thread thread;
};

std::unique_ptr<Echo> echo;

} // namespace

uint16_t ws_echo_server_start() {
    echo = std::make_unique<Echo>();
    Server& s = echo->server;
    s.clear_access_channels(websocketpp::log::alevel::all);
    s.clear_error_channels(websocketpp::log::elevel::all);
    s.init_asio();
    s.set_reuse_addr(true);
    s.set_message_handler([&s](websocketpp::connection_hdl hdl, Server::message_ptr msg) {
        s.send(hdl, msg->get_payload(), msg->get_opcode());
    });
    s.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    s.start_accept();
    asio::error_code ec;
    uint16_t port = s.get_local_endpoint(ec).port();
    echo->thread = std::thread([&s] { s.run(); });
    return port;
}

void ws_echo_server_stop() {
    if (!echo) return;
    // Stopping makes run return, which the join waits for; the server may be destroyed only after
    // that, as its thread uses it.
    echo->server.stop();
    echo->thread.join();
    echo.reset();
}
