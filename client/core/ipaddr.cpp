#include "client/core/ipaddr.h"

#include <array>
#include <climits>
#include <cstdlib>

#include "client/core/format.h"

namespace {

constexpr std::array<int8_t, 256> make_hex_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; c++) t[size_t(c)] = int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; c++) t[size_t(c)] = int8_t(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; c++) t[size_t(c)] = int8_t(c - 'A' + 10);
    return t;
}
constexpr std::array<int8_t, 256> hex_table = make_hex_table();

inline int hex_digit(char c) {
    return hex_table[static_cast<unsigned char>(c)];
}

inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a group as strtoul(p, &end, 16) would (blanks, a sign and "0x" accepted, an empty group
// reads as 0 without moving), without its locale machinery.
unsigned long read_group(const char* p, const char** end) {
    // The common case: up to four plain digits.
    int d0 = hex_digit(p[0]);
    if (d0 >= 0 && !(d0 == 0 && (p[1] == 'x' || p[1] == 'X'))) {
        unsigned long v = unsigned(d0);
        const char* s = p + 1;
        for (int d; (d = hex_digit(*s)) >= 0 && s - p < 4; s++) v = (v << 4) | unsigned(d);
        if (hex_digit(*s) < 0) {
            *end = s;
            return v;
        }
    }
    const char* s = p;
    while (is_space(*s)) s++;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit(s[2]) >= 0) s += 2;
    if (hex_digit(*s) < 0) {
        *end = p;
        return 0;
    }
    unsigned long v = 0;
    bool overflow = false;
    for (int d; (d = hex_digit(*s)) >= 0; s++) {
        if (v > (ULONG_MAX >> 4)) overflow = true;
        v = (v << 4) | unsigned(d);
    }
    *end = s;
    if (overflow) return ULONG_MAX;
    return negative ? 0ul - v : v;
}

// Four decimal numbers of at most 255, separated by exactly three ".".
bool read_quad(const char* p, uint8_t* q, const char** end) {
    for (int i = 0; i < 4; i++) {
        if (i && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        unsigned v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p++ - '0');
            if (v > 255) return false;
        }
        q[i] = uint8_t(v);
    }
    *end = p;
    return true;
}

} // namespace

size_t IPaddr::to_str(char* out, size_t cap, const IPaddr* addr, bool brackets) {
    return size_t(str::snprintf(out, cap, brackets ? "%#a" : "%a", addr));
}

IPaddr IPaddr::from_str(const char* text, const char** end, uint16_t* prefix) {
    if (prefix) *prefix = 128;
    auto fail = [&]() {
        if (end) *end = text;
        return IPaddr{};
    };
    if (!text) return fail();

    const char* p = text;
    bool bracket = *p == '[';
    if (bracket) p++;

    uint16_t g[8];
    int n = 0, zero_run_at = -1;
    bool colon = false, quad = false;
    if (p[0] == ':') {
        if (p[1] != ':' || p[2] == ':') return fail();
        zero_run_at = 0;
        colon = true;
        p += 2;
    }
    while (true) {
        const char* e;
        unsigned long v = read_group(p, &e);
        if (*e == '.') {
            uint8_t q[4];
            if (n >= 7 || !read_quad(p, q, &e)) return fail();
            g[n++] = uint16_t((q[0] << 8) | q[1]);
            g[n++] = uint16_t((q[2] << 8) | q[3]);
            quad = true;
            p = e;
            break;
        }
        if (v > 0xffff) return fail();
        g[n++] = uint16_t(v);
        p = e;
        if (*p != ':' || n == 8) break;
        colon = true;
        if (p[1] == ':') {
            if (zero_run_at >= 0 || p[2] == ':') return fail();
            zero_run_at = n;
            p += 2;
        } else {
            p++;
        }
    }
    // A ninth group; only a plain dotted quad may be followed by ":" (a port).
    if (*p == ':' && (colon || !quad)) return fail();

    if (prefix && *p == '/') {
        char* e;
        unsigned long v = std::strtoul(p + 1, &e, 0);
        if (e != p + 1) {
            *prefix = uint16_t(v > 0xffff ? 0xffff : v);
            p = e;
        }
    }
    if (bracket) {
        if (*p != ']') return fail();
        p++;
    }

    IPaddr r;
    if (!colon) {
        if (!quad) return fail();
        r.b[10] = r.b[11] = 0xff;
        r.b[12] = uint8_t(g[0] >> 8), r.b[13] = uint8_t(g[0]);
        r.b[14] = uint8_t(g[1] >> 8), r.b[15] = uint8_t(g[1]);
    } else {
        uint16_t full[8] = {};
        if (zero_run_at < 0) {
            if (n != 8) return fail();
            for (int i = 0; i < 8; i++) full[i] = g[i];
        } else {
            for (int i = 0; i < zero_run_at; i++) full[i] = g[i];
            int after = n - zero_run_at;
            for (int i = 0; i < after; i++) full[8 - after + i] = g[zero_run_at + i];
        }
        for (int i = 0; i < 8; i++) {
            r.b[2 * i] = uint8_t(full[i] >> 8);
            r.b[2 * i + 1] = uint8_t(full[i]);
        }
    }
    if (end) *end = p;
    return r;
}
