#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "client/service/socket_util.h"
#include "client/service/socketbase.h"

// Non-blocking datagram socket on the event loop. Every send goes to the system at once and is
// answered by one SocketSendResult; each Recv delivers one datagram. Failures of sends and
// receives never close the socket. A bind to a group address makes it a multicast receiver.
class UDPSocket : public SocketBase {
public:
    UDPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ISocketProvider* provider);
    ~UDPSocket() override;

    using ISocket::Bind;
    void Connect(const char* address, const char* serverName = nullptr) override;
    void Bind(const char* localAddress = nullptr, uint16_t localPort = 0) override;
    void GetLocalAddress(char* buffer, uint32_t size, uint16_t* port) override;
    void Listen() override {}
    void Accept(USocket*) override {}
    void Send(const void* data, size_t length) override;
    void SendTo(const void* data, size_t length, IPaddr destination, uint16_t port) override;
    void Recv(void* buffer, size_t length, bool recvPartial = false) override;
    void SetQoS(int trafficClass) override;

    using SocketBase::NotifyBindResult;
    using SocketBase::NotifyShutdown;
    virtual void OpenSocket(bool useIPv6);
    using SocketBase::IoContextNotify;
    using SocketBase::IoExec;
    void IoContextNotify(bool read, bool write) override;
    void IoExec(int kind) override;

    void DoShutdown();

    bool IsMulticast(const char* text);

protected:
    void OpenDescriptor() override { OpenSocket(useIPv6); }
    bool BindIPv4(const char* address, uint16_t port);
    bool BindIPv6(const char* address, uint16_t port);
    // A bind text split into its host and the port it names (which replaces the argument); false,
    // logged, when it is not one.
    bool SplitBindAddress(const char* address, char (&host)[sockutil::HOST_MAX], uint16_t* port);
    // The rest of a bind, alike for both families: a group or the given address, bind() and the
    // group join.
    bool BindHost(const char* address, const char* host, uint16_t port);
    void BindDone();
    void ConnectDone();
    void ReceiveData();
    // The hex dump of one datagram, with Authorization values masked.
    void DumpDatagram(const void* data, size_t length) const;
    // Registers the descriptor with the loop. Readability is asked for only while a receive waits
    // for it, so that a datagram nobody asked for yet does not wake the loop again and again.
    bool WatchDescriptor();
    // Joins the group kept in the membership record again (after a new descriptor was opened).
    bool JoinGroup();

    bool useIPv6 = false;
    sockaddr_storage connectAddress{};
    sockaddr_storage bindAddress{};
    IPaddr localAddress{};
    bool multicast = false;
    bool connected = false;
    ip_mreq membershipIPv4{};
    ipv6_mreq membershipIPv6{};
};
