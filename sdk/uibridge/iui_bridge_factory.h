#pragma once

#include <memory>
#include <string>

#include "sdk/uibridge/iui_interface.h"

// Declared only: the orchestrator, which is built as C++20, includes this header, and the websocket
// library's headers build only as C++17.
namespace websocketpp::config {
struct asio_tls;
} // namespace websocketpp::config

namespace kolt_sdk::uibridge {

class INativeUI;
class IUIConnectionHandler;
class IWebSocketServer;
template <class Config>
class IUIClientHandler;
using IWssClientHandler = IUIClientHandler<websocketpp::config::asio_tls>;

// Where the UI bridge's objects find each other.
class IUiBridgeFactory {
public:
    virtual ~IUiBridgeFactory() = default;

    // Stores the orchestrator's interface and creates the server, connection handler and NativeUI that
    // are still missing.
    virtual void RegisterUIInterface(std::shared_ptr<IUIInterface> uiInterface) = 0;
    virtual void UnRegisterUIInterface() = 0;
    virtual std::shared_ptr<INativeUI> GetUINativeUIInstance() = 0;
    virtual std::shared_ptr<IUIInterface> GetUIInterfaceInstance() = 0;
    virtual std::shared_ptr<IUIConnectionHandler> GetUIConnectionHandlerInstance() = 0;
    virtual std::shared_ptr<IWebSocketServer> GetWebSocketInstance() = 0;
    // A new request handler for the connection, owned by the caller only.
    virtual std::shared_ptr<IWssClientHandler> CreateUIClientHandlerInstance(std::weak_ptr<void> handle,
                                                                             const std::string& clientName) = 0;
};

} // namespace kolt_sdk::uibridge
