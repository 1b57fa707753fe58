#include "client/service/socket.h"

#include <cstring>
#include <memory>

#include "client/core/debug.h"
#include "client/service/tcpsocket.h"
#include "client/service/udpsocket.h"

ISocket* ISocketProvider::UpgradeToTLSSocket(ISocket*, IIoMux*, USocket*, IInstanceLog*, ISocketContext*) {
    RAISE_ASSERT("UpgradeToTLSSocket() only allowed for TLSSocketProviders!");
}

void ISocket::SendWithHead(const void* head, size_t headLength, const void* body, size_t bodyLength) {
    if (!bodyLength || !headLength) {
        Send(headLength ? head : body, headLength + bodyLength);
        return;
    }
    std::unique_ptr<uint8_t[]> joined(new uint8_t[headLength + bodyLength]);
    std::memcpy(joined.get(), head, headLength);
    std::memcpy(joined.get() + headLength, body, bodyLength);
    Send(joined.get(), headLength + bodyLength);
}

// A failure to open is reported later, as SocketShutdown with SSR_OPEN_FAILED.
template <class Socket>
static ISocket* create_opened(ISocketProvider* provider, IIoMux* iomux, USocket* user, IInstanceLog* log,
                              bool useIPv6) {
    auto* socket = static_cast<Socket*>(provider->AllocateSocket(iomux, user, log));
    socket->OpenSocket(useIPv6);
    return socket;
}

ISocketContext* UDPSocketProvider::CreateSocketContext(IInstanceLog*) {
    return new UDPSocketContext();
}

ISocket* UDPSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6,
                                         ISocketContext*) {
    return create_opened<UDPSocket>(this, iomux, user, log, useIPv6);
}

ISocketContext* TCPSocketProvider::CreateSocketContext(IInstanceLog*) {
    return new TCPSocketContext();
}

ISocket* TCPSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6,
                                         ISocketContext*) {
    return create_opened<TCPSocket>(this, iomux, user, log, useIPv6);
}

ISocketContext* UDSocketProvider::CreateSocketContext(IInstanceLog*) {
    return new UDSocketContext();
}

// The descriptor is made by the first Connect or Bind.
ISocket* UDSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool, ISocketContext*) {
    return AllocateSocket(iomux, user, log);
}
