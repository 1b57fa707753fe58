#include "client/service/socket.h"

#include "client/core/debug.h"
#include "client/service/tcpsocket.h"
#include "client/service/udpsocket.h"

ISocket* ISocketProvider::UpgradeToTLSSocket(ISocket*, IIoMux*, USocket*, IInstanceLog*, ISocketContext*) {
    RAISE_ASSERT("UpgradeToTLSSocket() only allowed for TLSSocketProviders!");
}

ISocketContext* UDPSocketProvider::CreateSocketContext(IInstanceLog*) {
    return new UDPSocketContext();
}

ISocket* UDPSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6,
                                         ISocketContext*) {
    auto* socket = static_cast<UDPSocket*>(AllocateSocket(iomux, user, log));
    socket->OpenSocket(useIPv6);
    return socket;
}

ISocketContext* TCPSocketProvider::CreateSocketContext(IInstanceLog*) {
    return new TCPSocketContext();
}

ISocket* TCPSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6,
                                         ISocketContext*) {
    auto* socket = static_cast<TCPSocket*>(AllocateSocket(iomux, user, log));
    socket->OpenSocket(useIPv6);
    return socket;
}

ISocketContext* UDSocketProvider::CreateSocketContext(IInstanceLog*) {
    return new UDSocketContext();
}

// The descriptor is made by the first Connect or Bind.
ISocket* UDSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool, ISocketContext*) {
    return AllocateSocket(iomux, user, log);
}
