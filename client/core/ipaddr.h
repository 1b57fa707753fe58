#pragma once

#include <cstdint>
#include <cstring>

// A 16-byte IP address in network byte order, laid out as an IPv6 address. IPv4 addresses are
// held IPv4-mapped (::ffff:a.b.c.d); all zero means no address.
struct IPaddr {
    uint8_t b[16] = {};

    bool is_ipv4() const {
        static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return std::memcmp(b, prefix, sizeof(prefix)) == 0;
    }
    bool is_zero() const {
        for (uint8_t x : b)
            if (x) return false;
        return true;
    }
    bool operator==(const IPaddr& o) const { return std::memcmp(b, o.b, sizeof(b)) == 0; }
};
