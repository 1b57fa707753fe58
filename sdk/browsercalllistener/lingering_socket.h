#pragma once

// The plain websocket servers' configuration: the websocket library's own, with a socket whose shutdown
// lingers. The library ends a connection by shutting down both directions at once; while the peer still
// sends (the rest of a message that was too big, or frames it sent before it read the close frame), the
// data that arrives after that, or is still unread when the socket closes, makes the kernel answer with
// a reset, and a peer that has not read the close frame yet may lose it and see an abnormal close (1006).
// This socket shuts down only its sending side, reads and discards what the peer still sends until the
// peer's end of stream (bounded in time and bytes), and only then shuts down reading. Carries the
// websocket library: C++17.

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/transport/asio/security/none.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace BrowserCallListener {

// How long and how much a closing connection reads before it shuts down reading regardless. The time
// stays below the library's socket shutdown time-out (five seconds), after which it gives up on the
// shutdown.
struct LingerLimits {
    std::chrono::milliseconds time{2000};
    size_t bytes = size_t{4} << 20;
};

class LingeringSocketConnection : public websocketpp::transport::asio::basic_socket::connection {
public:
    using type = LingeringSocketConnection;
    using ptr = std::shared_ptr<type>;
    using base = websocketpp::transport::asio::basic_socket::connection;

    void set_linger_limits(LingerLimits limits) { m_limits = limits; }

protected:
    // Called by the library's transport in place of the plain socket's own: the strand that the
    // connection's handlers run in is kept for the drain's.
    websocketpp::lib::error_code init_asio(io_service_ptr service, strand_ptr strand, bool isServer);
    void async_shutdown(websocketpp::transport::asio::socket::shutdown_handler handler);

private:
    class Drain;
    LingerLimits m_limits;
    strand_ptr m_strand;
};

class LingeringSocketEndpoint : public websocketpp::transport::asio::basic_socket::endpoint {
public:
    using type = LingeringSocketEndpoint;
    using socket_con_type = LingeringSocketConnection;
    using socket_con_ptr = socket_con_type::ptr;

    // The limits of the connections accepted from now on.
    void set_linger_limits(LingerLimits limits) { m_limits = limits; }

protected:
    websocketpp::lib::error_code init(socket_con_ptr connection) {
        connection->set_linger_limits(m_limits);
        return websocketpp::transport::asio::basic_socket::endpoint::init(connection);
    }

private:
    LingerLimits m_limits;
};

// websocketpp::config::asio with the lingering socket.
struct PlainWSConfig : public websocketpp::config::asio {
    using type = PlainWSConfig;

    struct transport_config : public websocketpp::config::asio::transport_config {
        using socket_type = LingeringSocketEndpoint;
    };
    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
};

} // namespace BrowserCallListener
