/*
 * Helpers for C strings in buffers the caller supplies: comparison without regard to case, bounded
 * copying, splitting, conversion between UTF-8, 16-bit units and Latin-1, and hex and URL coding.
 * The comparisons share one fold table built at compile time. A cap counts the terminator, while a
 * max or limit does not. Only dup allocates.
 */
#include "client/core/str.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Upper-case form of every code point below U+0800. Only the ranges below are folded: Latin-1,
// Latin Extended-A and the Cyrillic letters of U+0400-U+045F.
constexpr std::array<uint16_t, 0x800> make_fold_table() {
    std::array<uint16_t, 0x800> t{};
    for (unsigned i = 0; i < t.size(); i++) t[i] = uint16_t(i);
    for (unsigned c = 0x61; c <= 0x7a; c++) t[c] = uint16_t(c - 0x20);
    // Lower case lies 0x20 above upper case here, except that 0xf7 is the division sign and that
    // the upper-case form of 0xff lies outside Latin-1.
    for (unsigned c = 0xe0; c <= 0xfe; c++)
        if (c != 0xf7) t[c] = uint16_t(c - 0x20);
    t[0xff] = 0x178;
    // Upper and lower case alternate from here on. The lower-case letter is odd up to 0x137, even
    // from 0x13a to 0x148 and odd again up to 0x177, hence three loops: 0x101 becomes 0x100, but
    // 0x13a becomes 0x139.
    for (unsigned c = 0x101; c <= 0x137; c += 2) t[c] = uint16_t(c - 1);
    for (unsigned c = 0x13a; c <= 0x148; c += 2) t[c] = uint16_t(c - 1);
    for (unsigned c = 0x14b; c <= 0x177; c += 2) t[c] = uint16_t(c - 1);
    t[0x17a] = 0x179;
    t[0x17c] = 0x17b;
    t[0x17e] = 0x17d;
    for (unsigned c = 0x430; c <= 0x44f; c++) t[c] = uint16_t(c - 0x20);
    // These letters sit 0x50 above their upper-case forms, not 0x20: 0x451 becomes 0x401.
    for (unsigned c = 0x450; c <= 0x45f; c++) t[c] = uint16_t(c - 0x50);
    return t;
}
constexpr std::array<uint16_t, 0x800> fold_table = make_fold_table();

inline bool is_cont(unsigned char c) {
    return (c & 0xc0) == 0x80;
}

// One character of a UTF-8 string as the comparison sees it: its value (folded when it is a
// two-byte character) and its length; length 0 means malformed. Never reads past a 0 byte.
struct Utf8Char {
    uint32_t value;
    unsigned length;
};

// Each continuation byte is checked before the next one is read, so a sequence cut off by the
// terminator stops there. The bytes C3 A9 give 0xe9, which folds to 0xc9. A two-byte sequence
// yields at most 0x7ff, the last index of the table.
Utf8Char decode_for_compare(const unsigned char* p) {
    unsigned c = p[0];
    if (c < 0x80) return {fold_table[c], 1};
    if (c < 0xc0 || c >= 0xf8) return {0, 0};
    if (!is_cont(p[1])) return {0, 0};
    if (c < 0xe0) return {fold_table[((c & 0x1f) << 6) | (p[1] & 0x3f)], 2};
    if (!is_cont(p[2])) return {0, 0};
    if (c < 0xf0) return {((c & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu), 3};
    if (!is_cont(p[3])) return {0, 0};
    return {((c & 0x07u) << 18) | ((p[1] & 0x3fu) << 12) | ((p[2] & 0x3fu) << 6) | (p[3] & 0x3fu), 4};
}

inline unsigned utf8_length_of_lead(unsigned char c) {
    if (c < 0x80) return 1;
    if (c < 0xc0) return 0;
    if (c < 0xe0) return 2;
    if (c < 0xf0) return 3;
    if (c < 0xf8) return 4;
    return 0;
}

// The fallback for text that cannot be decoded: raw bytes, no folding, ending at a difference, a
// shared terminator or n bytes.
int plain_compare(const unsigned char* a, const unsigned char* b, size_t n) {
    for (; n; n--, a++, b++) {
        if (*a != *b) return int(*a) - int(*b);
        if (!*a) return 0;
    }
    return 0;
}

// The walk shared by casecmp_utf8 and ncasecmp_utf8; limit counts bytes of the first string.
int casecmp_utf8_walk(const unsigned char* a, const unsigned char* b, size_t limit) {
    while (limit) {
        unsigned ca = a[0], cb = b[0];
        if (ca < 0x80 && cb < 0x80) {
            if (ca == cb) {
                if (!ca) return 0;
            } else {
                int d = int(fold_table[ca]) - int(fold_table[cb]);
                if (d) return d;
            }
            a++, b++, limit--;
            continue;
        }
        // A character beyond ASCII sorts after every ASCII one, the terminator included.
        if (ca < 0x80) return -1;
        if (cb < 0x80) return 1;
        unsigned la = utf8_length_of_lead(uint8_t(ca));
        // The limit would cut this character in half, so the remaining bytes are compared raw.
        // With a limit of 1, C3 A9 and C3 89 compare equal, because only the C3 counts.
        if (la > limit) return plain_compare(a, b, limit);
        Utf8Char x = decode_for_compare(a);
        Utf8Char y = decode_for_compare(b);
        // One malformed character on either side switches the whole rest to the raw comparison.
        if (!x.length || !y.length) return plain_compare(a, b, limit);
        if (x.value != y.value) return int(x.value) - int(y.value);
        a += x.length, b += y.length, limit -= x.length;
    }
    return 0;
}

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool url_keeps(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

inline size_t utf8_length_of_unit(uint16_t u) {
    return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

// The caller checks the room first and continues at the returned pointer. 0x20ac becomes E2 82 AC.
inline char* put_utf8(char* o, uint32_t c) {
    if (c < 0x80) {
        *o++ = char(c);
    } else if (c < 0x800) {
        *o++ = char(0xc0 | (c >> 6));
        *o++ = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *o++ = char(0xe0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 0x3f));
        *o++ = char(0x80 | (c & 0x3f));
    } else {
        *o++ = char(0xf0 | (c >> 18));
        *o++ = char(0x80 | ((c >> 12) & 0x3f));
        *o++ = char(0x80 | ((c >> 6) & 0x3f));
        *o++ = char(0x80 | (c & 0x3f));
    }
    return o;
}

} // namespace

namespace str {

// Code points from 0x800 to 0xffff come back unchanged.
uint16_t fold_case(uint32_t cp) {
    return cp < fold_table.size() ? fold_table[cp] : uint16_t(cp);
}

// Folds ASCII letters only; a differing byte from 0x80 up is compared raw. The order is that of
// the upper-case forms, so '_' (0x5f) sorts after 'a' (folded to 0x41).
int casecmp(const char* a, const char* b) {
    auto pa = reinterpret_cast<const unsigned char*>(a);
    auto pb = reinterpret_cast<const unsigned char*>(b);
    for (;; pa++, pb++) {
        unsigned ca = *pa, cb = *pb;
        if (ca == cb) {
            if (!ca) return 0;
            continue;
        }
        if (!ca) return -int(cb);
        if (ca >= 0x80 || cb >= 0x80) return int(ca) - int(cb);
        int d = int(fold_table[ca]) - int(fold_table[cb]);
        if (d) return d;
    }
}

// Equal zero bytes do not end the walk, so both buffers must be readable for n bytes or up to
// their first difference.
int ncasecmp(const char* a, const char* b, size_t n) {
    auto pa = reinterpret_cast<const unsigned char*>(a);
    auto pb = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; i++) {
        unsigned ca = pa[i], cb = pb[i];
        if (ca == cb) continue;
        if (ca >= 0x80 || cb >= 0x80) return int(ca) - int(cb);
        int d = int(fold_table[ca]) - int(fold_table[cb]);
        if (d) return d;
    }
    return 0;
}

int casecmp_utf8(const char* a, const char* b) {
    return casecmp_utf8_walk(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b),
                             SIZE_MAX);
}

int ncasecmp_utf8(const char* a, const char* b, size_t n) {
    return casecmp_utf8_walk(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b), n);
}

void to_lower(char* s) {
    if (!s) return;
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z') *s = char(*s + 0x20);
}

// Cuts what does not fit: "abcdef" with a cap of 5 stores "abcd" and returns 4. A null src gives
// an empty string.
size_t copy(const char* src, char* dst, size_t cap) {
    if (!dst || !cap) return 0;
    size_t n = 0;
    if (src)
        while (n + 1 < cap && src[n]) {
            dst[n] = src[n];
            n++;
        }
    dst[n] = 0;
    return n;
}

// The caller releases the copy with free. Null comes back for a null text and when the allocation
// fails.
char* dup(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(std::malloc(n));
    if (d) std::memcpy(d, s, n);
    return d;
}

size_t nlen(const char* s, size_t n) {
    return s ? strnlen(s, n) : 0;
}

// The pieces point into s, which is changed and must outlive them. Neighbouring separators give an
// empty piece: "a,,b" splits into "a", "" and "b".
size_t split(char* s, char** pieces, size_t count, const char* sep) {
    if (!count || !s) return 0;
    pieces[0] = s;
    if (!sep || !*sep) return 1;
    size_t stored = 1, seplen = std::strlen(sep);
    // The search goes on after pieces is full, so the last stored piece still ends at its own
    // separator: "a,b,c" with a count of 2 gives "a" and "b", and "c" is dropped.
    for (char* p = std::strstr(s, sep); p; p = std::strstr(p + seplen, sep)) {
        *p = 0;
        if (stored < count) pieces[stored++] = p + seplen;
    }
    return stored;
}

// Writes no terminator. A sequence that fits no branch, such as a four-byte one, is skipped
// together with the whole run of bytes from 0x80 up that it stands in, so 'a' F0 9F 98 80 'b'
// gives two units.
size_t utf8_to_ucs2(const char* in, uint16_t* out, size_t max) {
    if (!in || !out) return 0;
    auto p = reinterpret_cast<const unsigned char*>(in);
    size_t n = 0;
    while (n < max && *p) {
        unsigned c = *p;
        if (c < 0x80) {
            out[n++] = uint16_t(c);
            p++;
        } else if (c >= 0xc0 && c < 0xe0 && is_cont(p[1])) {
            out[n++] = uint16_t(((c & 0x1f) << 6) | (p[1] & 0x3f));
            p += 2;
        } else if (c >= 0xe0 && c < 0xf0 && is_cont(p[1]) && is_cont(p[2])) {
            out[n++] = uint16_t(((c & 0x0f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f));
            p += 3;
        } else {
            while (*p >= 0x80) p++;
        }
    }
    return n;
}

size_t utf8_to_ucs2z(const char* in, uint16_t* out, size_t cap) {
    if (!out || !cap) return 0;
    // One unit is held back for the terminator; a null input gives an empty string.
    size_t n = utf8_to_ucs2(in, out, cap - 1);
    out[n] = 0;
    return n;
}

size_t ucs2n_to_utf8(const uint16_t* in, size_t count, char* out, size_t cap) {
    if (!out || !cap) return 0;
    char* o = out;
    if (in) {
        size_t room = cap - 1;
        for (size_t i = 0; i < count; i++) {
            size_t len = utf8_length_of_unit(in[i]);
            // Stops instead of writing part of a character. With a cap of 4, the units 0x41 and
            // 0x20ac leave room for 2 bytes after the 'A', so the result is "A".
            if (len > room) break;
            o = put_utf8(o, in[i]);
            room -= len;
        }
    }
    *o = 0;
    return size_t(o - out);
}

size_t ucs2_to_utf8(const uint16_t* in, char* out, size_t cap) {
    size_t count = 0;
    if (in)
        while (in[count]) count++;
    return ucs2n_to_utf8(in, count, out, cap);
}

// out needs limit + 1 bytes, since the terminator is written on top of the limit.
size_t utf16_to_utf8(const uint16_t* in, char* out, size_t limit) {
    if (!out) return 0;
    char* o = out;
    if (in) {
        size_t room = limit;
        for (size_t i = 0; in[i]; i++) {
            uint32_t c = in[i];
            if (c >= 0xd800 && c <= 0xdfff) {
                // A high surrogate pairs with a following low one; anything else (a lone low
                // surrogate, or a high one before another unit or the terminator) is not a character.
                if (c < 0xdc00 && in[i + 1] >= 0xdc00 && in[i + 1] <= 0xdfff) {
                    // D83D DE00 gives 0xf400 + 0x200 + 0x10000 = 0x1f600. Looking one unit ahead
                    // stays within the text, because the current unit is not the terminator.
                    c = ((c - 0xd800) << 10) + (in[i + 1] - 0xdc00u) + 0x10000;
                    i++;
                } else {
                    c = 0xfffd;
                }
            }
            size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            if (len > room) break;
            o = put_utf8(o, c);
            room -= len;
        }
    }
    *o = 0;
    return size_t(o - out);
}

size_t latin1_to_ucs2(const char* in, uint16_t* out, size_t max) {
    if (!in || !out) return 0;
    size_t n = 0;
    // Plain char may be signed; without the cast 0xe9 could turn into 0xffe9.
    for (; n < max && in[n]; n++) out[n] = uint8_t(in[n]);
    return n;
}

// out needs 2 * count + 1 bytes.
void to_hex(const void* data, size_t count, char* out) {
    static const char digits[] = "0123456789abcdef";
    auto p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; i++) {
        *out++ = digits[p[i] >> 4];
        *out++ = digits[p[i] & 15];
    }
    *out = 0;
}

size_t from_hex(const char* text, const char** end, void* out, size_t max, bool zero_fill) {
    auto o = static_cast<uint8_t*>(out);
    size_t n = 0;
    if (text && max) {
        const char* p = text;
        while (n < max) {
            int hi = hex_value(uint8_t(p[0]));
            if (hi < 0) break;
            // The high half is stored before the second digit is known. "abc" with a max of 2
            // writes 0xab and 0xc0 but returns 1, and end points behind the 'c'.
            o[n] = uint8_t(hi << 4);
            int lo = hex_value(uint8_t(p[1]));
            if (lo < 0) {
                p++;
                break;
            }
            o[n++] = uint8_t((hi << 4) | lo);
            p += 2;
        }
        if (end) *end = p;
    } else if (end) {
        *end = text;
    }
    // This also clears the half byte a lone last digit left behind, and the whole buffer when text
    // is null.
    if (zero_fill && n < max) std::memset(o + n, 0, max - n);
    return n;
}

size_t from_hex(const char* text, void* out, size_t max, bool zero_fill) {
    return from_hex(text, nullptr, out, max, zero_fill);
}

size_t url_encode(const char* text, char* out, size_t cap) {
    if (!text || !out || !cap) return copy(text, out, cap);
    static const char digits[] = "0123456789ABCDEF";
    size_t n = 0;
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if (url_keeps(*p) || *p == ' ') {
            if (n + 1 >= cap) break;
            out[n++] = *p == ' ' ? '+' : char(*p);
        } else {
            // An escape is written whole or not at all: its three characters and the terminator
            // need a cap of at least 4. Text beyond ASCII is escaped byte by byte, so C3 A9
            // becomes "%C3%A9".
            if (n + 3 >= cap) break;
            out[n++] = '%';
            out[n++] = digits[*p >> 4];
            out[n++] = digits[*p & 15];
        }
    }
    out[n] = 0;
    return n;
}

size_t url_decode(const char* text, char* out, size_t cap) {
    if (!text || !out || !cap) return copy(text, out, cap);
    size_t n = 0;
    const char* p = text;
    while (*p && n + 1 < cap) {
        int hi, lo;
        // The second digit is read only when the first is valid, so a '%' at the end of the text
        // does not lead past the terminator. A malformed escape is copied as it stands.
        if (*p == '%' && (hi = hex_value(uint8_t(p[1]))) >= 0 && (lo = hex_value(uint8_t(p[2]))) >= 0) {
            char c = char((hi << 4) | lo);
            // "%00" is dropped, since a zero byte would end the result early.
            if (c) out[n++] = c;
            p += 3;
        } else {
            out[n++] = *p == '+' ? ' ' : *p;
            p++;
        }
    }
    out[n] = 0;
    return n;
}

size_t url_decode_inplace(char* text) {
    if (!text || !*text) return 0;
    // Decoding in place works because each step writes at most one byte and reads at least one, so
    // the output never overtakes the input. For the same reason no real cap is needed.
    return url_decode(text, text, SIZE_MAX);
}

} // namespace str
