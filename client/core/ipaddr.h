#pragma once

#include <cstddef>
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

    // The IPv4-mapped address of a.b.c.d.
    static IPaddr from_ipv4(uint8_t q0, uint8_t q1, uint8_t q2, uint8_t q3) {
        IPaddr r;
        r.b[10] = r.b[11] = 0xff;
        r.b[12] = q0, r.b[13] = q1, r.b[14] = q2, r.b[15] = q3;
        return r;
    }

    // Text form: "NULL" for a null address; a dotted quad for IPv4-mapped (never bracketed);
    // otherwise IPv6 with one run of zero groups shortened to "::", in brackets when asked.
    // Bounded by cap, always terminated; returns the length. 48 bytes always suffice.
    static size_t to_str(char* out, size_t cap, const IPaddr* addr, bool brackets = false);

    // Parses a dotted quad, IPv6 text (with an embedded dotted quad) or either in brackets, with
    // "/prefix" when prefix is asked for (it is set to 128 first). On success *end points after
    // the address; on failure the result is all zero and *end is text itself, which is how
    // callers tell text that is no address. "192.0.2.1:5060" and "[fe80::1]:443" parse up to the
    // colon before the port.
    static IPaddr from_str(const char* text, const char** end = nullptr, uint16_t* prefix = nullptr);
};
