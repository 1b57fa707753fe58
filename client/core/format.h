#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The program's own formatting engine. It looks like printf but is not printf, so these functions
// carry no format(printf) attribute and their formats must never reach the system formatter.
//
// Flags " +#-0", width and precision (digits or "*"), "h" (16-bit) and "ll" (64-bit; a single "l"
// changes nothing). Conversions:
//   i u x X  integers (x/X with "#": 0x/0X before a non-zero value)
//   p        64-bit value as lower-case hex (pass pointers as uint64_t)
//   c s      character, byte string ("(NULL)" for null, precision limits the bytes read)
//   d D      const struct tm*: "31.01.2024-23:59:07" / "20240131-235907"
//   A        4 bytes as dotted quad;  a  const IPaddr* ("#": IPv6 in brackets; null prints "NULL")
//   m        6 bytes as MAC "00-1a-2b-3c-4d-5e";  I  64-bit value as up to 8 characters ("*" for 0)
//   H        bytes as hex: precision bytes, or half the width; "#H" one 69-character hex-dump line
//   o        encoded object identifier (length byte, BER content) as dotted arcs
//   E e      URL-encode / URL-decode a byte string;  U  URL-encode a 16-bit string
//   S N      16-bit string as UTF-8
//   n        party number (length, type, optional presentation byte, digits)
//   t        int count of blanks
//   other    the character itself ("%%" prints "%", "%f" prints "f")
// No floating point. Output reaching the limit ends the formatting.
namespace str {

// Writes at most limit characters and no terminator; returns the number written.
int vformat(char* out, size_t limit, const char* format, va_list args);
// Capacity 0 writes nothing; otherwise at most cap - 1 characters and a terminator. Returns the length.
int snprintf(char* out, size_t cap, const char* format, ...);
int vsnprintf(char* out, size_t cap, const char* format, va_list args);
// At most 32767 characters and a terminator: out must hold 32768 bytes unless the result is known shorter.
int sprintf(char* out, const char* format, ...);
// At most 32767 characters and no terminator.
int vsprintf(char* out, const char* format, va_list args);

} // namespace str

// Decodes an encoded object identifier (a length byte L, then L content bytes of BER) into at most
// max_arcs arcs; returns the number of arcs. A subidentifier cut off by the end of the content is dropped.
size_t asn1_oid_decode(const uint8_t* oid, uint32_t* arcs, size_t max_arcs);
