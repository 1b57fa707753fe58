#pragma once

#include <cstdint>

// Nameprep mapping tables (constant, sorted by code point).

constexpr unsigned NAMEPREP_B1_COUNT = 27;
constexpr unsigned NAMEPREP_B3_COUNT = 800;

// One case-folding entry: a code point and the one to three code points it maps to.
struct NameprepFold {
    uint16_t from;
    uint8_t count;
    uint16_t to[3];
};

extern const uint16_t nameprep_b1[NAMEPREP_B1_COUNT];
extern const NameprepFold nameprep_b3[NAMEPREP_B3_COUNT];
