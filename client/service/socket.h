#pragma once

#include <cstddef>
#include <cstdint>

#include "client/core/ipaddr.h"

class IIoMux;
class IInstanceLog;
class USocket;

// States shared by every socket kind.
enum socket_state_t : int32_t {
    SST_CLOSED = 0,
    SST_OPENED = 1,
    SST_CONNECTING = 2,
    SST_CONNECTED = 3,
    SST_SHUTDOWN = 4,
    SST_BIND_DONE = 5,
    SST_BOUND = 6,
    SST_LISTENING = 7,
    SST_NEED_ACCEPT = 8, // the datagram kind uses this value for a failed bind
};

// Why a socket reported SocketShutdown; a socket keeps the first failure's reason.
enum socket_shutdown_reason_t : int32_t {
    SSR_NORMAL = 0,
    SSR_REMOTE_CLOSED = 1,
    SSR_SOCKET_ERROR = 2,
    SSR_INVALID_ADDRESS = 3,
    SSR_OPEN_FAILED = 4,
    SSR_CONNECT_FAILED = 5,
    SSR_CONNECTION_REFUSED = 6,
    SSR_BIND_FAILED = 7,
    SSR_LISTEN_FAILED = 8,
    SSR_ACCEPT_FAILED = 9,
    SSR_TLS_ERROR = 10,
    SSR_ADDRESS_IN_USE = 11,
    SSR_ALPN_REJECTED = 12,
};

// A socket of any kind. Every operation runs on the event-loop thread and answers through the
// user's USocket callbacks on that thread, never through a return value.
class ISocket {
public:
    virtual ~ISocket() = default;
    // "a.b.c.d:port" or "[address]:port"; a Unix-domain socket takes a path. The server name is
    // kept for the TLS layer (may be null).
    virtual void Connect(const char* address, const char* serverName = nullptr) = 0;
    virtual void Bind(const char* localAddress = nullptr, uint16_t localPort = 0) = 0;
    virtual void Bind(const char* localAddress, uint16_t localPort, bool reuseAddr) {
        (void)localAddress, (void)localPort, (void)reuseAddr;
    }
    virtual void GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) { (void)buffer, (void)size, (void)port; }
    virtual void GetRemoteAddress(char* buffer, uint32_t size, uint16_t* port) { (void)buffer, (void)size, (void)port; }
    virtual void Listen() = 0;
    virtual void Accept(USocket* remoteUser) = 0;
    virtual void Shutdown() = 0;
    virtual void Send(const void* data, size_t length) = 0;
    // A message's head and body as one send with one SocketSendResult. Kinds that can hand both
    // pieces to the system in one call override it; this one sends a joined copy.
    virtual void SendWithHead(const void* head, size_t headLength, const void* body, size_t bodyLength);
    // The same for a body whose bytes outlive the socket (compiled-in files): kinds that keep what
    // the system did not take keep a view of the body instead of a copy; this one copies.
    virtual void SendWithStaticBody(const void* head, size_t headLength, const void* body, size_t bodyLength) {
        SendWithHead(head, headLength, body, bodyLength);
    }
    virtual void SendTo(const void* data, size_t length, IPaddr destination, uint16_t port) {
        (void)data, (void)length, (void)destination, (void)port;
    }
    virtual void Recv(void* buffer, size_t length, bool recvPartial = false) = 0;
    // 2: expedited forwarding, 1: assured forwarding 41.
    virtual void SetQoS(int trafficClass) { (void)trafficClass; }
    virtual void ReplaceUser(USocket* newUser, bool* accepted = nullptr, const char** remoteAddress = nullptr,
                             const char** serverName = nullptr) = 0;
    virtual void SetPeerAddress(const char* peerAddress) { (void)peerAddress; }
};

// The callbacks of a socket's user. The first argument is the socket concerned.
class USocket {
public:
    virtual void SocketConnectComplete(ISocket* socket) { (void)socket; }
    // Port 0 reports a failed datagram bind.
    virtual void SocketBindResult(ISocket* socket, const char* localAddress, uint16_t localPort) {
        (void)socket, (void)localAddress, (void)localPort;
    }
    // The address is null for Unix-domain sockets. Answer with ISocket::Accept.
    virtual void SocketListenResult(ISocket* socket, const char* remoteAddress, uint16_t remotePort) {
        (void)socket, (void)remoteAddress, (void)remotePort;
    }
    // An accepted connection whose socket is still being set up (a TLS handshake runs): the user
    // may shut it down (SocketShutdown follows); SocketAcceptComplete comes with the same socket.
    virtual void SocketAcceptStarted(ISocket* socket) { (void)socket; }
    // The argument is the new connected socket, now owned by this user.
    virtual void SocketAcceptComplete(ISocket* socket) { (void)socket; }
    // The last callback of a socket's life; only now may the owner delete it.
    virtual void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) = 0;
    virtual void SocketSendResult(ISocket* socket) { (void)socket; }
    virtual void SocketRecvResult(ISocket* socket, void* buffer, size_t length) {
        (void)socket, (void)buffer, (void)length;
    }
    virtual void SocketRecvFromResult(ISocket* socket, void* buffer, size_t length, const IPaddr& source,
                                      uint16_t sourcePort) {
        (void)socket, (void)buffer, (void)length, (void)source, (void)sourcePort;
    }
    // The buffer of a receive that will not complete.
    virtual void SocketRecvCanceled(ISocket* socket, void* buffer) = 0;
    virtual void SocketUpgradeToTLSComplete(ISocket* socket) { (void)socket; }
    // The application protocol the TLS server chose (empty when none); false refuses it.
    virtual bool SocketCheckAlpn(ISocket* socket, const char* protocol) {
        (void)socket, (void)protocol;
        return true;
    }

protected:
    ~USocket() = default;
};

// Per-socket settings; only the TLS kind gives them a meaning.
class ISocketContext {
public:
    virtual ~ISocketContext() = default;
    virtual void SetDtls(bool srtp) = 0;
    virtual void SetServerCertificate(const uint8_t* pem, size_t length, const char* hostName) = 0;
    virtual void SetClientCertificate(const uint8_t* pem, size_t length, const char* hostName) = 0;
    virtual const uint8_t* GetCertificateFingerprint(size_t* length) = 0;
    virtual void DisableClientCertificate() = 0;
    // Null-terminated array of protocol names.
    virtual void SetALPNProcotols(const char* const* protocols) = 0;
    // 0 fast, 1 normal, 2 strict.
    virtual void SetTlsProfile(int profile) = 0;
};

// A context without settings, for the plain kinds.
class PlainSocketContext : public ISocketContext {
public:
    void SetDtls(bool) override {}
    void SetServerCertificate(const uint8_t*, size_t, const char*) override {}
    void SetClientCertificate(const uint8_t*, size_t, const char*) override {}
    const uint8_t* GetCertificateFingerprint(size_t* length) override {
        if (length) *length = 0;
        return nullptr;
    }
    void DisableClientCertificate() override {}
    void SetALPNProcotols(const char* const*) override {}
    void SetTlsProfile(int) override {}
};

class UDPSocketContext : public PlainSocketContext {};
class TCPSocketContext : public PlainSocketContext {};
class UDSocketContext : public PlainSocketContext {};

// The factory of one socket kind. A provider must outlive the sockets it made.
class ISocketProvider {
public:
    virtual ~ISocketProvider() = default;
    // A new context owned by the caller.
    virtual ISocketContext* CreateSocketContext(IInstanceLog* log) = 0;
    // A new socket owned by the caller.
    virtual ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6 = false,
                                  ISocketContext* context = nullptr) = 0;
    // Wraps a connected TCP socket in TLS; only the TLS provider offers it.
    virtual ISocket* UpgradeToTLSSocket(ISocket* fromTCPSocket, IIoMux* iomux, USocket* user, IInstanceLog* log,
                                        ISocketContext* context = nullptr);
    // A socket object without a descriptor; also used by a listener for each accepted connection.
    virtual ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) = 0;
};

class UDPSocketProvider : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog* log) override;
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6 = false,
                          ISocketContext* context = nullptr) override;
};

class TCPSocketProvider : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog* log) override;
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6 = false,
                          ISocketContext* context = nullptr) override;
};

class UDSocketProvider : public ISocketProvider {
public:
    ISocketContext* CreateSocketContext(IInstanceLog* log) override;
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6 = false,
                          ISocketContext* context = nullptr) override;
};
