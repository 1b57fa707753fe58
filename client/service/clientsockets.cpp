/*
 * Implements UDP, TCP and Unix domain sockets with their providers, and keeps one process-wide
 * record of socket activity that it reports to the shell. UDP and TCP sockets enter their
 * provider's list when allocated, and the first one counts the provider in the record, which
 * creates the notifier object. Binds, shutdowns and read requests then move the record's counters,
 * and the shell hears only of changes between idle and active. On a network change,
 * CloseDescriptors followed by ReopenDescriptors gives bound sockets new descriptors in place,
 * while CheckInterfaces or ShutdownConnected ends TCP connections that cannot be carried over.
 * Several of these calls may delete the socket they work on, so lists are walked with visit_all
 * there.
 */
#include "client/service/clientsockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include "client/core/debug.h"
#include "client/service/socket_util.h"
#include "platform/netwatch/netwatch.h"

using sockutil::errtext;
using sockutil::id;

namespace {

// Visits every element of a list while the visit may delete any element of it (the visited one
// included): the elements wait in a second list and each goes back before it is visited, so a
// deleted element simply leaves whichever list it is in.
template <class T, class F>
void visit_all(istd::list<T>& list, F visit) {
    // The first loop ends only because push_back takes an element out of the list it was in.
    // Elements added to the list during the visit are not in the second list, so they are not
    // visited.
    istd::list<T> pending;
    while (T* element = list.front()) pending.push_back(element);
    while (T* element = pending.front()) {
        list.push_back(element);
        visit(element);
    }
}

IClientSockets* make_ios_sockets(IIoMux* iomux, UClientSockets* owner) {
    return new IosSockets(iomux, owner);
}

// A new socket of a listing provider, which is counted in the activity record from its first one.
template <class Socket, class Provider>
Socket* allocate_listed(Provider* provider, IIoMux* iomux, USocket* user, IInstanceLog* log) {
    // The provider is counted here and not in its constructor because the event loop is first
    // known here. A provider that never allocated stays uncounted, and its destructor then
    // releases nothing.
    if (!provider->counted) {
        provider->counted = true;
        ClientSockets::Get().ProviderCounted(iomux);
    }
    auto* socket = new Socket(iomux, user, log, provider);
    provider->sockets.push_back(socket);
    return socket;
}

// Network change: the listed sockets that take part lose their descriptors, and get new ones.
template <class Socket>
void close_descriptors(istd::list<Socket>& sockets) {
    // The next element is read after the descriptor is closed, so CloseDescriptor must leave the
    // socket alive and in its list.
    for (Socket* s = sockets.front(); s; s = s->goNext())
        if (s->TakesPartInReopen()) s->CloseDescriptor();
}

template <class Socket>
void reopen_descriptors(istd::list<Socket>& sockets) {
    // A negative descriptor in one of the reopen states marks a socket that CloseDescriptor
    // emptied; sockets that still have a descriptor are passed over. A failed reopen may shut the
    // socket down, hence visit_all.
    visit_all(sockets, [](Socket* s) {
        if (s->fd < 0 && s->InReopenState()) s->ReopenDescriptor();
    });
}

} // namespace

ClientUDPSocketProvider* CreateUDPSocketProvider() {
    return new ClientUDPSocketProvider();
}
ClientTCPSocketProvider* CreateTCPSocketProvider() {
    return new ClientTCPSocketProvider();
}
ClientUDSocketProvider* CreateUDSocketProvider() {
    return new ClientUDSocketProvider();
}

uint32_t ios_network_interfaces() {
    return netwatch::PrimaryIPv4(netwatch::ReadInterfaces());
}

bool interface_list_has_address(const ifaddrs* list, const sockaddr* local) {
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // Interfaces can be listed without an address. Ports play no part in the comparison, and a
        // local address that is neither IPv4 nor IPv6 is never found.
        if (!a->ifa_addr || a->ifa_addr->sa_family != local->sa_family) continue;
        if (local->sa_family == AF_INET) {
            auto* l = reinterpret_cast<const sockaddr_in*>(local);
            auto* e = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (l->sin_addr.s_addr == e->sin_addr.s_addr) return true;
        } else if (local->sa_family == AF_INET6) {
            auto* l = reinterpret_cast<const sockaddr_in6*>(local);
            auto* e = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (std::memcmp(&l->sin6_addr, &e->sin6_addr, sizeof(in6_addr)) != 0) continue;
            // The same link-local address may exist on several links; the scope tells them apart.
            if (IN6_IS_ADDR_LINKLOCAL(&l->sin6_addr) && l->sin6_scope_id != e->sin6_scope_id) continue;
            return true;
        }
    }
    return false;
}

// ---- activity record

void IosSockets::SocketsActive(int count) {
    if (debug) debug->printf("Sockets active %i", count);
}

void IosSockets::CommunicationActive(bool active) {
    // Either function may be null, at start-up for example, and the change then goes unreported.
    ClientSockets::Notification notify = active ? ClientSockets::communicationStart : ClientSockets::communicationEnd;
    if (notify) notify();
}

void IosSockets::MulticastReceiveActive(int count) {
    if (debug) debug->printf("Multicast receive active %i", count);
}

void IosSockets::TimerOnTimeout(ios_sockets_user_timer*) {
    owner->ActivityTimer();
}

ClientSockets::Factory ClientSockets::factory = make_ios_sockets;
ClientSockets::Notification ClientSockets::communicationStart = nullptr;
ClientSockets::Notification ClientSockets::communicationEnd = nullptr;

void ClientSockets::SetCommunicationNotifier(Notification start, Notification end) {
    communicationStart = start;
    communicationEnd = end;
}

ClientSockets& ClientSockets::Get() {
    static ClientSockets record;
    return record;
}

// Only the first provider makes the notifier, so its event loop runs the activity timer for all
// providers that follow.
void ClientSockets::ProviderCounted(IIoMux* iomux) {
    if (providers == 0) clientSockets = factory(iomux, this);
    providers++;
}

// When the last provider goes, an open activity window is closed first: the timer is stopped and
// the shell told, since both need the notifier that is deleted next. The datagram and multicast
// counters are kept, and their methods test for the null notifier.
void ClientSockets::ProviderReleased() {
    if (providers <= 0) return;
    if (--providers > 0) return;
    if (activityTicks != 0) {
        activityTicks = 0;
        clientSockets->StopTimer();
        clientSockets->SocketsActive(0);
    }
    delete clientSockets;
    clientSockets = nullptr;
}

// The shell sees sockets as active while a UDP socket is bound or the TCP window is open, and each
// side checks the other before reporting. With activityTicks at 3, the first bind reports
// CommunicationActive(true) but not SocketsActive(1), which was already sent when the window
// opened.
void ClientSockets::DatagramCounted() {
    if (boundDatagramSockets == 0 && clientSockets) {
        clientSockets->CommunicationActive(true);
        if (activityTicks == 0) clientSockets->SocketsActive(1);
    }
    boundDatagramSockets++;
}

// If the last UDP socket goes while activityTicks is 2, only CommunicationActive(false) is sent;
// SocketsActive(0) is left to ActivityTimer when the window runs out.
void ClientSockets::DatagramUncounted() {
    if (boundDatagramSockets <= 0) return;
    if (--boundDatagramSockets == 0 && clientSockets) {
        clientSockets->CommunicationActive(false);
        if (activityTicks == 0) clientSockets->SocketsActive(0);
    }
}

// Only the steps from 0 to 1 and back to 0 are reported; a second receiver changes just the
// counter.
void ClientSockets::MulticastCounted() {
    if (multicastReceivers++ == 0 && clientSockets) clientSockets->MulticastReceiveActive(1);
}

void ClientSockets::MulticastUncounted() {
    if (multicastReceivers <= 0) return;
    if (--multicastReceivers == 0 && clientSockets) clientSockets->MulticastReceiveActive(0);
}

// Opens or refills a window of three one-second ticks. A request at 0 s sets 3 and starts the
// timer, which leaves 2, 1 and 0 at 1, 2 and 3 s. Another request at 2.5 s puts the count back to
// 3 without starting a second timer, so the window then ends at 5 s. A full window needs nothing,
// which keeps frequent read requests cheap.
void ClientSockets::ReceiveActivity() {
    if (!clientSockets || activityTicks > 2) return;
    if (activityTicks == 0) {
        if (boundDatagramSockets == 0) clientSockets->SocketsActive(1);
        clientSockets->StartTimer(1000);
    }
    activityTicks = 3;
}

// Starts the timer again while ticks remain. At zero the sockets are reported idle only if no UDP
// socket is bound, as a bound one keeps them active by itself.
void ClientSockets::ActivityTimer() {
    if (activityTicks == 0 || !clientSockets) return;
    if (--activityTicks > 0)
        clientSockets->StartTimer(1000);
    else if (boundDatagramSockets == 0)
        clientSockets->SocketsActive(0);
}

// ---- UDP

#define CULOG(fmt, ...)                                                                                                \
    ILOG(log, LOG_UDP, "ClientUDPSocket(%08x,%08x)::" fmt, id(this), id(user) __VA_OPT__(, ) __VA_ARGS__)

ClientUDPSocket::ClientUDPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ClientUDPSocketProvider* provider)
    : UDPSocket(iomux, user, log, provider) {}

ClientUDPSocket::~ClientUDPSocket() {
    Uncount();
}

// Runs at shutdown and again in the destructor; clearing both flags makes the second run do
// nothing, so a socket leaves each counter once.
void ClientUDPSocket::Uncount() {
    if (counted) ClientSockets::Get().DatagramUncounted();
    if (multicastReceiver) ClientSockets::Get().MulticastUncounted();
    counted = false;
    multicastReceiver = false;
}

// Port 0 is not counted as a bind. The flags keep a repeated bind of the same socket from counting
// twice, and the record is updated before the base class handles the result.
void ClientUDPSocket::NotifyBindResult(const char* address, uint16_t port) {
    if (port != 0 && !counted) {
        counted = true;
        ClientSockets::Get().DatagramCounted();
    }
    // A socket whose last bind was to a group address receives multicast.
    if (port != 0 && multicast && !multicastReceiver) {
        multicastReceiver = true;
        ClientSockets::Get().MulticastCounted();
    }
    UDPSocket::NotifyBindResult(address, port);
}

// The counters are corrected first, so nothing here touches the socket after the base class has
// handled the shutdown.
void ClientUDPSocket::NotifyShutdown(socket_shutdown_reason_t reason) {
    Uncount();
    UDPSocket::NotifyShutdown(reason);
}

// Connected sockets are included, unlike with TCP: a datagram socket has no connection state at
// the peer, so a new descriptor with the same addresses can carry on.
bool ClientUDPSocket::InReopenState() const {
    return state == SST_CONNECTING || state == SST_CONNECTED || state == SST_BIND_DONE || state == SST_BOUND;
}

void ClientUDPSocket::CloseDescriptor() {
    sockutil::close_descriptor(iomux, this);
}

// Repeats on the new descriptor what the old one had: options, bind, group, event loop and peer,
// in that order. The system calls are made directly and the state is kept, so the bind here does
// not pass through NotifyBindResult and the counters stay as they are. A failed bind or connect is
// logged only.
void ClientUDPSocket::ReopenDescriptor() {
    if (!ReopenInPlace()) return;
    bool bound = false;
    // A socket with no stored bind address skips this step. IPV6_V6ONLY has to be set before the
    // bind to take effect.
    if (bindAddress.ss_family == AF_INET || bindAddress.ss_family == AF_INET6) {
        int one = 1;
        if (useIPv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&bindAddress), sockutil::ip_record_length(useIPv6)) < 0) {
            int e = errno;
            CULOG("Bind%s bind() failed (%u : %s)", useIPv6 ? "IPv6" : "IPv4", e, errtext(e));
        } else {
            bound = true;
        }
    }
    // Memberships end with the old descriptor; a receiver must stay in its group.
    if (bound && multicast) JoinGroup();
    if (!WatchDescriptor()) {
        CULOG("ReopenDescriptor no room in the event loop");
        // The reason is set before Shutdown so that it is in place when the shutdown is handled;
        // the return keeps the connect below from running on a socket that was shut down.
        SetReason(SSR_OPEN_FAILED);
        Shutdown();
        return;
    }
    // For a datagram socket connect() only sets the peer, so sends without an address work again
    // and datagrams from others are filtered out.
    if (state == SST_CONNECTING || state == SST_CONNECTED) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&connectAddress), sockutil::ip_record_length(useIPv6)) < 0 &&
            errno != EINPROGRESS) {
            int e = errno;
            CULOG("Connect%s connect() failed (%u : %s)", useIPv6 ? "IPv6" : "IPv4", e, errtext(e));
        }
    }
}

ClientUDPSocketProvider::~ClientUDPSocketProvider() {
    if (counted) ClientSockets::Get().ProviderReleased();
    // the list's destructor unlinks the sockets; they are not ours to delete
}

ISocket* ClientUDPSocketProvider::AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) {
    return allocate_listed<ClientUDPSocket>(this, iomux, user, log);
}

void ClientUDPSocketProvider::CloseDescriptors() {
    close_descriptors(sockets);
}

void ClientUDPSocketProvider::ReopenDescriptors() {
    reopen_descriptors(sockets);
}

// ---- TCP

#define CTLOG(fmt, ...)                                                                                                \
    ILOG(log, LOG_TCP, "ClientTCPSocket(%08x,%08x)::" fmt, id(this), id(user) __VA_OPT__(, ) __VA_ARGS__)

ClientTCPSocket::ClientTCPSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ClientTCPSocketProvider* provider)
    : TCPSocket(iomux, user, log, provider), clientProvider(provider) {}

// The check comes last because it may end the connect at once and the object may then be gone. It
// needs the state that the base class has set.
void ClientTCPSocket::Connect(const char* address, const char* serverName) {
    TCPSocket::Connect(address, serverName);
    CheckInterface();
}

// Asking to read is what counts as TCP activity, even if the descriptor is not registered yet; a
// request for writing alone does not open the window.
void ClientTCPSocket::RequestIoEvents(bool read, bool write) {
    if (read) ClientSockets::Get().ReceiveActivity();
    if (fd >= 0 && registered) iomux->FDSetEvents(this, read, write);
}

// Connecting and connected sockets are left out, since a TCP connection cannot move to another
// descriptor. CheckInterface and ShutdownConnected deal with those.
bool ClientTCPSocket::InReopenState() const {
    return state == SST_BIND_DONE || state == SST_BOUND || state == SST_LISTENING;
}

void ClientTCPSocket::CloseDescriptor() {
    sockutil::close_descriptor(iomux, this);
}

void ClientTCPSocket::ReopenDescriptor() {
    if (!ReopenInPlace()) return;
    int one = 1;
    // Only SO_REUSEADDR, as for every bind of this kind.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
        int e = errno;
        CTLOG("Bind setsockopt() failed (%u : %s)", e, errtext(e));
    }
    if (useIPv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&BindRecord()), sockutil::ip_record_length(useIPv6)) < 0) {
        int e = errno;
        CTLOG("Bind%s bind() failed (%u : %s)", useIPv6 ? "IPv6" : "IPv4", e, errtext(e));
        return;
    }
    // A socket that is only bound is finished here; a listener must also listen again and be
    // registered with the event loop.
    if (state != SST_LISTENING) return;
    if (::listen(fd, 128) < 0) {
        int e = errno;
        CTLOG("Listen listen() failed (%u : %s)", e, errtext(e));
    }
    if (iomux->FDRegister(fd, this, true)) {
        RequestIoEvents(false, false);
    } else {
        CTLOG("ReopenDescriptor no room in the event loop");
        SetReason(SSR_LISTEN_FAILED);
        Shutdown();
    }
}

// A connecting socket is judged by address family, a connected one by whether its own local
// address still exists on the machine. Server sockets and other states are left alone.
void ClientTCPSocket::CheckInterface() {
    if (isServer) return;
    ClientTCPSocketProvider* p = clientProvider;
    if (state == SST_CONNECTING) {
        if (!p->hasIPv4 && !p->hasIPv6) {
            ifaddrs* list = nullptr;
            if (::getifaddrs(&list) < 0) list = nullptr;
            p->SetFamilies(list);
            if (list) ::freeifaddrs(list);
        }
        // With only IPv4 addresses present, hasIPv6 is false, so an IPv6 connect fails here at
        // once with SSR_CONNECT_FAILED while an IPv4 one goes on.
        if (useIPv6 ? !p->hasIPv6 : !p->hasIPv4) {
            if (debug)
                debug->printf("ClientTCPSocket(%08x,%08x)::CheckInterface \"%s\" no interface, so shutdown", id(this),
                              id(user), remoteAddress ? remoteAddress : "");
            SetReason(SSR_CONNECT_FAILED);
            DoShutdown();
        }
        return;
    }
    if (state != SST_CONNECTED || fd < 0) return;
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) < 0) return;
    // During CheckInterfaces all sockets share the provider's list. Otherwise a list is fetched
    // for this call, and only that one is freed here, because the shared one belongs to
    // CheckInterfaces.
    const ifaddrs* list = p->interfaces;
    ifaddrs* fresh = nullptr;
    if (!list) {
        // An unreadable interface list proves nothing about this connection.
        if (::getifaddrs(&fresh) < 0) return;
        list = fresh;
    }
    bool found = interface_list_has_address(list, reinterpret_cast<sockaddr*>(&local));
    if (fresh) ::freeifaddrs(fresh);
    if (found) return;
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    GetLocalAddress(text, sizeof(text), &port);
    if (debug)
        debug->printf("ClientTCPSocket(%08x,%08x)::CheckInterface %s gone, so shutdown", id(this), id(user), text);
    Cut();
}

void ClientTCPSocket::Cut() {
    // Not an end the user asked for: a reader must not take a cut transfer for a complete one.
    SetReason(SSR_SOCKET_ERROR);
    DoShutdown();
}

// No sockets exist yet, so this only fills the family flags, which the first connect relies on.
ClientTCPSocketProvider::ClientTCPSocketProvider() {
    CheckInterfaces();
}

ClientTCPSocketProvider::~ClientTCPSocketProvider() {
    if (counted) ClientSockets::Get().ProviderReleased();
}

ISocket* ClientTCPSocketProvider::AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) {
    return allocate_listed<ClientTCPSocket>(this, iomux, user, log);
}

// Any address of a family counts, loopback included.
void ClientTCPSocketProvider::SetFamilies(const ifaddrs* list) {
    hasIPv4 = hasIPv6 = false;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        if (a->ifa_addr->sa_family == AF_INET) hasIPv4 = true;
        if (a->ifa_addr->sa_family == AF_INET6) hasIPv6 = true;
    }
    // With no information, both families are taken as present, so that CheckInterface does not
    // refuse connects on a guess. At least one flag is therefore set after each call.
    if (!hasIPv4 && !hasIPv6) hasIPv4 = hasIPv6 = true;
}

void ClientTCPSocketProvider::CloseDescriptors() {
    close_descriptors(sockets);
}

void ClientTCPSocketProvider::ReopenDescriptors() {
    reopen_descriptors(sockets);
}

// Cuts connected client sockets whether or not their address still exists; listeners, server
// sockets and pending connects stay. Cut may delete the socket being visited.
void ClientTCPSocketProvider::ShutdownConnected() {
    visit_all(sockets, [](ClientTCPSocket* s) {
        if (!s->IsServer() && s->State() == SST_CONNECTED) s->Cut();
    });
}

// The flags are refreshed before the visit, so connecting sockets, including those started during
// it, are judged by the new interfaces.
void ClientTCPSocketProvider::CheckInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) < 0) list = nullptr;
    SetFamilies(list);
    if (!list) return; // counts as both families present; connections are left alone
    interfaces = list;
    visit_all(sockets, [](ClientTCPSocket* s) { s->CheckInterface(); });
    // Cleared before the list is freed, so that a later CheckInterface fetches its own list and
    // does not read released memory.
    interfaces = nullptr;
    ::freeifaddrs(list);
}

// ---- Unix domain

ClientUDSocket::ClientUDSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, ClientUDSocketProvider* provider)
    : UDSocket(iomux, user, log, provider) {}

// Unlike the TCP version this does not call ReceiveActivity, so local traffic never opens the
// activity window.
void ClientUDSocket::RequestIoEvents(bool read, bool write) {
    if (fd >= 0 && registered) iomux->FDSetEvents(this, read, write);
}

// These sockets are neither listed nor counted, so they take no part in the activity record or in
// a network change.
ISocket* ClientUDSocketProvider::AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) {
    return new ClientUDSocket(iomux, user, log, this);
}
