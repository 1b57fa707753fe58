#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "client/app/launcher_api.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/json_stream.h"
#include "client/service/socket.h"

class UrlHandler;

// Longest JSON object a local program may send the URL handler.
inline constexpr size_t URL_HANDLER_OBJECT_MAX = 16383;

class IUrlHandler {
public:
    virtual ~IUrlHandler() = default;
    virtual void HandleUri(const char* uri) = 0;
    virtual void SetLauncherApi(ILauncherApi* api) = 0;
};

// The user of the URL handler's listening socket.
class LocalListener : public USocket {
public:
    explicit LocalListener(UrlHandler* handler) : handler(handler) {}
    void SocketListenResult(ISocket* socket, const char* remoteAddress, uint16_t remotePort) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

private:
    UrlHandler* handler;
};

// One local program sending {"mt":"Url","url": URI} objects.
class LocalConnection : public USocket {
    friend class UrlHandler;

public:
    explicit LocalConnection(UrlHandler* handler);
    ~LocalConnection();
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

private:
    void Close();

    UrlHandler* handler;
    std::unique_ptr<ISocket> socket;
    JsonObjectStream stream{URL_HANDLER_OBJECT_MAX};
    bool closing = false;
};

// Turns tel:, sip:, im: and app URIs into launcher API calls; optionally listens on a local stream
// socket for URIs from other local programs.
class UrlHandler : public IShutdownHandler, public IInstanceLog, public IUrlHandler {
    friend class LocalListener;
    friend class LocalConnection;

public:
    // Without a provider or an address no socket is opened.
    UrlHandler(IIoMux* iomux, ISocketProvider* provider, const char* address);
    ~UrlHandler() override;
    UrlHandler(const UrlHandler&) = delete;
    UrlHandler& operator=(const UrlHandler&) = delete;

    const char* GetAppName() const override { return "UrlHandler"; }
    const char* GetAppDomain() const override { return ""; }

    void HandleUri(const char* uri) override;
    void SetLauncherApi(ILauncherApi* api) override { launcher = api; }

    void Shutdown() override;
    void ShutdownTimeout() override;

    size_t Connections() const { return connections.size(); }

private:
    void CheckClosed();

    IIoMux* iomux;
    ISocketProvider* provider;
    bool closing = false;
    bool registered = true;
    ILauncherApi* launcher = nullptr;
    LocalListener listenerUser{this};
    std::unique_ptr<ISocket> listener;
    std::list<std::unique_ptr<LocalConnection>> connections;
};
