#include "client/appplatform/appservice/appservice_socket.h"

#include <string>

AppServiceSocket::AppServiceSocket(IIoMux* iomux, ISocketProvider* localProvider, UAppServiceSocket* user,
                                   AppServiceArgs* args)
    : iomux(iomux), localProvider(localProvider), user(user), args(args) {
    logFlags = args ? args->logFlags : 0;
    iomux->RegisterShutdownHandler(this);
    registered = true;
}

AppServiceSocket::~AppServiceSocket() {
    if (registered) iomux->UnregisterShutdownHandler(this);
    // The owner deletes the service after the loop ended; a manager socket still open then has
    // no user left to tell.
    delete socket;
}

void AppServiceSocket::Connect(const char* managerPath, const char* id) {
    if (socket || !managerPath) return;
    serviceId = id ? id : "";
    socket = localProvider->CreateSocket(iomux, this, this);
    socket->Connect(managerPath);
}

void AppServiceSocket::SocketConnectComplete(ISocket*) {
    connected = true;
}

void AppServiceSocket::SocketShutdown(ISocket* s, socket_shutdown_reason_t) {
    connected = false;
    if (s == socket) socket = nullptr;
    delete s;
    // Without its manager a service that finished closing lets the loop end.
    if (closed && shutdownAsked) Complete();
}

void AppServiceSocket::Shutdown() {
    shutdownAsked = true;
    if (closed) {
        Complete();
        return;
    }
    if (!closing) {
        closing = true;
        user->AppServiceShutdown();
    }
}

void AppServiceSocket::ShutdownTimeout() {
    LogWrite("AppServiceSocket::ShutdownTimeout %s %s %s %d %d %d", serviceId.c_str(), GetAppName(), GetAppDomain(),
             closed ? 0 : 1, connected ? 1 : 0, socket ? 1 : 0);
    if (!closed) user->AppServiceShutdownTimeout();
}

void AppServiceSocket::TryClose() {
    closed = true;
    if (shutdownAsked) Complete();
}

void AppServiceSocket::Complete() {
    if (connected && socket) {
        // The manager ends the service once it has this.
        std::string message = "{\"mt\":\"AppServiceCloseComplete\",\"appServiceID\":\"";
        for (char c : serviceId) {
            if (c == '"' || c == '\\') message += '\\';
            if (static_cast<unsigned char>(c) >= 0x20) message += c;
        }
        message += "\"}";
        socket->Send(message.c_str(), message.size() + 1);
        return;
    }
    if (registered) {
        registered = false;
        iomux->UnregisterShutdownHandler(this);
    }
}
