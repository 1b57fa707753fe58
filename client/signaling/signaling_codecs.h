#pragma once

#include <cstdint>

// The coder numbers of the PBX call messages and the media sessions, their names, and the default
// payload types of the media part. One table for writers, readers and reports.

constexpr uint32_t CODER_NONE = 0;
constexpr uint32_t CODER_G711A = 1;
constexpr uint32_t CODER_G711U = 2;
constexpr uint32_t CODER_G729 = 5;
constexpr uint32_t CODER_G729A = 6;
constexpr uint32_t CODER_G729B = 7;
constexpr uint32_t CODER_G729AB = 8;
constexpr uint32_t CODER_DTMF = 19;
constexpr uint32_t CODER_G722 = 22;
constexpr uint32_t CODER_XPARENT = 24;
constexpr uint32_t CODER_OPUS_NB = 25;
constexpr uint32_t CODER_OPUS_WB = 26;
constexpr uint32_t CODER_H264 = 128;
constexpr uint32_t CODER_VP8 = 129;
constexpr uint32_t CODER_VP9 = 130;
constexpr uint32_t CODER_AV1 = 131;
constexpr uint32_t CODER_JRFB = 192;

// The name of a coder number ("G711A", ..., "JRFB"); null for a number without one.
const char* codec_name(uint32_t coder);

// A coder name of a received media part: "DTMF" exactly, the others without regard to ASCII case.
// Only the coders a call can use are known; any other name gives CODER_NONE.
uint32_t codec_number(const char* name);

// True for the video coders.
inline bool codec_is_video(uint32_t coder) {
    return coder >= CODER_H264 && coder < CODER_JRFB;
}

// The payload type a received coder entry has when its "pt" is 0 or absent.
uint32_t codec_default_payload_type(uint32_t coder);
