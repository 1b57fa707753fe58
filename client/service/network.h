#pragma once

#include <cstdint>

#include "client/core/istd_list.h"

struct ifaddrs;

// One local IP address worth offering to peers. Owns its text.
class LocalAddr : public istd::listElement<LocalAddr> {
public:
    LocalAddr(const char* address, bool candidate, bool ipv6, bool tunnel);
    ~LocalAddr() override;
    LocalAddr(const LocalAddr&) = delete;
    LocalAddr& operator=(const LocalAddr&) = delete;

    bool candidate; // may be offered as a candidate
    bool ipv6;
    bool tunnel;   // belongs to a point-to-point or IPsec interface
    char* address; // numeric text
};

class INetwork {
public:
    // 127.0.0.1 first, then the interfaces' IPv4 and global IPv6 addresses. The caller owns the
    // list and its elements.
    static istd::list<LocalAddr>* GetLocalAddresses();
    // The same from a given interface address list, as getifaddrs() returns it.
    static istd::list<LocalAddr>* LocalAddressesFrom(const struct ifaddrs* interfaces);
};
