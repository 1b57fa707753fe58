#pragma once

#include <cstddef>
#include <cstdint>

// Random values from the kernel's cryptographic source (getrandom). They make passwords and
// digest nonces, so nothing here is seeded from the clock.

// A number from 0 to 0x7FFFFFFF.
uint32_t random_number();
// Exactly length characters, no terminator, from
// "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!_" (alphabet 0) or
// "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/" (any other alphabet value).
void random_string(char* out, size_t length, int alphabet = 0);
// length random bytes.
void random_bytes(void* out, size_t length);

// A new random UUID.
void uuid_new(uint8_t out[16]);
// A new UUID as 36 characters (groups of 8, 4, 4, 4 and 12 hex digits joined by "-") and a
// terminator: out needs 37 bytes.
void uuid_new_string(char* out);

// The machine's host name; false when the system call fails.
bool get_host_name(char* out, size_t cap);
// The login name of the effective user; false, with out untouched, when there is none.
bool get_user_name(char* out, size_t cap);
