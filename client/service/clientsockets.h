#pragma once

#include <cstdint>
#include <sys/socket.h>

#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/service/tcpsocket.h"
#include "client/service/udpsocket.h"
#include "client/service/udsocket.h"

struct ifaddrs;

class ClientUDPSocketProvider;
class ClientTCPSocketProvider;
class ClientUDSocketProvider;

// The socket providers the program uses, created once at start; the caller owns them.
ClientUDPSocketProvider* CreateUDPSocketProvider();
ClientTCPSocketProvider* CreateTCPSocketProvider();
ClientUDSocketProvider* CreateUDSocketProvider();

// The IPv4 address (network byte order) of the machine's network: that of the regular interface
// carrying the default route, else of a point-to-point link; 0 when there is none. The shell
// compares it with the one it saw last to notice a network change.
uint32_t ios_network_interfaces();

// Whether the interface list holds the local address of a connection: IPv4 and IPv6 addresses
// compare by their bytes, link-local IPv6 addresses also by their scope (the interface index).
bool interface_list_has_address(const ifaddrs* list, const sockaddr* local);

// What the shell hears about socket activity.
class IClientSockets {
public:
    virtual ~IClientSockets() = default;
    virtual void StartTimer(unsigned ms) = 0;
    virtual void StopTimer() = 0;
    virtual void SocketsActive(int count) = 0;
    virtual void CommunicationActive(bool active) = 0;
    virtual void MulticastReceiveActive(int count) = 0;
};

class UClientSockets {
public:
    // One tick of the window of activity after TCP traffic.
    virtual void ActivityTimer() = 0;

protected:
    ~UClientSockets() = default;
};

class ios_sockets_user_timer : public ITimer {
public:
    using ITimer::ITimer;
};

class IosSockets : public IClientSockets, public UTimerSubclass<ios_sockets_user_timer> {
public:
    IosSockets(IIoMux* iomux, UClientSockets* owner) : iomux(iomux), owner(owner), timer(iomux, this) {}
    void StartTimer(unsigned ms) override { timer.Start(ms); }
    void StopTimer() override { timer.Cancel(); }
    void SocketsActive(int count) override;
    void CommunicationActive(bool active) override;
    void MulticastReceiveActive(int count) override;
    void TimerOnTimeout(ios_sockets_user_timer* t) override;

private:
    IIoMux* iomux;
    UClientSockets* owner;
    ios_sockets_user_timer timer;
};

// The process-wide record of socket activity, on the event-loop thread.
class ClientSockets : public UClientSockets {
public:
    static ClientSockets& Get();

    // Makes the object that tells the shell; tests put a recorder in its place.
    using Factory = IClientSockets* (*)(IIoMux* iomux, UClientSockets* owner);
    static Factory factory;

    // The shell's notifications that the first UDP socket was bound and that the last one went
    // away; it registers them at start-up. Without them nobody is told.
    using Notification = void (*)();
    static void SetCommunicationNotifier(Notification start, Notification end);
    static Notification communicationStart;
    static Notification communicationEnd;

    void ProviderCounted(IIoMux* iomux);
    void ProviderReleased();
    void DatagramCounted();
    void DatagramUncounted();
    void MulticastCounted();
    void MulticastUncounted();
    // A client TCP socket asked for read readiness.
    void ReceiveActivity();
    void ActivityTimer() override;

    int Providers() const { return providers; }
    int BoundDatagramSockets() const { return boundDatagramSockets; }
    int MulticastReceivers() const { return multicastReceivers; }
    int ActivityTicks() const { return activityTicks; }

private:
    IClientSockets* clientSockets = nullptr;
    int providers = 0;
    int boundDatagramSockets = 0;
    int multicastReceivers = 0;
    int activityTicks = 0;
};

class ClientUDPSocket : public UDPSocket, public istd::listElement<ClientUDPSocket> {
public:
    ClientUDPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ClientUDPSocketProvider* provider);
    ~ClientUDPSocket() override;

    void NotifyBindResult(const char* localAddress, uint16_t localPort) override;
    void NotifyShutdown(socket_shutdown_reason_t reason) override;

    // Network change: the descriptor goes, the socket stays as it is.
    bool InReopenState() const;
    bool TakesPartInReopen() const { return fd >= 0 && InReopenState(); }
    void CloseDescriptor();
    void ReopenDescriptor();

    bool counted = false;
    bool multicastReceiver = false;

private:
    void Uncount();
};

class ClientTCPSocket : public TCPSocket, public istd::listElement<ClientTCPSocket> {
public:
    ClientTCPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ClientTCPSocketProvider* provider);

    using TCPSocket::Bind;
    void Connect(const char* address, const char* serverName = nullptr) override;
    void RequestIoEvents(bool read, bool write) override;

    bool InReopenState() const;
    bool TakesPartInReopen() const { return fd >= 0 && InReopenState(); }
    void CloseDescriptor();
    void ReopenDescriptor();
    // Ends the connection when its interface is gone, or a connect for which no interface of
    // its family exists. The object may be gone when this returns.
    void CheckInterface();
    // Ends a connection the network change took, as a failure (SSR_SOCKET_ERROR). The object may
    // be gone when this returns.
    void Cut();

private:
    ClientTCPSocketProvider* clientProvider;
};

class ClientUDSocket : public UDSocket, public istd::listElement<ClientUDSocket> {
public:
    ClientUDSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ClientUDSocketProvider* provider);
    void RequestIoEvents(bool read, bool write) override;
};

class ClientUDPSocketProvider : public UDPSocketProvider {
public:
    ~ClientUDPSocketProvider() override;
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override;

    void CloseDescriptors();
    void ReopenDescriptors();

    bool counted = false;
    istd::list<ClientUDPSocket> sockets;
};

class ClientTCPSocketProvider : public TCPSocketProvider {
public:
    ClientTCPSocketProvider();
    ~ClientTCPSocketProvider() override;
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override;

    void CloseDescriptors();
    void ReopenDescriptors();
    void ShutdownConnected();
    void CheckInterfaces();

    bool counted = false;
    istd::list<ClientTCPSocket> sockets;
    ifaddrs* interfaces = nullptr; // only while CheckInterfaces runs
    bool hasIPv4 = false;
    bool hasIPv6 = false;

private:
    friend class ClientTCPSocket;
    // Sets the family flags from a list; both when the list is missing or holds neither.
    void SetFamilies(const ifaddrs* list);
};

class ClientUDSocketProvider : public UDSocketProvider {
public:
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override;
};
