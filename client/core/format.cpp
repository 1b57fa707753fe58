/*
 * Expands printf-like format strings into a caller's buffer. str::vformat copies the literal text
 * and hands each '%' to parse_spec, which fills a new Spec, and then to emit_conversion, which
 * fetches the argument and picks an emitter. The emitters write through one shared Out, whose
 * count and limit cut the output, so a full buffer ends the loop and the result is a truncated
 * prefix. Dates and addresses are first built in small local arrays and then padded like any other
 * text. The argument list travels by reference, because widths, precisions and values must be
 * consumed in format order.
 */
#include "client/core/format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "client/core/ipaddr.h"

namespace {

const char hex_lower[] = "0123456789abcdef";
const char hex_upper[] = "0123456789ABCDEF";

// Bounded writer over the caller's buffer.
struct Out {
    char* buf;
    size_t n;
    size_t limit;

    // The writers below clamp to the limit, so n stays at or under it and this subtraction cannot
    // wrap.
    size_t room() const { return limit - n; }
    bool full() const { return n >= limit; }
    void put(char c) {
        if (n < limit) buf[n++] = c;
    }
    // Truncates instead of failing: with 3 places left, a 5-character text stores its first 3
    // characters.
    void put(const char* s, size_t len) {
        len = std::min(len, room());
        if (!len) return;
        std::memcpy(buf + n, s, len);
        n += len;
    }
    void fill(char c, size_t count) {
        count = std::min(count, room());
        std::memset(buf + n, c, count);
        n += count;
    }
};

// One parsed conversion. Width and precision change meaning with the conversion: padding and cut
// for text, output and input limits for the URL and 16-bit strings, a digit or byte count for 'H'.
struct Spec {
    bool space = false, plus = false, alt = false, left = false, zero = false;
    long width = -1;     // -1: none given
    long precision = -1; // -1: none given
    // Decides which type va_arg reads for an integer (16, 32 or 64 bits), so it has to match what
    // the caller passed.
    int bits = 32;
};

// sign or prefix, precision zeros, then the body; padded to the width.
void emit_padded(Out& o, const Spec& s, const char* prefix, size_t prefix_len, size_t zeros, const char* body,
                 size_t body_len, bool zero_pad) {
    size_t len = prefix_len + zeros + body_len;
    // The test for a positive width comes before the cast, since -1 as size_t would be huge. Width
    // 8 with prefix "-", two zeros and body "42" gives len 5 and pad 3.
    size_t pad = s.width > 0 && size_t(s.width) > len ? size_t(s.width) - len : 0;
    bool left = s.left;
    // Left alignment wins over zero fill, because zeros behind a number would change its value.
    zero_pad = zero_pad && !left;
    if (!left && !zero_pad) o.fill(' ', pad);
    o.put(prefix, prefix_len);
    // Fill zeros go behind the prefix: "%08i" of -42 becomes "-0000042", not "00000-42".
    if (zero_pad) o.fill('0', pad);
    o.fill('0', zeros);
    o.put(body, body_len);
    if (left) o.fill(' ', pad);
}

// Text conversions: cut to the precision, then padded.
void emit_text(Out& o, const Spec& s, const char* text, size_t len) {
    if (s.precision >= 0) len = std::min(len, size_t(s.precision));
    // The '0' flag works on text as well, so "%05s" of "ab" gives "000ab".
    emit_padded(o, s, "", 0, 0, text, len, s.zero);
}

// Collects the digits lowest first and reverses them. 24 places are enough: a 64-bit value has at
// most 20 decimal or 16 hex digits.
void emit_number(Out& o, const Spec& s, uint64_t magnitude, bool negative, char conv) {
    char digits[24];
    size_t nd = 0;
    if (conv == 'x' || conv == 'X' || conv == 'p') {
        const char* set = conv == 'X' ? hex_upper : hex_lower;
        for (uint64_t v = magnitude; v; v >>= 4) digits[nd++] = set[v & 15];
    } else {
        for (uint64_t v = magnitude; v; v /= 10) digits[nd++] = char('0' + v % 10);
    }
    // The loops above yield no digit for zero, so one is added here. An explicit precision of 0
    // suppresses it, and "%.0i" of 0 then prints nothing but its padding.
    if (!nd && s.precision != 0) digits[nd++] = '0';
    std::reverse(digits, digits + nd);

    char prefix[2];
    size_t plen = 0;
    // Signs belong to 'i' alone, where '+' beats the blank. The '#' branch serves the hex forms,
    // and a zero value gets no prefix there.
    if (conv == 'i') {
        if (negative)
            prefix[plen++] = '-';
        else if (s.plus)
            prefix[plen++] = '+';
        else if (s.space)
            prefix[plen++] = ' ';
    } else if (s.alt && magnitude && conv != 'u') {
        prefix[plen++] = '0';
        prefix[plen++] = conv == 'X' ? 'X' : 'x';
    }
    // "%.5i" of 42 has two digits and gets three zeros: "00042". A given precision also turns the
    // '0' flag off, so the width is then filled with blanks.
    size_t zeros = s.precision > 0 && size_t(s.precision) > nd ? size_t(s.precision) - nd : 0;
    emit_padded(o, s, prefix, plen, zeros, digits, nd, s.zero && s.precision < 0);
}

// Decimal of v with at least min_digits digits (a "-" in front of negative values).
char* put_int(char* p, long v, int min_digits) {
    char tmp[24];
    int n = 0;
    // Negating in unsigned arithmetic gives the right magnitude even for LONG_MIN, where -v would
    // overflow.
    unsigned long m = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        tmp[n++] = char('0' + m % 10);
        m /= 10;
    } while (m);
    if (v < 0) *p++ = '-';
    // The sign is not counted in min_digits: -5 with two digits gives "-05".
    for (int i = n; i < min_digits; i++) *p++ = '0';
    while (n) *p++ = tmp[--n];
    return p;
}

char* put_sep(char* p, char c) {
    *p++ = c;
    return p;
}

// Returns the length and writes no terminator. tm_year counts from 1900 and tm_mon from 0, so 124
// and 0 print as 2024 and 01. The fields are not range-checked, and t must not be null.
size_t format_date(char* buf, const struct tm* t, bool compact) {
    char* p = buf;
    if (compact) {
        p = put_int(p, long(t->tm_year) + 1900, 4);
        p = put_int(p, long(t->tm_mon) + 1, 2);
        p = put_int(p, t->tm_mday, 2);
        p = put_sep(p, '-');
        p = put_int(p, t->tm_hour, 2);
        p = put_int(p, t->tm_min, 2);
        p = put_int(p, t->tm_sec, 2);
    } else {
        p = put_int(p, t->tm_mday, 2);
        p = put_sep(p, '.');
        p = put_int(p, long(t->tm_mon) + 1, 2);
        p = put_sep(p, '.');
        p = put_int(p, long(t->tm_year) + 1900, 4);
        p = put_sep(p, '-');
        p = put_int(p, t->tm_hour, 2);
        p = put_sep(p, ':');
        p = put_int(p, t->tm_min, 2);
        p = put_sep(p, ':');
        p = put_int(p, t->tm_sec, 2);
    }
    return size_t(p - buf);
}

// Needs 4 readable bytes and writes at most 15 characters without a terminator.
size_t format_quad(char* buf, const uint8_t* q) {
    char* p = buf;
    for (int i = 0; i < 4; i++) {
        if (i) *p++ = '.';
        p = put_int(p, q[i], 1);
    }
    return size_t(p - buf);
}

// Text of an address: dotted quad for IPv4-mapped, else IPv6 with one run of zero groups
// shortened to "::". At most 41 characters plus a terminator.
size_t format_ipaddr(char* buf, const IPaddr* a, bool brackets) {
    if (!a) {
        std::memcpy(buf, "NULL", 5);
        return 4;
    }
    // The four IPv4 bytes are the last ones of the 16-byte address. The brackets argument has no
    // effect on this path.
    if (a->is_ipv4()) return format_quad(buf, a->b + 12);

    unsigned g[8];
    // Groups are stored high byte first: the bytes 0x20 0x01 form 0x2001.
    for (int i = 0; i < 8; i++) g[i] = (unsigned(a->b[2 * i]) << 8) | a->b[2 * i + 1];

    // The longest inner run of two or more zero groups (the first on a tie); a run reaching the
    // last group wins when it is strictly longer, or when there is no inner run.
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i]) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && !g[j]) j++;
        int len = j - i;
        if (j == 8) {
            // For 1:0:0:2:3:4:0:0 the trailing run is no longer than the inner one, so the result
            // is "1::2:3:4:0:0". For 2001:db8:0:0:1:0:0:0 the trailing run of three wins:
            // "2001:db8:0:0:1::".
            if (len > best_len || best_start < 0) best_start = i, best_len = len;
        } else if (len >= 2 && len > best_len) {
            best_start = i, best_len = len;
        }
        // Jumps behind the whole run; the loop header has no increment of its own.
        i = j;
    }

    char* p = buf;
    if (brackets) *p++ = '[';
    // Prints a group without leading zeros. The loop runs at least once, so a zero group still
    // prints "0".
    auto put_group = [&p](unsigned v) {
        char tmp[4];
        int n = 0;
        do {
            tmp[n++] = hex_lower[v & 15];
            v >>= 4;
        } while (v);
        while (n) *p++ = tmp[--n];
    };
    if (best_start < 0) {
        for (int i = 0; i < 8; i++) {
            if (i) *p++ = ':';
            put_group(g[i]);
        }
    } else {
        // No colon follows the last group before the gap, since "::" supplies it. A run at the
        // start or end leaves one of the two loops empty, and an all-zero address becomes "::".
        for (int i = 0; i < best_start; i++) {
            put_group(g[i]);
            if (i + 1 < best_start) *p++ = ':';
        }
        *p++ = ':';
        *p++ = ':';
        for (int i = best_start + best_len; i < 8; i++) {
            put_group(g[i]);
            if (i + 1 < 8) *p++ = ':';
        }
    }
    if (brackets) *p++ = ']';
    *p = 0;
    return size_t(p - buf);
}

// Needs 6 readable bytes and writes 17 characters without a terminator.
size_t format_mac(char* buf, const uint8_t* m) {
    char* p = buf;
    for (int i = 0; i < 6; i++) {
        if (i) *p++ = '-';
        *p++ = hex_lower[m[i] >> 4];
        *p++ = hex_lower[m[i] & 15];
    }
    return size_t(p - buf);
}

// The hex digits end at column 49, the text part starts at column 53 and has 16 places: 53 + 16 =
// 69.
constexpr size_t hexdump_line_length = 69;

// count must not exceed 16. The line is blanked first, so a short last line keeps its columns
// aligned; no terminator is written.
void format_hexdump_line(char* line, const uint8_t* data, size_t count) {
    std::memset(line, ' ', hexdump_line_length);
    for (size_t i = 0; i < count; i++) {
        // Three columns per byte plus one extra blank after every fourth: byte 3 starts at column
        // 9, byte 4 at 13, byte 15 at 48.
        size_t col = 3 * i + i / 4;
        line[col] = hex_lower[data[i] >> 4];
        line[col + 1] = hex_lower[data[i] & 15];
        line[53 + i] = data[i] < 0x20 || data[i] >= 0x80 ? '.' : char(data[i]);
    }
}

// Explicit ranges keep the result independent of the locale. The parameter is wide enough for
// 16-bit units, which must not be narrowed before this test.
inline bool url_keeps(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

// An invalid digit counts as 0 instead of raising an error, so "%4z" decodes like "%40".
inline int hex_or_zero(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Input and output limits of the URL conversions.
void url_limits(const Spec& s, size_t room, size_t& max_in, size_t& max_out) {
    if (s.width >= 0) {
        max_out = size_t(s.width);
        max_in = s.precision >= 0 ? size_t(s.precision) : 3 * size_t(s.width);
    } else if (s.precision >= 0) {
        max_in = size_t(s.precision);
        max_out = 3 * size_t(s.precision);
    } else {
        max_in = 1024;
        max_out = 1024;
    }
    // Clamping to the room keeps the callers' written counts equal to what really lands in the
    // buffer.
    max_out = std::min(max_out, room);
}

// Writes a unit whole or not at all. With two places left an escape sets stop, which ends the
// caller's loop, so no later, shorter character can slip in behind the gap.
void url_encode_unit(Out& o, size_t& written, size_t max_out, unsigned unit, bool& stop) {
    if (url_keeps(unit) || unit == ' ') {
        if (written + 1 > max_out) {
            stop = true;
            return;
        }
        o.put(unit == ' ' ? '+' : char(unit));
        written++;
    } else {
        if (written + 3 > max_out) {
            stop = true;
            return;
        }
        unsigned b = unit & 0xff;
        char esc[3] = {'%', hex_upper[b >> 4], hex_upper[b & 15]};
        o.put(esc, 3);
        written += 3;
    }
}

void emit_url_encoded(Out& o, const Spec& s, const char* text) {
    size_t max_in, max_out, written = 0;
    url_limits(s, o.room(), max_in, max_out);
    bool stop = false;
    // The count is tested before text[i] is read, so a string limited by precision needs no
    // terminator.
    for (size_t i = 0; i < max_in && text[i] && !stop; i++)
        url_encode_unit(o, written, max_out, uint8_t(text[i]), stop);
}

void emit_url_encoded16(Out& o, const Spec& s, const uint16_t* text) {
    size_t max_in, max_out, written = 0;
    url_limits(s, o.room(), max_in, max_out);
    bool stop = false;
    for (size_t i = 0; i < max_in && text[i] && !stop; i++) url_encode_unit(o, written, max_out, text[i], stop);
}

void emit_url_decoded(Out& o, const Spec& s, const char* text) {
    size_t max_in, max_out, written = 0;
    url_limits(s, o.room(), max_in, max_out);
    // The length is fixed first, so the look-ahead behind a '%' below stays inside the input.
    size_t len = strnlen(text, max_in);
    for (size_t i = 0; i < len && written < max_out;) {
        char c = text[i];
        if (c == '%') {
            if (i + 1 < len && text[i + 1] == '%') {
                o.put('%');
                written++;
                i += 2;
            } else if (len - i - 1 >= 2) {
                // Both digits lie inside the input here: "%41" gives (4 << 4) | 1 = 0x41, 'A'.
                char d = char((hex_or_zero(uint8_t(text[i + 1])) << 4) | hex_or_zero(uint8_t(text[i + 2])));
                // "%00" is consumed but writes nothing, so no zero byte cuts the resulting string
                // short.
                if (d) {
                    o.put(d);
                    written++;
                }
                i += 3;
            } else {
                // A '%' with fewer than two characters behind it is copied as it stands; the next
                // pass copies what follows.
                o.put('%');
                written++;
                i++;
            }
        } else {
            o.put(c == '+' ? ' ' : c);
            written++;
            i++;
        }
    }
}

// 16-bit units as UTF-8 of 1 to 3 bytes each.
void emit_utf16(Out& o, const Spec& s, const uint16_t* text) {
    // Precision limits the units read and width the bytes written, each 1024 if not given. Neither
    // one pads.
    size_t max_units = s.precision >= 0 ? size_t(s.precision) : 1024;
    size_t max_bytes = std::min(s.width >= 0 ? size_t(s.width) : size_t(1024), o.room());
    size_t written = 0;
    for (size_t i = 0; i < max_units && text[i]; i++) {
        unsigned u = text[i];
        char seq[3];
        size_t len;
        if (u < 0x80) {
            seq[0] = char(u);
            len = 1;
        } else if (u < 0x800) {
            seq[0] = char(0xc0 | (u >> 6));
            seq[1] = char(0x80 | (u & 0x3f));
            len = 2;
        } else {
            // 0x20ac becomes e2 82 ac.
            seq[0] = char(0xe0 | (u >> 12));
            seq[1] = char(0x80 | ((u >> 6) & 0x3f));
            seq[2] = char(0x80 | (u & 0x3f));
            len = 3;
        }
        // Stops before a character that does not fit whole, so the output cannot end in a partial
        // sequence.
        if (written + len > max_bytes) break;
        o.put(seq, len);
        written += len;
    }
}

constexpr size_t max_oid_arcs = 132;

// A null identifier decodes to zero arcs and prints nothing. Width and precision have no
// influence, as no Spec is passed.
void emit_oid(Out& o, const uint8_t* oid) {
    uint32_t arcs[max_oid_arcs];
    size_t n = asn1_oid_decode(oid, arcs, max_oid_arcs);
    for (size_t i = 0; i < n && !o.full(); i++) {
        char buf[16];
        char* p = buf;
        if (i) *p++ = '.';
        p = put_int(p, long(arcs[i]), 1);
        o.put(buf, size_t(p - buf));
    }
}

// Party number: length byte, type byte, presentation byte when bit 7 of the type is clear, digits.
void emit_party_number(Out& o, const Spec& s, const uint8_t* e) {
    // The length byte bounds the text: a letter and 254 digits, or a letter, 'R' and 253 digits,
    // make 255 characters at most.
    char text[260];
    size_t n = 0;
    if (e && e[0]) {
        unsigned len = e[0], type = e[1];
        // Bits 4 to 6 of the type select the letter, and a 0 entry adds none. The bytes 04 91 31
        // 32 33 select entry 1 and print "I123".
        static const char letters[8] = {0, 'I', 'N', 'X', 'S', 0, 'A', 0};
        if (char l = letters[(type >> 4) & 7]) text[n++] = l;
        const uint8_t* digits = e + 2;
        // Counts the bytes inside the element that precede the digits, so len - header is the
        // number of digits.
        unsigned header = 1;
        // The presentation byte only exists inside the element.
        if (!(type & 0x80) && len >= 2) {
            if (((e[2] >> 5) & 3) == 1) text[n++] = 'R';
            digits++;
            header = 2;
        }
        if (len > header) {
            std::memcpy(text + n, digits, len - header);
            n += len - header;
        }
    }
    o.put(text, n);
    // The blanks go behind the number whether or not '-' was given. An empty or null element still
    // fills its width.
    if (s.width > 0 && size_t(s.width) > n) o.fill(' ', size_t(s.width) - n);
}

} // namespace

// Reads seven bits per byte, highest first; a clear top bit ends a value. The content 2a 86 48
// holds 42, which is 1.2, and 6 * 128 + 72 = 840, giving 1.2.840. The length byte is believed, so
// that many bytes must be readable behind it.
size_t asn1_oid_decode(const uint8_t* oid, uint32_t* arcs, size_t max_arcs) {
    if (!oid) return 0;
    const uint8_t* p = oid + 1;
    const uint8_t* end = p + oid[0];
    size_t n = 0;
    bool first = true;
    while (p < end) {
        uint32_t v = 0;
        bool complete = false;
        while (p < end) {
            uint8_t b = *p++;
            v = (v << 7) | (b & 0x7f);
            if (!(b & 0x80)) {
                complete = true;
                break;
            }
        }
        if (!complete) break;
        if (first) {
            // The first value yields two arcs, so both must fit or neither is stored.
            if (n + 2 > max_arcs) break;
            // The first two arcs are packed as 40 * first + second. The first is at most 2, and
            // under 2 the second may exceed 39: 1079 has to become 2.999, not 26.39.
            if (v < 120) {
                arcs[n++] = v / 40;
                arcs[n++] = v - 40 * (v / 40);
            } else {
                arcs[n++] = 2;
                arcs[n++] = v - 80;
            }
            first = false;
        } else {
            if (n >= max_arcs) break;
            arcs[n++] = v;
        }
    }
    return n;
}

namespace {

// The argument list, passed on by reference between the steps.
struct ArgList {
    va_list ap;
};

// Reads the flags, width, precision and length of one conversion behind its '%' and the
// conversion character; false when the format ends first.
bool parse_spec(const char*& f, Spec& s, char& conv, ArgList& a) {
    conv = 0;
    while (!conv) {
        char c = *f;
        switch (c) {
        case 0:
            // f is not advanced, so it cannot run past the terminator.
            return false;
        case ' ':
            s.space = true;
            f++;
            break;
        case '+':
            s.plus = true;
            f++;
            break;
        case '#':
            s.alt = true;
            f++;
            break;
        case '-':
            s.left = true;
            s.zero = false;
            f++;
            break;
        case '0':
            // Together with the '-' case this lets '-' cancel '0' in either order.
            if (!s.left) s.zero = true;
            f++;
            break;
        case '*': {
            int w = va_arg(a.ap, int);
            // A negative argument means left-aligned: -12 acts like "-12" in the format.
            if (w < 0) {
                s.left = true;
                s.zero = false;
                s.width = -long(w);
            } else {
                s.width = w;
            }
            f++;
            break;
        }
        case '.':
            f++;
            if (*f == '*') {
                int p = va_arg(a.ap, int);
                // A negative precision argument counts as none given, not as 0.
                s.precision = p < 0 ? -1 : p;
                f++;
            } else {
                // A '.' without digits leaves 0, so "%.s" prints an empty string.
                long p = 0;
                while (*f >= '0' && *f <= '9') p = std::min(p * 10 + (*f++ - '0'), long(INT_MAX));
                s.precision = p;
            }
            break;
        case 'h':
            s.bits = 16;
            f++;
            break;
        case 'l':
            if (f[1] == 'l') {
                s.bits = 64;
                f += 2;
            } else {
                f++;
            }
            break;
        default:
            // A leading '0' was already taken as a flag, so a width starts with 1 to 9. In "%010i"
            // the first '0' is the flag and the width is 10.
            if (c >= '1' && c <= '9') {
                long w = 0;
                while (*f >= '0' && *f <= '9') w = std::min(w * 10 + (*f++ - '0'), long(INT_MAX));
                s.width = w;
            } else {
                conv = c;
                f++;
            }
            break;
        }
    }
    return true;
}

// Writes one conversion; false when the output ends inside it.
bool emit_conversion(Out& o, const Spec& s, char conv, ArgList& a) {
    switch (conv) {
    case 'i': {
        int64_t v;
        // Small integers arrive promoted to int, so 'h' reads an int and cuts it back: "%hi" of
        // 0xffff prints -1.
        if (s.bits == 64)
            v = va_arg(a.ap, long long);
        else if (s.bits == 16)
            v = int16_t(va_arg(a.ap, int));
        else
            v = va_arg(a.ap, int);
        uint64_t m = v < 0 ? 0ull - uint64_t(v) : uint64_t(v);
        emit_number(o, s, m, v < 0, conv);
        break;
    }
    case 'u':
    case 'x':
    case 'X': {
        uint64_t v;
        if (s.bits == 64)
            v = va_arg(a.ap, unsigned long long);
        else if (s.bits == 16)
            v = uint16_t(va_arg(a.ap, unsigned));
        else
            v = va_arg(a.ap, unsigned);
        emit_number(o, s, v, false, conv);
        break;
    }
    case 'p':
        emit_number(o, s, va_arg(a.ap, unsigned long long), false, conv);
        break;
    case 'c': {
        char ch = char(va_arg(a.ap, int));
        // Drops the precision, because "%.0c" would otherwise cut the character away.
        Spec t = s;
        t.precision = -1;
        emit_text(o, t, &ch, 1);
        break;
    }
    case 's': {
        const char* str = va_arg(a.ap, const char*);
        if (!str)
            emit_text(o, s, "(NULL)", 6);
        else
            emit_text(o, s, str, s.precision >= 0 ? strnlen(str, size_t(s.precision)) : std::strlen(str));
        break;
    }
    case 'd':
    case 'D': {
        char buf[6 * 11 + 5]; // six fields of up to 11 characters each (a struct filled by hand), 5 separators
        emit_text(o, s, buf, format_date(buf, va_arg(a.ap, const struct tm*), conv == 'D'));
        break;
    }
    case 'A': {
        char buf[16];
        emit_text(o, s, buf, format_quad(buf, va_arg(a.ap, const uint8_t*)));
        break;
    }
    case 'a': {
        char buf[48];
        emit_text(o, s, buf, format_ipaddr(buf, va_arg(a.ap, const IPaddr*), s.alt));
        break;
    }
    case 'm': {
        char buf[18];
        emit_text(o, s, buf, format_mac(buf, va_arg(a.ap, const uint8_t*)));
        break;
    }
    case 'I': {
        // Takes the bytes from the lowest up and stops at the first zero byte or after eight:
        // 0x4142 prints "BA".
        uint64_t v = va_arg(a.ap, unsigned long long);
        char buf[8];
        size_t n = 0;
        if (!v)
            buf[n++] = '*';
        else
            for (; n < 8 && uint8_t(v >> (8 * n)); n++) buf[n] = char(v >> (8 * n));
        emit_text(o, s, buf, n);
        break;
    }
    case 'H': {
        const uint8_t* data = va_arg(a.ap, const uint8_t*);
        if (s.alt) {
            // A dump line is written whole or not at all, and false ends the formatting.
            if (o.room() < hexdump_line_length) return false;
            char line[hexdump_line_length];
            // Without a precision 16 bytes are read, so data must hold that many; a larger
            // precision is cut to 16.
            format_hexdump_line(line, data, s.precision >= 0 ? std::min<size_t>(size_t(s.precision), 16) : 16);
            o.put(line, hexdump_line_length);
        } else {
            // A width counts hex digits, so "%8H" prints 4 bytes. With neither value nothing is
            // printed.
            size_t count = s.precision >= 0 ? size_t(s.precision) : s.width >= 0 ? size_t(s.width) / 2 : 0;
            // Dividing the room avoids the overflow that doubling count could cause.
            if (count > o.room() / 2) return false;
            for (size_t i = 0; i < count; i++) {
                o.put(hex_lower[data[i] >> 4]);
                o.put(hex_lower[data[i] & 15]);
            }
        }
        break;
    }
    case 'o':
        emit_oid(o, va_arg(a.ap, const uint8_t*));
        break;
    case 'E':
    case 'e': {
        const char* text = va_arg(a.ap, const char*);
        if (!text)
            o.put("(NULL)", 6);
        else if (conv == 'E')
            emit_url_encoded(o, s, text);
        else
            emit_url_decoded(o, s, text);
        break;
    }
    case 'U': {
        const uint16_t* text = va_arg(a.ap, const uint16_t*);
        if (!text)
            o.put("(NULL)", 6);
        else
            emit_url_encoded16(o, s, text);
        break;
    }
    case 'S':
    case 'N': {
        const uint16_t* text = va_arg(a.ap, const uint16_t*);
        if (!text)
            o.put("(NULL)", 6);
        else
            emit_utf16(o, s, text);
        break;
    }
    case 'n':
        emit_party_number(o, s, va_arg(a.ap, const uint8_t*));
        break;
    case 't': {
        int count = va_arg(a.ap, int);
        // The sign test comes before the cast, since -1 as size_t would fill the rest of the
        // buffer.
        if (count > 0) o.fill(' ', size_t(count));
        break;
    }
    default:
        emit_text(o, s, &conv, 1);
        break;
    }
    return true;
}

} // namespace

namespace str {

int vformat(char* out, size_t limit, const char* format, va_list args) {
    // The limit is capped at INT_MAX because the count is returned as int. That count is what was
    // written, not what a larger buffer would have taken.
    Out o{out, 0, std::min(limit, size_t(INT_MAX))};
    if (!format) return 0;
    ArgList a;
    // Works on a copy, so the caller's list is not advanced. From here on the loop is left by
    // break alone, which keeps va_end on every path.
    va_copy(a.ap, args);
    const char* f = format;
    for (;;) {
        // Literal text up to the next conversion.
        const char* pct = f;
        while (*pct && *pct != '%') pct++;
        o.put(f, size_t(pct - f));
        if (o.full() || !*pct) break;
        f = pct + 1;

        // A new Spec for each conversion keeps flags and widths from carrying over.
        Spec s;
        char conv;
        if (!parse_spec(f, s, conv, a) || !emit_conversion(o, s, conv, a) || o.full()) break;
    }
    va_end(a.ap);
    return int(o.n);
}

int vsnprintf(char* out, size_t cap, const char* format, va_list args) {
    // One place is held back for the terminator. The count is then at most cap - 1, so out[n] lies
    // inside the buffer.
    if (!out || !cap) return 0;
    int n = vformat(out, cap - 1, format, args);
    out[n] = 0;
    return n;
}

int snprintf(char* out, size_t cap, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = str::vsnprintf(out, cap, format, args);
    va_end(args);
    return n;
}

int vsprintf(char* out, const char* format, va_list args) {
    return vformat(out, 0x7fff, format, args);
}

int sprintf(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vformat(out, 0x7fff, format, args);
    out[n] = 0;
    va_end(args);
    return n;
}

} // namespace str
