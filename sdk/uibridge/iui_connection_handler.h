#pragma once

#include <string>

namespace kolt_sdk::uibridge {

// Connections of the UI websocket: listening, per-client handlers and the notification fan-out.
class IUIConnectionHandler {
public:
    virtual ~IUIConnectionHandler() = default;

    virtual bool StartUIServices(std::string& error) = 0;
    virtual void StopUIServices() = 0;
    // Sends text to every connected client that is not the agent. Any thread.
    virtual void SendWVNotifications(const std::string& text) const = 0;
};

} // namespace kolt_sdk::uibridge
