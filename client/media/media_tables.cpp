/*
 * Maps coder numbers and ICE candidate types to names and back by linear search through constant
 * tables, and gives each coder its default payload type. Each table closes with an entry whose
 * name is null, and the searches stop there, so a new entry has to go before it and the array
 * sizes in the header have to follow.
 */
#include "client/media/media_tables.h"

#include <cstring>

const MediaCoderName MEDIA_CODER_NAMES[33] = {
    {1, "G711A"},  {2, "G711u"},   {3, "G723-53"},  {4, "G723-63"},  {5, "G729"},     {6, "G729A"},   {7, "G729B"},
    {8, "G729AB"}, {9, "G726-40"}, {10, "G726-32"}, {11, "G726-24"}, {12, "G726-16"}, {13, "GSM"},    {14, "DVI4"},
    {15, "LPC"},   {16, "L16"},    {17, "ILBC"},    {18, "SPEEX"},   {19, "DTMF"},    {20, "CN"},     {21, "RED"},
    {22, "G722"},  {23, "G7221"},  {24, "XPARENT"}, {25, "OPUS-NB"}, {26, "OPUS-WB"}, {27, "AMR-WB"}, {128, "H264"},
    {129, "VP8"},  {130, "VP9"},   {131, "AV1"},    {192, "JRFB"},   {0, nullptr},
};

// Holds the numbers of the hyphen table plus 193 and 194, which have a name only here.
const MediaCoderName MEDIA_CODER_NAMES_UNDERSCORE[35] = {
    {1, "G711_A"},   {2, "G711_u"},   {3, "G723_53"}, {4, "G723_63"},       {5, "G729"},     {6, "G729A"},
    {7, "G729B"},    {8, "G729AB"},   {9, "G726_40"}, {10, "G726_32"},      {11, "G726_24"}, {12, "G726_16"},
    {13, "GSM"},     {14, "DVI4"},    {15, "LPC"},    {16, "L16"},          {17, "ILBC"},    {18, "SPEEX"},
    {19, "DTMF"},    {20, "CN"},      {21, "RED"},    {22, "G722"},         {23, "G7221"},   {24, "XPARENT"},
    {25, "OPUS_NB"}, {26, "OPUS_WB"}, {27, "AMR_WB"}, {128, "H264"},        {129, "VP8"},    {130, "VP9"},
    {131, "AV1"},    {192, "JRFB"},   {193, "JRFB2"}, {194, "VIDEO_CODER"}, {0, nullptr},
};

namespace {

struct CandidateTypeName {
    int type;
    const char* name;
};

// Type 2 has no entry, so looking up its name gives null.
const CandidateTypeName CANDIDATE_TYPES[] = {
    {0, "HOST"},
    {1, "SRFLX"},
    {3, "RELAY"},
    {4, "HOST-TCP-PASSIVE"},
    {5, "HOST-TCP-ACTIVE"},
    {6, "HOST-TCP-SO"},
    {7, "SRFLX-TCP-PASSIVE"},
    {8, "SRFLX-TCP-ACTIVE"},
    {9, "SRFLX-TCP-SO"},
    {10, "RELAY-TCP-PASSIVE"},
    {11, "RELAY-TCP-ACTIVE"},
    {12, "RELAY-TCP-SO"},
    {-1, nullptr},
};

uint32_t find_coder(const MediaCoderName* table, const char* name) {
    // Returning 0 for "not found" works because no named entry has coder 0.
    for (; table->name; table++)
        if (std::strcmp(table->name, name) == 0) return static_cast<uint32_t>(table->coder);
    return 0;
}

} // namespace

uint32_t media_default_payload_type(uint32_t coder) {
    // Coders 17, 18, 21, 23 and 24 have no case and get 0, just as coder 2 does.
    switch (coder) {
    case 1:
        return 8;
    case 3:
    case 4:
        return 4;
    case 5:
    case 6:
    case 7:
    case 8:
        return 18;
    case 9:
    case 10:
    case 11:
    case 12:
        return 2;
    case 13:
        return 3;
    case 14:
        return 5;
    case 15:
        return 7;
    case 16:
        return 10;
    case 19:
        return 101;
    case 20:
        return 19;
    case 22:
        return 9;
    case 25:
    case 26:
        return 109;
    case 27:
        return 110;
    case 128:
        return 102;
    case 129:
        return 107;
    case 130:
        return 108;
    case 131:
        return 35;
    case 192:
    case 193:
    case 194:
        // Does not fit the 7 bits of an RTP payload type, so callers must not narrow it to a byte.
        return 5000; // the data channel's SCTP port
    default:
        return 0;
    }
}

uint32_t media_coder_from_name(const char* name) {
    if (!name) return 0;
    // "G711_A" misses here and is found as 1 in the second table; "H264" is spelled alike in both
    // and is found at once.
    uint32_t coder = find_coder(MEDIA_CODER_NAMES, name);
    return coder ? coder : find_coder(MEDIA_CODER_NAMES_UNDERSCORE, name);
}

const char* media_coder_name(uint32_t coder) {
    for (const MediaCoderName* e = MEDIA_CODER_NAMES_UNDERSCORE; e->name; e++)
        if (e->coder == coder) return e->name;
    return nullptr;
}

int ice_candidate_type_from_name(const char* name) {
    const CandidateTypeName* e = CANDIDATE_TYPES;
    // A null name skips this loop, and the next one then moves on to the end entry, so null and
    // unknown names both give -1.
    for (; name && e->name; e++)
        if (std::strcmp(e->name, name) == 0) return e->type;
    for (; e->name; e++) {
    }
    return e->type; // the end entry's value
}

const char* ice_candidate_type_name(int type) {
    for (const CandidateTypeName* e = CANDIDATE_TYPES; e->name; e++)
        if (e->type == type) return e->name;
    return nullptr;
}
