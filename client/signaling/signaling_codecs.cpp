/*
 * Translates between coder numbers and names and supplies fallback payload types. Writing a name
 * draws on the full table, while reading accepts a smaller set, so a number can have a name that
 * is not read back: 192 gives "JRFB", but "JRFB" gives CODER_NONE.
 */
#include "client/signaling/signaling_codecs.h"

#include <strings.h>

#include <cstring>

namespace {

struct CoderName {
    uint32_t coder;
    const char* name;
};

constexpr CoderName NAMES[] = {
    {1, "G711A"},  {2, "G711u"},   {3, "G723-53"},  {4, "G723-63"},  {5, "G729"},     {6, "G729A"},   {7, "G729B"},
    {8, "G729AB"}, {9, "G726-40"}, {10, "G726-32"}, {11, "G726-24"}, {12, "G726-16"}, {13, "GSM"},    {14, "DVI4"},
    {15, "LPC"},   {16, "L16"},    {17, "ILBC"},    {18, "SPEEX"},   {19, "DTMF"},    {20, "CN"},     {21, "RED"},
    {22, "G722"},  {23, "G7221"},  {24, "XPARENT"}, {25, "OPUS-NB"}, {26, "OPUS-WB"}, {27, "AMR-WB"}, {128, "H264"},
    {129, "VP8"},  {130, "VP9"},   {131, "AV1"},    {192, "JRFB"},
};

// The coders a received media part may name (besides "DTMF", which is compared exactly).
constexpr uint32_t READABLE[] = {CODER_G711A, CODER_G711U,  CODER_G722,    CODER_G729,    CODER_G729A,
                                 CODER_G729B, CODER_G729AB, CODER_OPUS_NB, CODER_OPUS_WB, CODER_XPARENT,
                                 CODER_H264,  CODER_VP8,    CODER_VP9,     CODER_AV1};

} // namespace

const char* codec_name(uint32_t coder) {
    for (const CoderName& n : NAMES)
        if (n.coder == coder) return n.name;
    return nullptr;
}

// Each READABLE coder must also have an entry in NAMES, because the result of codec_name is
// compared without a null test. "opus-wb" gives 26, whereas "dtmf" in lower case gives CODER_NONE.
uint32_t codec_number(const char* name) {
    if (!name) return CODER_NONE;
    if (std::strcmp(name, "DTMF") == 0) return CODER_DTMF;
    for (uint32_t coder : READABLE)
        if (strcasecmp(name, codec_name(coder)) == 0) return coder;
    return CODER_NONE;
}

uint32_t codec_default_payload_type(uint32_t coder) {
    switch (coder) {
    case CODER_G711A:
        return 8;
    case CODER_G729:
    case CODER_G729A:
    case CODER_G729B:
    case CODER_G729AB:
        return 18;
    case CODER_G722:
        return 9;
    case CODER_XPARENT:
        return 97;
    case CODER_OPUS_NB:
    case CODER_OPUS_WB:
        return 109;
    case CODER_H264:
        return 102;
    case CODER_VP8:
        return 107;
    case CODER_VP9:
        return 108;
    case CODER_AV1:
        return 35;
    // G711u relies on this branch, 0 being its static RTP payload type. Coders without a case,
    // such as DTMF, get 0 too, so 0 does not prove that the coder is known.
    default:
        return 0;
    }
}
