#pragma once

// The websocket library's types as the UI bridge uses them: one server in the TLS-over-asio
// configuration. The library builds only as C++17; every target that includes this is C++17.

#include <websocketpp/config/asio.hpp>
#include <websocketpp/server.hpp>

#include <memory>

namespace kolt_sdk::uibridge {

using WssConfig = websocketpp::config::asio_tls;
using WssServer = websocketpp::server<WssConfig>;
// A weak reference to one connection of the server.
using ConnectionHandle = websocketpp::connection_hdl;
using WssMessagePtr = WssServer::message_ptr;
using TlsContext = websocketpp::lib::asio::ssl::context;
using TlsContextPtr = websocketpp::lib::shared_ptr<TlsContext>;

// True when both handles name the same connection (expired ones included).
inline bool SameConnection(const ConnectionHandle& first, const ConnectionHandle& second) {
    std::owner_less<ConnectionHandle> less;
    return !less(first, second) && !less(second, first);
}

} // namespace kolt_sdk::uibridge
