#pragma once

#include <cstdint>

// The fixed tables of media descriptions: default payload types per coder, the coder names of the
// media websocket in their two spellings, and the candidate-type names of that interface.

// The payload type a coder takes when a description names none; 0 for coders without one
// (G.711 u-law's static type is 0 as well).
uint32_t media_default_payload_type(uint32_t coder);

// A coder name read from the media websocket: the hyphen spelling first, then the underscore one;
// 0 for an unknown or null name.
uint32_t media_coder_from_name(const char* name);
// The name written for a coder (always the underscore spelling); null for a coder without one.
const char* media_coder_name(uint32_t coder);

// One entry of a coder-name table; the last entry has coder 0 and a null name.
struct MediaCoderName {
    uint64_t coder;
    const char* name;
};
// The hyphen spelling (32 entries) and the underscore spelling (34 entries), each with its end.
extern const MediaCoderName MEDIA_CODER_NAMES[33];
extern const MediaCoderName MEDIA_CODER_NAMES_UNDERSCORE[35];

// Candidate types by name ("HOST", "SRFLX", "RELAY", "HOST-TCP-PASSIVE", ...); -1 for an unknown or
// null name. The peer-reflexive type has no name.
int ice_candidate_type_from_name(const char* name);
// The name of a candidate type; null for one without a name.
const char* ice_candidate_type_name(int type);
