#pragma once

#include <sys/socket.h>

#include "client/core/iomux.h"
#include "client/service/socket.h"
#include "client/service/socket_util.h"

// Non-blocking TCP socket on the event loop: one connect or one listen per life, a send queue
// that keeps the order of data the system did not take at once, receives that fill the caller's
// buffer completely or partially.
class TCPSocket : public ISocket, public UIoContext, public UIoExec {
public:
    TCPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider);
    ~TCPSocket() override;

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
    void SetQoS(int trafficClass) override;
    void ReplaceUser(USocket* newUser, bool* accepted = nullptr, const char** remoteAddress = nullptr,
                     const char** serverName = nullptr) override;

    // Asks the loop for the next readiness needed; nothing here, the client socket overrides it.
    virtual void RequestIoEvents(bool read, bool write) { (void)read, (void)write; }
    virtual void OpenSocket(bool useIPv6);
    virtual void IoContextNotify(bool read, bool write);
    virtual void IoExec(int kind);

    void IoContextNotify(bool read, bool write, int position) override;
    void IoExec(void* context) override;

    // The close: reports SocketShutdown unless posts are still pending (then the last one closes).
    // The object may be gone when this returns.
    void DoShutdown();

    socket_state_t State() const { return state; }
    bool IsServer() const { return isServer; }

protected:
    enum Kind {
        KIND_SEND_DONE = 1,
        KIND_RECEIVE = 2,
        KIND_BIND_DONE = 3,
        KIND_SHUTDOWN = 4,
        KIND_ACCEPT = 5,
        KIND_EMPTY_RECEIVE = 6
    };

    void Post(Kind kind);
    void SetReason(socket_shutdown_reason_t reason) {
        if (shutdownReason == SSR_NORMAL) shutdownReason = reason;
    }
    bool SendQueuedData();
    bool ReceiveData();
    bool DoAccept();
    void BindDone();
    bool PeekByte(bool* endOfStream = nullptr);
    bool ReadSocketError(int* error);

    IIoMux* iomux;
    IInstanceLog* log;
    ISocketProvider* provider;
    USocket* user;
    bool useIPv6 = false;
    socket_state_t state = SST_CLOSED;
    sockutil::SendQueue sendQueue;
    sockaddr_storage connectAddress{};
    sockaddr_storage bindAddress{}; // after the bind: the address the system reports
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    size_t recvReceived = 0;
    bool recvPartial = false;
    int pendingExecs = 0;
    bool shutdownRequested = false;
    socket_shutdown_reason_t shutdownReason = SSR_NORMAL;
    bool isServer = false;
    bool accepted = false;
    int acceptedFd = -1;
    char* remoteAddress = nullptr;
    char* serverName = nullptr;
    sockutil::DumpRedactor sendDump;
    sockutil::DumpRedactor recvDump;
};
