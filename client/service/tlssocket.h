#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/service/socket.h"
#include "client/service/socket_util.h"
#include "client/service/ssl.h"

class TLSSocket;

// The provider of TLS sockets, built on the TCP provider (which it does not own).
class TLSSocketProvider : public ISocketProvider {
public:
    explicit TLSSocketProvider(ISocketProvider* tcpProvider) : tcpProvider(tcpProvider) {}

    // An SSLSocketContext owned by the caller.
    ISocketContext* CreateSocketContext(IInstanceLog* log) override;
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool useIPv6 = false,
                          ISocketContext* context = nullptr) override;
    // Wraps a connected TCP socket: the server side of the handshake when a listener accepted it,
    // else the client side. The user hears SocketUpgradeToTLSComplete.
    ISocket* UpgradeToTLSSocket(ISocket* fromTCPSocket, IIoMux* iomux, USocket* user, IInstanceLog* log,
                                ISocketContext* context = nullptr) override;
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override;
    // The TLS form: a socket around the given TCP socket (an upgrade) or none yet.
    TLSSocket* AllocateSocket(IIoMux* iomux, USocket* user, ISocketContext* context, IInstanceLog* log,
                              ISocket* tcpSocket);

private:
    ISocketProvider* tcpProvider;
};

// The TLS provider over a TCP provider; the caller owns it.
TLSSocketProvider* CreateTLSSocketProvider(ISocketProvider* tcpProvider);

// A TLS connection as a socket: an inner TCP socket carries the bytes, an ISSLInstance turns them
// into plaintext and back, and this socket pumps between the two and reports to its user as a
// plain stream socket would. Event-loop thread only.
class TLSSocket : public ISocket, public USocket, public UIoExec {
    friend class TLSSocketProvider;

public:
    enum State : int32_t {
        TLS_SOCKET_OFFLINE = 0,
        TLS_SOCKET_HANDSHAKE = 1,
        TLS_SOCKET_CONNECTED = 2,
        TLS_SOCKET_BIND_DONE = 4,
        TLS_SOCKET_LISTEN = 5,
        TLS_SOCKET_NEED_ACCAEPT = 6,
        TLS_SOCKET_FAILED = 7,
        TLS_SOCKET_HANDSHAKE_DONE = 8,
        TLS_SOCKET_ALPN_REFUSED = 9,
        TLS_SOCKET_CLOSING = 10,
        TLS_SOCKET_CLOSE_TCP = 11,
    };

    TLSSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, TLSSocketProvider* provider, ISocketContext* context,
              ISocket* tcpSocket);
    ~TLSSocket() override;

    // ISocket
    void Connect(const char* address, const char* serverName = nullptr) override;
    void Bind(const char* localAddress = nullptr, uint16_t localPort = 0) override;
    void Bind(const char* localAddress, uint16_t localPort, bool reuseAddr) override;
    void GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) override;
    void GetRemoteAddress(char* buffer, uint32_t size, uint16_t* port) override;
    void Listen() override;
    void Accept(USocket* remoteUser) override;
    void Shutdown() override;
    void Send(const void* data, size_t length) override;
    void Recv(void* buffer, size_t length, bool recvPartial = false) override;
    void ReplaceUser(USocket* newUser, bool* accepted = nullptr, const char** remoteAddress = nullptr,
                     const char** serverName = nullptr) override;

    // USocket of the inner TCP socket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketBindResult(ISocket* socket, const char* localAddress, uint16_t localPort) override;
    void SocketListenResult(ISocket* socket, const char* remoteAddress, uint16_t remotePort) override;
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;

    void IoExec(void* context) override;

    State GetState() const { return state; }
    // Whether the connection resumed a cached session.
    bool SessionResumed() const;

private:
    enum Exec {
        EXEC_READ = 1,       // plaintext for a waiting receive
        EXEC_SHUTDOWN = 2,   // a shutdown without inner socket
        EXEC_EMPTY_RECV = 3, // a receive of length 0
        EXEC_UPGRADE = 4,    // the handshake of an upgraded socket
    };
    // A block of plaintext given before it could be encrypted.
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t length;
        size_t offset; // encrypted so far
    };

    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Post(Exec kind);
    SSLSocketContext* SslContext() const;

    void StartHandshake(bool asServer);
    void HandshakeStep();
    void Established();
    void ArmTcpRecv();
    // Hands the waiting ciphertext to the inner socket as one send that completes userSends of
    // the user's sends.
    void SendSSLData(int userSends);
    // Encrypts and sends from *offset on; false when the layer must first read (the rest is tried
    // again later). The last piece completes one of the user's sends.
    bool SSLSend(const uint8_t* data, size_t length, size_t* offset);
    void FlushSendQueue();
    void Enqueue(const void* data, size_t length, size_t offset);
    // Reads plaintext for the waiting receive; false only without inner socket.
    bool ReadSSLData();
    // Hands kept plaintext of a closed peer to the pending receive.
    void DeliverHeld();
    // Close_notify when the connection stands and no post is pending.
    void SendCloseNotify();
    void ShutdownTcp();
    bool EncodedLeft() const { return ssl && ssl->EncodedPending() > 0; }
    // The last callback; the object may be gone afterwards.
    void ReportShutdown();

    IIoMux* iomux;
    IInstanceLog* log;
    TLSSocketProvider* provider;
    USocket* user;
    std::unique_ptr<ISocket> tcpSocket;
    ISocketContext* socketContext;
    std::unique_ptr<ISSLInstance> ssl;
    State state = TLS_SOCKET_OFFLINE;
    int pendingExecs = 0;
    bool shutdownRequested = false;
    bool tcpShutdownCalled = false;
    socket_shutdown_reason_t shutdownReason = SSR_NORMAL;
    bool server = false;
    bool accepted = false;
    bool upgrade = false;
    std::string remoteAddress;
    std::string serverName;
    std::deque<Block> sendQueue;
    // Each send handed to the inner socket, with the number of the user's sends it completes.
    std::deque<int> innerSends;
    std::vector<uint8_t> encodedBuffer;
    uint8_t tcpRecvBuffer[4096];
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    size_t recvFilled = 0;
    bool recvPartial = false;
    bool tcpRecvPosted = false;
    bool peerClosedWithData = false; // the peer has closed; its last plaintext waits in held
    std::vector<uint8_t> held;
    sockutil::DumpRedactor sendDump;
    sockutil::DumpRedactor recvDump;
};
