/*
 * Turns a UTF-8 host name into ASCII label by label. idna_to_ascii cuts the host at its dots and
 * hands each label to convert_label, which decodes it to 16-bit units, drops and folds code points
 * by the nameprep tables, and punycodes what is still not ASCII. The output goes through a shared
 * position that stays below the capacity. The punycode and nameprep steps can also be called by
 * themselves, but they do not call each other.
 */
#include "client/core/idna.h"

#include <algorithm>
#include <cstring>

#include "client/core/format.h"
#include "client/core/nameprep_tables.h"
#include "client/core/str.h"

namespace {

// RFC 3492 parameters.
constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr uint32_t initial_bias = 72, initial_n = 0x80;
constexpr char delimiter = '-';
constexpr uint32_t maxint = UINT32_MAX;

// Gives the bias for the next delta, so that its usual size takes few digits. For a first delta of
// 745 with 6 code points: 745 / 700 is 1, 1 / 6 adds 0, no round of the loop runs, and 36 * 1 / (1
// + 38) gives bias 0.
uint32_t adapt(uint32_t delta, uint32_t numpoints, bool firsttime) {
    delta = firsttime ? delta / damp : delta / 2;
    delta += delta / numpoints;
    uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

inline char encode_digit(uint32_t d) {
    return char(d < 26 ? 'a' + d : '0' + (d - 26));
}

bool has_non_ascii(const char* s) {
    for (; *s; s++)
        if (static_cast<unsigned char>(*s) >= 0x80) return true;
    return false;
}

// The binary search needs nameprep_b3 sorted by from; null means that the code point has no
// folding.
const NameprepFold* find_fold(uint16_t c) {
    const NameprepFold* end = nameprep_b3 + NAMEPREP_B3_COUNT;
    const NameprepFold* e =
        std::lower_bound(nameprep_b3, end, c, [](const NameprepFold& f, uint16_t v) { return f.from < v; });
    return e != end && e->from == c ? e : nullptr;
}

// Appends text to out at *pos, cut at cap - 1 and terminated.
void append(char* out, size_t cap, size_t* pos, const char* text, size_t len) {
    // Written as an addition so that a cap of 0 does not wrap around, as cap - 1 would.
    if (*pos + 1 >= cap) return;
    len = std::min(len, cap - 1 - *pos);
    std::memcpy(out + *pos, text, len);
    *pos += len;
    out[*pos] = 0;
}

// One label of a host name to its ASCII form (or its mapped UTF-8 form when punycode fails).
void convert_label(const char* label, char* out, size_t cap, size_t* pos) {
    uint16_t units[512];
    size_t n = str::utf8_to_ucs2(label, units, 511);
    // A 0 unit (decoded from an overlong sequence) would end the text inside the result: dropped.
    n = size_t(std::remove(units, units + n, uint16_t(0)) - units);
    n = nameprep_map_nothing(units, n);
    n = nameprep_case_fold(units, n, 512);
    char mapped[256];
    size_t mapped_len = str::ucs2n_to_utf8(units, n, mapped, sizeof(mapped));
    // The test looks at the mapped text: a label can become plain ASCII by the mapping and then
    // goes out without the prefix.
    if (has_non_ascii(mapped)) {
        char puny[256];
        size_t puny_len = punycode_encode_label(mapped, puny, sizeof(puny));
        if (puny_len) {
            if (*pos + 1 < cap) *pos += size_t(str::snprintf(out + *pos, cap - *pos, "xn--%.*s", int(puny_len), puny));
            return;
        }
    }
    append(out, cap, pos, mapped, mapped_len);
}

} // namespace

punycode_status punycode_encode(size_t input_length, const uint32_t input[], const unsigned char case_flags[],
                                size_t* output_length, char output[]) {
    (void)case_flags; // never used in this program: basic code points are copied as they are
    if (input_length > maxint) return punycode_overflow;
    size_t max_out = *output_length, out = 0;

    for (size_t j = 0; j < input_length; j++) {
        if (input[j] < 0x80) {
            // Room for two characters is required, so the delimiter after the last basic code
            // point always fits.
            if (max_out - out < 2) return punycode_big_output;
            output[out++] = char(input[j]);
        }
    }
    uint32_t h = uint32_t(out), b = uint32_t(out);
    if (b > 0) output[out++] = delimiter;

    uint32_t n = initial_n, delta = 0, bias = initial_bias;
    while (h < input_length) {
        // Code points are inserted in ascending order; m becomes the smallest one not handled yet.
        uint32_t m = maxint;
        for (size_t j = 0; j < input_length; j++)
            if (input[j] >= n && input[j] < m) m = input[j];
        // Tests by division whether the next line would overflow. Each step of n costs h + 1
        // positions: for "bücher", h is 5 and m - n is 0xFC - 0x80 = 124, so delta grows by 744.
        if (m - n > (maxint - delta) / (h + 1)) return punycode_overflow;
        delta += (m - n) * (h + 1);
        n = m;
        for (size_t j = 0; j < input_length; j++) {
            if (input[j] < n && ++delta == 0) return punycode_overflow;
            if (input[j] != n) continue;
            // Writes delta as digits of varying base, lowest first. In "bücher" the b before the ü
            // makes delta 745: the digits are 10, 21 and 0, written "kva", and the result is
            // "bcher-kva".
            uint32_t q = delta;
            for (uint32_t k = base;; k += base) {
                if (out >= max_out) return punycode_big_output;
                uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                if (q < t) break;
                output[out++] = encode_digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            output[out++] = encode_digit(q);
            bias = adapt(delta, h + 1, h == b);
            delta = 0;
            h++;
        }
        // Moves on to the next code point value with the insertion position back at the start of
        // the text.
        delta++;
        n++;
    }
    *output_length = out;
    return punycode_success;
}

size_t punycode_encode_label(const char* label, char* out, size_t limit) {
    // No folding happens here: a caller that wants nameprep has to apply it first, as
    // convert_label does.
    if (!label || !has_non_ascii(label)) return 0;
    uint16_t units[1023];
    size_t n = str::utf8_to_ucs2(label, units, 1023);
    uint32_t code_points[1023];
    for (size_t i = 0; i < n; i++) code_points[i] = units[i];
    size_t len = limit;
    if (punycode_encode(n, code_points, nullptr, &len, out) != punycode_success) return 0;
    return len;
}

size_t nameprep_map_nothing(uint16_t* label, size_t length) {
    size_t n = 0;
    // Compacts in place: n never runs ahead of i, so no unit is overwritten before it is read.
    for (size_t i = 0; i < length; i++)
        if (!std::binary_search(nameprep_b1, nameprep_b1 + NAMEPREP_B1_COUNT, label[i])) label[n++] = label[i];
    return n;
}

size_t nameprep_case_fold(uint16_t* label, size_t length, size_t cap) {
    for (size_t i = 0; i < length;) {
        const NameprepFold* f = find_fold(label[i]);
        if (!f) {
            i++;
        } else if (f->count == 1) {
            label[i++] = f->to[0];
        } else if (length + f->count - 1 > cap) {
            i++; // the longer mapping does not fit: the code point stays
        } else {
            // Opens a gap for the longer mapping. With count 2 at i = 1 in a label of 4 units,
            // units 2 and 3 move to 3 and 4, the length becomes 5 and i goes to 3, so the inserted
            // units are not folded again.
            std::memmove(label + i + f->count, label + i + 1, (length - i - 1) * sizeof(uint16_t));
            for (unsigned k = 0; k < f->count; k++) label[i + k] = f->to[k];
            length += f->count - 1;
            i += f->count;
        }
    }
    return length;
}

size_t idna_to_ascii(const char* host, char* out, size_t cap, bool* converted) {
    if (!host || !has_non_ascii(host)) {
        if (converted) *converted = false;
        return 0;
    }
    if (converted) *converted = true;
    if (out && cap) out[0] = 0;
    // Without a buffer the capacity counts as 0, which keeps append and convert_label from
    // writing.
    if (!out) cap = 0;
    size_t pos = 0;
    const char* p = host;
    for (bool first = true;; first = false) {
        char label[256];
        size_t len = 0;
        while (len < 255 && p[len] && p[len] != '.') len++;
        std::memcpy(label, p, len);
        label[len] = 0;
        p += len;
        // The byte after a label is its separator, also after a label cut at 255 bytes.
        char separator = *p;
        if (separator) p++;
        if (!first) append(out, cap, &pos, ".", 1);
        convert_label(label, out, cap, &pos);
        // A trailing dot survives: the loop goes round once more, appends "." and converts an
        // empty label.
        if (separator != '.') break;
    }
    return pos;
}

size_t idna_to_ascii_or_copy(const char* host, char* out, size_t cap) {
    bool converted = false;
    size_t n = idna_to_ascii(host, out, cap, &converted);
    // The flag decides, not the length, because a converted host may also have length 0.
    return converted ? n : str::copy(host, out, cap);
}
