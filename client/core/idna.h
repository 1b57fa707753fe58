#pragma once

#include <cstddef>
#include <cstdint>

// International host names to their ASCII form: each label is stripped of the code points mapped
// to nothing, case-folded (nameprep, code points below U+10000), and punycode-encoded with the
// "xn--" prefix when it still holds non-ASCII characters. No normalisation and no checks for
// prohibited or bidirectional text.

// An all-ASCII (or empty) host sets *converted false, returns 0 and leaves out untouched.
// Otherwise converts every label, joins them with ".", sets *converted true and returns the
// length (cut at cap - 1 and terminated).
size_t idna_to_ascii(const char* host, char* out, size_t cap, bool* converted);
// idna_to_ascii, or a plain copy of the host name when it did not convert.
size_t idna_to_ascii_or_copy(const char* host, char* out, size_t cap);

enum punycode_status {
    punycode_success = 0,
    punycode_bad_input = 1,  // input is invalid
    punycode_big_output = 2, // output would exceed the space provided
    punycode_overflow = 3,   // input needs wider integers to process
};

// RFC 3492 encoding of input_length code points. *output_length holds the space of output on
// entry and the number of characters written on success (no terminator). Digits are lower case;
// case_flags are not supported and must be null.
punycode_status punycode_encode(size_t input_length, const uint32_t input[], const unsigned char case_flags[],
                                size_t* output_length, char output[]);
// 0 for an all-ASCII label; otherwise the punycode of the UTF-8 label (at most 1023 units) in at
// most limit characters (no terminator), or 0 when it does not fit or overflows.
size_t punycode_encode_label(const char* label, char* out, size_t limit);

// Removes every code point mapped to nothing; returns the new length.
size_t nameprep_map_nothing(uint16_t* label, size_t length);
// Replaces every code point of the case-folding table by its mapping within cap units (a longer
// mapping that does not fit is skipped); returns the new length.
size_t nameprep_case_fold(uint16_t* label, size_t length, size_t cap);
