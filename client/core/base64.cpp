/*
 * Turns bytes into Base64 text and back. The encoder takes three bytes at a time and looks up each
 * 12-bit half in a table built at compile time, so one lookup gives two characters; the string
 * overload sizes a buffer and calls it. The decoder gathers six bits per character and writes
 * bytes whenever four characters have arrived.
 */
#include "client/core/base64.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Two output characters for every 12-bit value.
struct PairTable {
    char pairs[4096][2];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; i++) {
            pairs[i][0] = alphabet[i >> 6];
            pairs[i][1] = alphabet[i & 63];
        }
    }
};
constexpr PairTable pair_table;

} // namespace

int base64_encode(const void* data, char* out, int count) {
    auto p = static_cast<const uint8_t*>(data);
    char* o = out;
    int i = 0;
    for (; i + 3 <= count; i += 3) {
        // For "Man" v is 0x4D616E; its halves 0x4D6 and 0x16E give "TW" and "Fu".
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        std::memcpy(o, pair_table.pairs[v >> 12], 2);
        std::memcpy(o + 2, pair_table.pairs[v & 0xfff], 2);
        o += 4;
    }
    // One or two bytes may remain. Their missing low bits stay zero, so "M" alone gives "TQ==".
    int rest = count > i ? count - i : 0;
    if (rest) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (rest == 2) v |= uint32_t(p[i + 1]) << 8;
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    *o = 0;
    return int(o - out);
}

size_t base64_decode(const char* text, void* out, size_t cap) {
    if (!out || !cap) return 0;
    auto o = static_cast<uint8_t*>(out);
    // One byte is held back for the closing 0, so a cap of 1 yields just that.
    size_t n = 0, room = cap - 1;
    if (text) {
        uint32_t group = 0;
        unsigned chars = 0, padding = 0;
        int previous = 0;
        for (auto p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
            int v = value_of(*p);
            if (v < 0) v = previous;
            if (*p == '=') padding++;
            previous = v;
            group = (group << 6) | unsigned(v);
            if (++chars < 4) continue;
            // For "TQ==" padding is 2 and one byte comes out; the bits repeated for "=" fall into
            // bytes that are not written.
            unsigned bytes = padding < 3 ? 3 - padding : 0;
            for (unsigned k = 0; k < bytes && n < room; k++) o[n++] = uint8_t(group >> (16 - 8 * k));
            group = 0;
            chars = 0;
        }
    }
    o[n] = 0;
    return n;
}

std::string base64_encode(const void* data, size_t length) {
    // The extra character takes the 0 byte that the other overload writes; resize then drops it.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int n = base64_encode(data, out.data(), static_cast<int>(length));
    out.resize(static_cast<size_t>(n));
    return out;
}
