/*
 * Builds the list of local addresses from the getifaddrs() chain and the netwatch descriptions,
 * which are matched to each other by interface name. The loopback entry goes first, one pass over
 * the chain adds IPv4 addresses, and a second adds global IPv6 ones. Both passes record which
 * kinds of interface contributed, and the last step needs that record to decide whether the tunnel
 * flags stand.
 */
#include "client/service/network.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "client/core/debug.h"
#include "platform/netwatch/netwatch.h"

namespace {

bool usable_ipv4(const sockaddr* sa) {
    if (!sa || sa->sa_family != AF_INET) return false;
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return a != 0x7F000001u && (a & 0xFFFF0000u) != 0xA9FE0000u; // not 127.0.0.1, not 169.254.0.0/16
}

bool global_ipv6(const sockaddr* sa) {
    // The mask keeps the top three bits: 2001:db8::1 starts with 0x20 and passes, while fe80:: and
    // fd00:: both give 0xE0 and fail.
    return sa && sa->sa_family == AF_INET6 &&
           (reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr[0] & 0xE0) == 0x20; // 2000::/3
}

bool same_address(const sockaddr* a, const sockaddr* b) {
    if (!a || !b || a->sa_family != b->sa_family) return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    // Any family but AF_INET is read as IPv6, so callers must pass only these two. The one caller
    // compares against an address that usable_ipv4 has accepted.
    return memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                  &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
}

bool same_name(const ifaddrs* a, const ifaddrs* b) {
    return a->ifa_name && b->ifa_name && strcmp(a->ifa_name, b->ifa_name) == 0;
}

const netwatch::Interface* find_interface(const std::vector<netwatch::Interface>& descriptions, const char* name) {
    // The result points into the caller's vector and lives no longer than its elements. Null means
    // no description, which the predicates below answer with false.
    if (!name) return nullptr;
    for (const netwatch::Interface& i : descriptions)
        if (i.name == name) return &i;
    return nullptr;
}

bool tunnel_interface(const netwatch::Interface* i) {
    return i && (i->kind == netwatch::InterfaceKind::Tunnel || i->kind == netwatch::InterfaceKind::PointToPoint);
}

bool point_to_point_interface(const netwatch::Interface* i) {
    return i && i->kind == netwatch::InterfaceKind::PointToPoint;
}

// The primary wired or wireless interface: a regular one that a default route leaves through.
bool primary_interface(const netwatch::Interface* i) {
    return i && i->kind == netwatch::InterfaceKind::Regular && (i->defaultRouteIPv4 || i->defaultRouteIPv6);
}

void address_text(const sockaddr* sa, char* out, size_t size) {
    // A missing address or another family leaves an empty text, so the log line can print netmask
    // and destination unconditionally.
    out[0] = 0;
    if (!sa) return;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, out, static_cast<socklen_t>(size));
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, out, static_cast<socklen_t>(size));
}

LocalAddr* find_ipv6(istd::list<LocalAddr>* list, const char* text) {
    for (LocalAddr* e = list->front(); e; e = e->goNext())
        if (e->ipv6 && strcmp(e->address, text) == 0) return e;
    return nullptr;
}

} // namespace

LocalAddr::LocalAddr(const char* address, bool candidate, bool ipv6, bool tunnel)
    : candidate(candidate), ipv6(ipv6), tunnel(tunnel), address(strdup(address ? address : "")) {}

LocalAddr::~LocalAddr() {
    free(address);
}

istd::list<LocalAddr>* INetwork::GetLocalAddresses() {
    std::vector<netwatch::Interface> descriptions = netwatch::ReadInterfaces();
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) interfaces = nullptr;
    istd::list<LocalAddr>* list = LocalAddressesFrom(interfaces, descriptions);
    if (interfaces) freeifaddrs(interfaces);
    return list;
}

istd::list<LocalAddr>* INetwork::LocalAddressesFrom(const ifaddrs* interfaces,
                                                    const std::vector<netwatch::Interface>& descriptions) {
    auto* list = new istd::list<LocalAddr>();
    list->push_back(new LocalAddr("127.0.0.1", true, false, false));

    bool fromPointToPoint = false, fromPrimary = false;
    // Runs only for entries that enter the list, so an interface with nothing but skipped
    // addresses never counts as primary. It reads ifa_addr unchecked; both passes have tested it
    // by then.
    auto added = [&](const ifaddrs* ifa, LocalAddr* e) {
        list->push_back(e);
        const netwatch::Interface* i = find_interface(descriptions, ifa->ifa_name);
        if (point_to_point_interface(i)) fromPointToPoint = true;
        if (primary_interface(i)) fromPrimary = true;
        char mask[INET6_ADDRSTRLEN], dst[INET6_ADDRSTRLEN];
        address_text(ifa->ifa_netmask, mask, sizeof(mask));
        address_text(ifa->ifa_dstaddr, dst, sizeof(dst));
        debug->printf("INetwork::GetLocalAddresses %d %s %s %x %s %s %u %u %u", ifa->ifa_addr->sa_family, e->address,
                      ifa->ifa_name ? ifa->ifa_name : "", ifa->ifa_flags, mask, dst, e->ipv6, e->candidate, e->tunnel);
    };

    for (const ifaddrs* ifa = interfaces; ifa; ifa = ifa->ifa_next) {
        if (!usable_ipv4(ifa->ifa_addr)) continue;
        bool seen = false;
        // Only earlier entries are searched, so the first occurrence of an address stays and its
        // interface decides the tunnel flag.
        for (const ifaddrs* p = interfaces; p != ifa && !seen; p = p->ifa_next)
            seen = same_address(p->ifa_addr, ifa->ifa_addr);
        if (seen) continue;
        char text[INET6_ADDRSTRLEN];
        address_text(ifa->ifa_addr, text, sizeof(text));
        added(ifa, new LocalAddr(text, true, false, tunnel_interface(find_interface(descriptions, ifa->ifa_name))));
    }

    for (const ifaddrs* ifa = interfaces; ifa; ifa = ifa->ifa_next) {
        if (!global_ipv6(ifa->ifa_addr)) continue;
        bool first = true;
        for (const ifaddrs* p = interfaces; p != ifa && first; p = p->ifa_next)
            if (same_name(p, ifa) && global_ipv6(p->ifa_addr)) first = false;
        bool hasIPv4 = false;
        // Searches the whole chain, as the IPv4 entry may come after the IPv6 one.
        for (const ifaddrs* p = interfaces; p && !hasIPv4; p = p->ifa_next)
            hasIPv4 = same_name(p, ifa) && usable_ipv4(p->ifa_addr);
        char text[INET6_ADDRSTRLEN];
        address_text(ifa->ifa_addr, text, sizeof(text));
        // An IPv6 address already listed is not added again, but a later interface can still make
        // it a candidate. Its tunnel flag stays that of the first.
        if (LocalAddr* e = find_ipv6(list, text)) {
            if (first && hasIPv4) e->candidate = true;
            continue;
        }
        added(ifa, new LocalAddr(text, first && hasIPv4, true,
                                 tunnel_interface(find_interface(descriptions, ifa->ifa_name))));
    }

    // A point-to-point link without the primary interface is the machine's only connection.
    if (fromPointToPoint && !fromPrimary)
        for (LocalAddr* e = list->front(); e; e = e->goNext()) e->tunnel = false;
    return list;
}
