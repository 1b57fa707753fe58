/*
 * Turns change notifications into checks of the client's sockets. A readable watcher descriptor
 * starts the settle timer, and its expiry runs Check, which compares the current address with the
 * one Start or the previous Check stored.
 */
#include "client/service/network_watch.h"

#include <cerrno>

#include "client/core/debug.h"
#include "client/service/clientsockets.h"
#include "client/service/socket_util.h"

using sockutil::errtext;
using sockutil::id;

NetworkWatch::NetworkWatch(IIoMux* iomux, ClientUDPSocketProvider* udp, ClientTCPSocketProvider* tcp, IInstanceLog* log,
                           UNetworkWatch* user)
    : iomux(iomux), udp(udp), tcp(tcp), log(log ? log : sockutil::silent_log()), user(user), settle(iomux, this) {}

NetworkWatch::~NetworkWatch() {
    Stop();
}

bool NetworkWatch::Start() {
    if (watcher.Fd() >= 0) return true;
    if (!watcher.Open()) {
        int e = errno;
        if (debug)
            debug->printf("NetworkWatch(%08x)::Start #WARNING no network notifications (%u : %s)", id(this), e,
                          errtext(e));
        return false;
    }
    if (!iomux->FDRegister(watcher.Fd(), this, false)) {
        watcher.Close();
        if (debug) debug->printf("NetworkWatch(%08x)::Start #WARNING no room in the event loop", id(this));
        return false;
    }
    // The baseline for the first Check; without it, any address would differ from the initial 0
    // and count as a change.
    address = ios_network_interfaces();
    return true;
}

void NetworkWatch::Stop() {
    settle.Cancel();
    if (watcher.Fd() >= 0) {
        // The loop must let go of the descriptor before it is closed.
        iomux->FDUnregister(this);
        watcher.Close();
        fd = -1;
    }
}

void NetworkWatch::IoContextNotify(bool read, bool, int) {
    if (read && watcher.Drain()) settle.Start(SETTLE_MS);
}

void NetworkWatch::TimerOnTimeout(ITimer*) {
    Check();
}

void NetworkWatch::Check() {
    uint32_t now = ios_network_interfaces();
    bool changed = now != address;
    auto* q = reinterpret_cast<const uint8_t*>(&now);
    ILOG(log, LOG_TCP | LOG_UDP, "NetworkWatch(%08x)::Check address %u.%u.%u.%u%s", id(this), q[0], q[1], q[2], q[3],
         changed ? " changed" : "");
    address = now;
    // Runs even when the address is unchanged, since a change may concern another interface.
    if (tcp) tcp->CheckInterfaces();
    if (changed) {
        // Both providers close everything before either reopens, so no new descriptor coexists
        // with an old one.
        if (udp) udp->CloseDescriptors();
        if (tcp) tcp->CloseDescriptors();
        if (udp) udp->ReopenDescriptors();
        if (tcp) tcp->ReopenDescriptors();
    }
    if (user) user->NetworkWatchChanged(now, changed);
}
