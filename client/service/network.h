#pragma once

#include <cstdint>
#include <vector>

#include "client/core/istd_list.h"

struct ifaddrs;
namespace netwatch {
struct Interface;
}

// One local IP address worth offering to peers. Owns its text.
class LocalAddr : public istd::listElement<LocalAddr> {
public:
    LocalAddr(const char* address, bool candidate, bool ipv6, bool tunnel);
    ~LocalAddr() override;
    LocalAddr(const LocalAddr&) = delete;
    LocalAddr& operator=(const LocalAddr&) = delete;

    bool candidate; // may be offered as a candidate
    bool ipv6;
    bool tunnel;   // belongs to a point-to-point or tunnel (VPN) interface
    char* address; // numeric text
};

class INetwork {
public:
    // 127.0.0.1 first, then the interfaces' IPv4 and global IPv6 addresses. The caller owns the
    // list and its elements.
    static istd::list<LocalAddr>* GetLocalAddresses();
    // The same from a given interface address list, as getifaddrs() returns it, with the
    // interfaces' kinds and default routes, as netwatch::ReadInterfaces() returns them (looked up
    // by name; an interface missing there counts as a regular one without a default route).
    static istd::list<LocalAddr>* LocalAddressesFrom(const struct ifaddrs* interfaces,
                                                     const std::vector<netwatch::Interface>& descriptions);
};
