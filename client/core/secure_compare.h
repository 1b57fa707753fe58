#pragma once

#include <cstddef>

// Comparisons of secrets (passwords, digests) whose time does not depend on where the inputs
// differ, so a peer cannot guess a secret byte by byte from the answer times.

// True when both buffers hold the same bytes; only the lengths may leak through the time taken.
bool secure_equal(const void* a, size_t aLength, const void* b, size_t bLength);
// The same for two NUL-terminated texts; a null text equals nothing, not even another null.
bool secure_equal(const char* a, const char* b);
