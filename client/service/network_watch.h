#pragma once

#include <cstdint>

#include "client/core/iomux.h"
#include "platform/netwatch/netwatch.h"

class ClientUDPSocketProvider;
class ClientTCPSocketProvider;
class IInstanceLog;

class UNetworkWatch {
public:
    // After the checks of one network change: the machine's IPv4 address (network byte order,
    // 0 for none) and whether it differs from the one before.
    virtual void NetworkWatchChanged(uint32_t address, bool addressChanged) = 0;

protected:
    ~UNetworkWatch() = default;
};

// Keeps the client's sockets working across network changes, as the shell's notifications do
// elsewhere: once links, addresses or default routes have settled after a change, connections
// whose local address is gone are shut down (ClientTCPSocketProvider::CheckInterfaces), and when
// the machine's address changed the descriptors of bound UDP sockets and TCP listeners are
// closed and reopened.
class NetworkWatch : public UIoContext, public UTimer {
public:
    // Changes arriving closer together than this are handled as one.
    static constexpr unsigned SETTLE_MS = 200;

    NetworkWatch(IIoMux* iomux, ClientUDPSocketProvider* udp, ClientTCPSocketProvider* tcp, IInstanceLog* log,
                 UNetworkWatch* user = nullptr);
    ~NetworkWatch() override;

    // False (and logged) when the system offers no change notifications.
    bool Start();
    void Stop();
    // The checks of one change, at once.
    void Check();

    void IoContextNotify(bool read, bool write, int position) override;
    void TimerOnTimeout(ITimer* timer) override;

private:
    IIoMux* iomux;
    ClientUDPSocketProvider* udp;
    ClientTCPSocketProvider* tcp;
    IInstanceLog* log;
    UNetworkWatch* user;
    netwatch::Watcher watcher;
    ITimer settle;
    uint32_t address = 0;
};
