#pragma once

#include <cstdint>
#include <string>

#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/service/socket.h"

// The callbacks of an app service's socket, in slot order. Services implement what they need.
class UAppServiceSocket {
public:
    virtual void AppServiceShutdown() {}
    virtual void AppServiceShutdownTimeout() {}
    virtual void AppStart() {}
    virtual void SetCertificate() {}
    virtual void Reserved1() {}
    virtual void AppStop() {}
    virtual void SetInstanceLogFlags(uint64_t flags) { (void)flags; }
    virtual void AppPlatformDns() {}
    virtual void AppPlatformTz() {}
    virtual void TimeZone() {}
    virtual void SetAppPassword() {}
    virtual void Reserved2() {}
    virtual void AppDomain() {}
    virtual void Reserved3() {}
    virtual void UpdateTlsProfile(int profile) { (void)profile; }

protected:
    ~UAppServiceSocket() = default;
};

// The socket of an app service towards its manager, and the service's part in the orderly
// shutdown of the event loop: the loop's shutdown reaches the service through it, and the loop
// may end only once the service has told it (TryClose) that it finished closing.
class AppServiceSocket : public IShutdownHandler, public USocket, public IInstanceLog {
public:
    AppServiceSocket(IIoMux* iomux, ISocketProvider* localProvider, UAppServiceSocket* user, AppServiceArgs* args);
    ~AppServiceSocket() override;
    AppServiceSocket(const AppServiceSocket&) = delete;
    AppServiceSocket& operator=(const AppServiceSocket&) = delete;

    // Connects to the manager's socket. The messages on that link are the app platform's.
    void Connect(const char* managerPath, const char* serviceId);
    // The user has finished closing.
    void TryClose();

    // IShutdownHandler
    void Shutdown() override;
    void ShutdownTimeout() override;

    // USocket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

    // IInstanceLog
    const char* GetAppName() const override { return "AppServiceSocket"; }
    const char* GetAppDomain() const override { return ""; }

    bool Registered() const { return registered; }

private:
    void Complete();

    IIoMux* iomux;
    ISocketProvider* localProvider;
    UAppServiceSocket* user;
    AppServiceArgs* args;
    ISocket* socket = nullptr;
    std::string serviceId;
    bool connected = false;
    bool shutdownAsked = false;
    bool closing = false; // the user was told to close
    bool closed = false;  // the user has finished closing
    bool registered = false;
};
