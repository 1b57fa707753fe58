#include "platform/netwatch/netwatch.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef ARPHRD_IP6GRE
#define ARPHRD_IP6GRE 823
#endif

namespace netwatch {

InterfaceKind Classify(unsigned flags, unsigned hardwareType) {
    if (flags & IFF_LOOPBACK || hardwareType == ARPHRD_LOOPBACK) return InterfaceKind::Loopback;
    switch (hardwareType) {
    case ARPHRD_NONE: // TUN devices, WireGuard
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_IPDDP:
    case ARPHRD_VOID:
        return InterfaceKind::Tunnel;
    default:
        break;
    }
    if (flags & IFF_POINTOPOINT) return InterfaceKind::PointToPoint;
    return InterfaceKind::Regular;
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

bool is_main_table(const rtmsg* rt, const nlmsghdr* h) {
    unsigned table = rt->rtm_table;
    int length = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, length); a = RTA_NEXT(a, length))
        if (a->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(a), sizeof(table));
    return table == RT_TABLE_MAIN;
}

bool is_default_route(const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE && h->nlmsg_type != RTM_DELROUTE) return false;
    auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    return rt->rtm_dst_len == 0 && rt->rtm_type == RTN_UNICAST && is_main_table(rt, h);
}

// The interfaces that a default route leaves through (its own, or those of its next hops).
void default_route_interfaces(const nlmsghdr* h, std::vector<unsigned>& out) {
    auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    int length = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == RTA_OIF) {
            int index;
            std::memcpy(&index, RTA_DATA(a), sizeof(index));
            out.push_back(static_cast<unsigned>(index));
        } else if (a->rta_type == RTA_MULTIPATH) {
            auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a));
            int left = static_cast<int>(RTA_PAYLOAD(a));
            while (left >= static_cast<int>(sizeof(rtnexthop)) && nh->rtnh_len >= sizeof(rtnexthop) &&
                   nh->rtnh_len <= left) {
                out.push_back(static_cast<unsigned>(nh->rtnh_ifindex));
                left -= RTNH_ALIGN(nh->rtnh_len);
                nh = RTNH_NEXT(nh);
            }
        }
    }
}

// One dump request (RTM_GETROUTE or RTM_GETLINK) of one family; every answer message is handed
// to `each`. False when the dump could not be read whole.
template <class F>
bool dump(uint16_t type, int family, F each) {
    Descriptor s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (s.fd < 0) return false;
    timeval timeout{1, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    struct {
        nlmsghdr h;
        union {
            rtmsg rt;
            ifinfomsg link;
        };
    } request{};
    request.h.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(rtmsg));
    request.h.nlmsg_type = type;
    request.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.h.nlmsg_seq = 1;
    if (type == RTM_GETLINK)
        request.link.ifi_family = static_cast<unsigned char>(family);
    else
        request.rt.rtm_family = static_cast<unsigned char>(family);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s.fd, &request, request.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        ssize_t n = ::recv(s.fd, buffer, sizeof(buffer), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            each(h);
        }
    }
}

// The links with their names, indexes, flags and hardware types (which getifaddrs leaves out
// for links without a hardware address, such as TUN devices).
void read_links(std::vector<Interface>& out) {
    dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK) return;
        auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        Interface i;
        i.index = static_cast<unsigned>(link->ifi_index);
        i.flags = link->ifi_flags;
        i.hardwareType = link->ifi_type;
        int length = static_cast<int>(IFLA_PAYLOAD(h));
        for (const rtattr* a = IFLA_RTA(link); RTA_OK(a, length); a = RTA_NEXT(a, length))
            if (a->rta_type == IFLA_IFNAME)
                i.name.assign(static_cast<const char*>(RTA_DATA(a)),
                              strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
        out.push_back(std::move(i));
    });
}

Interface& interface_named(std::vector<Interface>& list, const char* name) {
    for (auto& i : list)
        if (i.name == name) return i;
    Interface i;
    i.name = name;
    i.index = if_nametoindex(name);
    list.push_back(std::move(i));
    return list.back();
}

} // namespace

std::vector<Interface> ReadInterfaces() {
    std::vector<Interface> list;
    read_links(list);
    ifaddrs* addresses = nullptr;
    if (::getifaddrs(&addresses) == 0) {
        for (ifaddrs* a = addresses; a; a = a->ifa_next) {
            if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            Interface& i = interface_named(list, a->ifa_name);
            if (!i.flags) i.flags = a->ifa_flags;
            i.ipv4.push_back(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        }
        ::freeifaddrs(addresses);
    }
    std::vector<unsigned> v4, v6;
    auto collect = [](std::vector<unsigned>& out) {
        return [&out](const nlmsghdr* h) {
            if (is_default_route(h)) default_route_interfaces(h, out);
        };
    };
    dump(RTM_GETROUTE, AF_INET, collect(v4));
    dump(RTM_GETROUTE, AF_INET6, collect(v6));
    for (auto& i : list) {
        i.kind = Classify(i.flags, i.hardwareType);
        for (unsigned index : v4) i.defaultRouteIPv4 |= index == i.index;
        for (unsigned index : v6) i.defaultRouteIPv6 |= index == i.index;
    }
    return list;
}

uint32_t PrimaryIPv4(const std::vector<Interface>& interfaces) {
    auto pick = [&](InterfaceKind kind) -> uint32_t {
        uint32_t first = 0;
        for (const auto& i : interfaces) {
            if (i.kind != kind || !(i.flags & IFF_UP)) continue;
            uint32_t last = 0;
            for (uint32_t a : i.ipv4)
                if (a) last = a;
            if (!last) continue;
            if (i.defaultRouteIPv4) return last;
            if (!first) first = last;
        }
        return first;
    };
    uint32_t address = pick(InterfaceKind::Regular);
    return address ? address : pick(InterfaceKind::PointToPoint);
}

Watcher::~Watcher() {
    Close();
}

bool Watcher::Open() {
    if (fd >= 0) return true;
    int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
        int e = errno;
        ::close(s);
        errno = e;
        return false;
    }
    fd = s;
    return true;
}

void Watcher::Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool Watcher::Drain() {
    if (fd < 0) return false;
    bool changed = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) { // notifications were lost
                changed = true;
                continue;
            }
            return changed; // EAGAIN: nothing left
        }
        if (n == 0) return changed;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            switch (h->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR:
                changed = true;
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                if (is_default_route(h)) changed = true;
                break;
            default:
                break;
            }
        }
    }
}

} // namespace netwatch
