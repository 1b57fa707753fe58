#pragma once

#include <string>

#include "sdk/uibridge/websocket_types.h"

namespace kolt_sdk::uibridge {

// The request side of one connected UI client.
template <class Config>
class IUIClientHandler {
public:
    using message_ptr = typename websocketpp::server<Config>::message_ptr;

    virtual ~IUIClientHandler() = default;

    virtual std::string getClientName() const = 0;
    virtual ConnectionHandle GetConnectionHandle() const = 0;
    virtual bool getAgentFlag() const = 0;
    // One received message; queues its handling on the executor and returns at once.
    virtual void OnWSMessage(ConnectionHandle handle, message_ptr message) = 0;
};

using IWssClientHandler = IUIClientHandler<WssConfig>;

} // namespace kolt_sdk::uibridge
