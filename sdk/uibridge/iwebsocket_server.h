#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "sdk/uibridge/websocket_types.h"

namespace kolt_sdk::uibridge {

// Who may use the UI websocket. A loopback peer is accepted only when the user owning its socket is
// listed (before any TLS byte is exchanged); a handshake that carries an Origin header is accepted only
// when that origin is listed (native clients send none, every browser page does).
struct UiAccessPolicy {
    std::set<uid_t> allowedUsers;
    std::set<std::string> allowedOrigins;

    // The service's own user only, no origin.
    static UiAccessPolicy Default();
};

// The secure websocket endpoint of the UI bridge.
class IWebSocketServer {
public:
    using ConnectionCallback = std::function<void(ConnectionHandle)>;
    using MessageCallback = std::function<void(ConnectionHandle, WssMessagePtr)>;
    using TlsInitCallback = std::function<TlsContextPtr(ConnectionHandle)>;

    virtual ~IWebSocketServer() = default;

    virtual bool StartListening(std::string& error) = 0;
    virtual void StopListening() = 0;
    virtual void Reset() = 0;
    virtual void OnHTTPS(ConnectionHandle handle) = 0;
    virtual void OnOpen(ConnectionHandle handle) = 0;
    virtual void OnClose(ConnectionHandle handle) = 0;
    virtual void OnWSSMessage(ConnectionHandle handle, WssMessagePtr message) = 0;
    virtual void OnFail(ConnectionHandle handle) = 0;
    virtual void Send(ConnectionHandle handle, const std::string& text) = 0;
    virtual TlsContextPtr OnTLSInit(ConnectionHandle handle) = 0;
    virtual bool DoesConnectionHandleExist(ConnectionHandle handle) = 0;
    virtual void CloseConnection(ConnectionHandle handle) = 0;
    virtual void SetOnOpen(ConnectionCallback callback) = 0;
    virtual void SetOnClose(ConnectionCallback callback) = 0;
    virtual void SetOnFail(ConnectionCallback callback) = 0;
    virtual void SetOnWSSMessage(MessageCallback callback) = 0;
    virtual void SetOnHTTPS(ConnectionCallback callback) = 0;
    virtual void SetOnTLSInit(TlsInitCallback callback) = 0;
    virtual std::shared_ptr<WssServer> GetServerObject() = 0;
    // Takes effect for connections accepted afterwards; set it before StartListening.
    virtual void SetAccessPolicy(const UiAccessPolicy& policy) = 0;
};

} // namespace kolt_sdk::uibridge
