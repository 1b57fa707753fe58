#pragma once

#include <cstddef>
#include <string>

// Base64 with the standard alphabet and "=" padding, no line breaks. out needs 4 * ceil(count / 3) + 1
// bytes; a count of 0 or less writes the empty string. Returns the text length.
int base64_encode(const void* data, char* out, int count);
// The same as a string.
std::string base64_encode(const void* data, size_t length);

// Decodes groups of four characters up to the 0 byte. A character outside the alphabet ("=" too)
// repeats the value of the one before it, so text with line breaks must be joined first. Every "="
// of the text lowers what later groups yield (3, 2, 1 or no bytes); a trailing short group yields
// nothing. At most cap - 1 bytes (a group that no longer fits is cut), then a 0 byte. Returns the
// bytes decoded.
size_t base64_decode(const char* text, void* out, size_t cap);
