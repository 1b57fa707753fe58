#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "client/core/iomux.h"
#include "client/service/socket.h"

// Non-blocking datagram socket on the event loop. Every send goes to the system at once and is
// answered by one SocketSendResult; each Recv delivers one datagram. Failures of sends and
// receives never close the socket. A bind to a group address makes it a multicast receiver.
class UDPSocket : public ISocket, public UIoContext, public UIoExec {
public:
    UDPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider);
    ~UDPSocket() override;

    using ISocket::Bind;
    void Connect(const char* address, const char* serverName = nullptr) override;
    void Bind(const char* localAddress = nullptr, uint16_t localPort = 0) override;
    void GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) override;
    void Listen() override {}
    void Accept(USocket*) override {}
    void Shutdown() override;
    void Send(const void* data, size_t length) override;
    void SendTo(const void* data, size_t length, IPaddr destination, uint16_t port) override;
    void Recv(void* buffer, size_t length, bool recvPartial = false) override;
    void SetQoS(int trafficClass) override;
    void ReplaceUser(USocket* newUser, bool* accepted = nullptr, const char** remoteAddress = nullptr,
                     const char** serverName = nullptr) override;

    virtual void NotifyBindResult(const char* localAddress, uint16_t localPort);
    virtual void NotifyShutdown(socket_shutdown_reason_t reason);
    virtual void OpenSocket(bool useIPv6);
    virtual void IoContextNotify(bool read, bool write);
    virtual void IoExec(int kind);

    void IoContextNotify(bool read, bool write, int position) override;
    void IoExec(void* context) override;

    void DoShutdown();

    socket_state_t State() const { return state; }
    bool IsMulticast(const char* text);

protected:
    enum Kind { KIND_CONNECT_DONE = 1, KIND_BIND_DONE = 2, KIND_SHUTDOWN = 3, KIND_SEND_DONE = 4, KIND_RECEIVE = 5 };

    void Post(Kind kind);
    bool BindIPv4(const char* address, uint16_t port);
    bool BindIPv6(const char* address, uint16_t port);
    void BindDone();
    void ConnectDone();
    void ReceiveData();
    // Joins the group kept in the membership record again (after a new descriptor was opened).
    bool JoinGroup();

    bool useIPv6 = false;
    IIoMux* iomux;
    USocket* user;
    IInstanceLog* log;
    ISocketProvider* provider;
    socket_state_t state = SST_CLOSED;
    sockaddr_storage connectAddress{};
    sockaddr_storage bindAddress{};
    IPaddr localAddress{};
    uint8_t* recvBuffer = nullptr;
    size_t recvLength = 0;
    int pendingExecs = 0;
    bool shutdownRequested = false;
    bool multicast = false;
    bool connected = false;
    ip_mreq membershipIPv4{};
    ipv6_mreq membershipIPv6{};
    socket_shutdown_reason_t shutdownReason = SSR_NORMAL;
};
