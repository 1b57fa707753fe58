#pragma once

// What the listener asks of the browser phone bridge. Declared without the websocket library's headers,
// so the bridge's users need not build as C++17.

#include <memory>
#include <string>

namespace websocketpp {
template <typename config>
class server;
namespace config {
struct asio_tls;
} // namespace config
} // namespace websocketpp

namespace BrowserCallListener {
struct PlainWSConfig;
} // namespace BrowserCallListener

namespace kolt_sdk::restadapter {
class CRestHandler;
} // namespace kolt_sdk::restadapter

namespace kolt_sdk::wsadapter {
template <typename Cfg>
class CWebSocketSFHandler;
} // namespace kolt_sdk::wsadapter

namespace BrowserCallListener {

using WSServer = websocketpp::server<PlainWSConfig>;
using WSSServer = websocketpp::server<websocketpp::config::asio_tls>;
// A weak reference to one websocket connection (the library's connection handle).
using WSConnectionHandle = std::weak_ptr<void>;

class IWBCCFactory {
public:
    virtual ~IWBCCFactory() = default;

    // The softphone handler of a websocket connection; with create, one is made and kept under name when
    // the connection has none (never empty then); without, empty when none exists.
    virtual std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<PlainWSConfig>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<WSServer> server, WSConnectionHandle handle,
                          const std::string& name) = 0;
    virtual std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
    GetWebSocketSFHandler(bool create, std::shared_ptr<WSSServer> server, WSConnectionHandle handle,
                          const std::string& name) = 0;
    // The connection has closed: the bridge forgets its softphone.
    virtual void WSConnectionClosed(std::shared_ptr<WSServer> server, WSConnectionHandle handle) = 0;
    virtual void WSConnectionClosed(std::shared_ptr<WSSServer> server, WSConnectionHandle handle) = 0;
    // The REST root of the softphone called name; with create, made and kept when none exists; without,
    // empty when none exists.
    virtual std::shared_ptr<kolt_sdk::restadapter::CRestHandler> GetRESTSFHandler(bool create,
                                                                                  const std::string& name) = 0;
};

} // namespace BrowserCallListener
