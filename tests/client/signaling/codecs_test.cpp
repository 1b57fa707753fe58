// The coder table of the call messages: names by number for writers and reports, numbers by name
// for the reader (which knows only the coders a call can use), and the reader's default payload
// types.
#include <gtest/gtest.h>

#include <string>

#include "client/signaling/signaling_codecs.h"

TEST(SignalingCodecs, NamesByNumber) {
    struct Case {
        uint32_t coder;
        const char* name;
    } cases[] = {{1, "G711A"},  {2, "G711u"},  {3, "G723-53"},  {12, "G726-16"}, {14, "DVI4"},    {19, "DTMF"},
                 {22, "G722"},  {23, "G7221"}, {24, "XPARENT"}, {25, "OPUS-NB"}, {26, "OPUS-WB"}, {27, "AMR-WB"},
                 {128, "H264"}, {129, "VP8"},  {130, "VP9"},    {131, "AV1"},    {192, "JRFB"}};
    for (const Case& c : cases) {
        ASSERT_NE(codec_name(c.coder), nullptr) << c.coder;
        EXPECT_STREQ(codec_name(c.coder), c.name) << c.coder;
    }
    for (uint32_t none : {0u, 28u, 100u, 127u, 132u, 191u, 193u, 0xffffffffu})
        EXPECT_EQ(codec_name(none), nullptr) << none;
}

TEST(SignalingCodecs, ReaderKnowsOnlyTheCallsCoders) {
    struct Case {
        const char* name;
        uint32_t coder;
    } cases[] = {
        {"G711A", 1},
        {"g711a", 1},
        {"G711u", 2},
        {"G711U", 2},
        {"g722", 22},
        {"G729", 5},
        {"g729a", 6},
        {"G729B", 7},
        {"G729ab", 8},
        {"OPUS-NB", 25},
        {"opus-wb", 26},
        {"xparent", 24},
        {"h264", 128},
        {"VP8", 129},
        {"vp9", 130},
        {"Av1", 131},
        {"DTMF", 19},
        // compared exactly, so another spelling is not a coder
        {"dtmf", 0},
        {"Dtmf", 0},
        // names of the table that a call never uses
        {"GSM", 0},
        {"DVI4", 0},
        {"JRFB", 0},
        {"CN", 0},
        {"G7221", 0},
        {"", 0},
        {"G722 ", 0},
        {"G72", 0},
        {"OPUS", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(codec_number(c.name), c.coder) << c.name;
    EXPECT_EQ(codec_number(nullptr), 0u);
}

TEST(SignalingCodecs, DefaultPayloadTypes) {
    struct Case {
        uint32_t coder;
        uint32_t pt;
    } cases[] = {{CODER_G711A, 8},   {CODER_G711U, 0}, {CODER_G729, 18},    {CODER_G729A, 18},    {CODER_G729B, 18},
                 {CODER_G729AB, 18}, {CODER_G722, 9},  {CODER_XPARENT, 97}, {CODER_OPUS_NB, 109}, {CODER_OPUS_WB, 109},
                 {CODER_H264, 102},  {CODER_VP8, 107}, {CODER_VP9, 108},    {CODER_AV1, 35},      {CODER_DTMF, 0}};
    for (const Case& c : cases) EXPECT_EQ(codec_default_payload_type(c.coder), c.pt) << c.coder;
}

TEST(SignalingCodecs, VideoCoders) {
    for (uint32_t c : {CODER_H264, CODER_VP8, CODER_VP9, CODER_AV1}) EXPECT_TRUE(codec_is_video(c)) << c;
    for (uint32_t c : {CODER_G711A, CODER_G722, CODER_XPARENT, CODER_DTMF, CODER_JRFB})
        EXPECT_FALSE(codec_is_video(c)) << c;
}
