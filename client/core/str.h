#pragma once

#include <cstddef>
#include <cstdint>

// Text helpers over caller-owned buffers. Bounded functions take the capacity of the output
// including the terminator, never write past it and return what they wrote without the terminator.
// Nothing here allocates except str::dup; everything is reentrant.
namespace str {

// --- comparison (negative, zero or positive) ---

// ASCII letters compared without case; a differing pair of which either byte is 0x80 or above is
// compared by byte value.
int casecmp(const char* a, const char* b);
// As casecmp over exactly n bytes: a 0 byte does not end the comparison, both areas must hold n bytes.
int ncasecmp(const char* a, const char* b, size_t n);
// UTF-8 aware: two-byte characters (below U+0800) are compared through the case table, longer ones
// by code point; a malformed sequence makes the rest a plain byte comparison.
int casecmp_utf8(const char* a, const char* b);
// As casecmp_utf8 over at most n bytes of the first string.
int ncasecmp_utf8(const char* a, const char* b, size_t n);

// The upper-case form the comparisons use for a code point below U+0800 (others are returned as they are).
uint16_t fold_case(uint32_t cp);

// --- case, copying and small utilities ---

// In place, "A"-"Z" to "a"-"z".
void to_lower(char* s);
// Copies up to cap - 1 bytes and terminates; a null source gives the empty string. A null
// destination or cap 0 writes nothing.
size_t copy(const char* src, char* dst, size_t cap);
// Heap copy released with free(); null for null.
char* dup(const char* s);
// Length of s, at most n.
size_t nlen(const char* s, size_t n);
// Cuts s in place at every occurrence of sep and stores the start of each piece (at most count).
// Returns the number of pieces stored. A null or empty separator gives the whole string as one piece.
size_t split(char* s, char** pieces, size_t count, const char* sep);

// --- character sets (16-bit buffers count units) ---

// UTF-8 to 16-bit units, at most max units, no terminator. Sequences of one to three bytes only;
// anything else is dropped with the following bytes of 0x80 and above.
size_t utf8_to_ucs2(const char* in, uint16_t* out, size_t max);
// As utf8_to_ucs2 with at most cap - 1 units and a 0 unit after them.
size_t utf8_to_ucs2z(const char* in, uint16_t* out, size_t cap);
// 0-terminated 16-bit units to UTF-8 of 1 to 3 bytes each (no surrogate pairing); stops before a
// sequence that does not fit in cap - 1 bytes; always terminated.
size_t ucs2_to_utf8(const uint16_t* in, char* out, size_t cap);
// As ucs2_to_utf8 over count units (a 0 unit becomes a 0 byte).
size_t ucs2n_to_utf8(const uint16_t* in, size_t count, char* out, size_t cap);
// 0-terminated UTF-16 to UTF-8 with surrogate pairs as 4-byte sequences; an unpaired surrogate
// becomes U+FFFD. At most limit data bytes, then the terminator: the output needs limit + 1 bytes.
size_t utf16_to_utf8(const uint16_t* in, char* out, size_t limit);
// Latin-1 bytes to units of the same value, up to the 0 byte or max units; no terminator.
size_t latin1_to_ucs2(const char* in, uint16_t* out, size_t max);

// --- hexadecimal and URL coding ---

// Two lower-case digits per byte and a terminator: out needs 2 * count + 1 bytes.
void to_hex(const void* data, size_t count, char* out);
// Pairs of hex digits (either case) into bytes until max bytes, a 0 byte or a non-hex character.
// Returns the whole bytes read. *end gets the position after the last pair when max was reached,
// else the character that stopped the reading. zero_fill clears the rest of out up to max.
size_t from_hex(const char* text, const char** end, void* out, size_t max, bool zero_fill);
size_t from_hex(const char* text, void* out, size_t max, bool zero_fill);
// Letters, digits and "*-._" kept, blank as "+", everything else as %XX (upper case).
size_t url_encode(const char* text, char* out, size_t cap);
// %XX to its byte (a decoded 0 is dropped), "+" to blank, everything else (a broken % too) copied.
// out may be text itself.
size_t url_decode(const char* text, char* out, size_t cap);
size_t url_decode_inplace(char* text);

} // namespace str
