#pragma once

// The payload descriptor of VP8 (and VP9 sent the same way) in front of every RTP payload.

#include <cstddef>
#include <cstdint>

struct Vp8Descriptor {
    bool start = false;     // S: the first packet of a frame
    uint8_t partition = 0;  // partition index
    uint32_t pictureId = 0; // without X the partition index, with X but without I 0
    size_t length = 0;      // bytes of the descriptor

    // False when the descriptor runs past the payload.
    bool Read(const uint8_t* payload, size_t size) {
        if (size < 1) return false;
        const uint8_t b0 = payload[0];
        start = b0 & 0x10;
        partition = b0 & 0x07;
        pictureId = partition;
        size_t at = 1;
        if (b0 & 0x80) {
            if (size < 2) return false;
            const uint8_t x = payload[1];
            at = 2;
            pictureId = 0;
            if (x & 0x80) {
                if (size < at + 1) return false;
                if (payload[at] & 0x80) {
                    if (size < at + 2) return false;
                    pictureId = (uint32_t(payload[at] & 0x7F) << 8) | payload[at + 1];
                    at += 2;
                } else {
                    pictureId = payload[at];
                    at += 1;
                }
            }
            if (x & 0x40) at++;
            if (x & 0x30) at++;
        }
        if (at > size) return false;
        length = at;
        return true;
    }
    // The start of a key frame: S, partition 0 and the frame tag's P bit clear. False when no
    // frame byte follows the descriptor.
    bool KeyFrame(const uint8_t* payload, size_t size) const {
        return start && partition == 0 && length < size && !(payload[length] & 0x01);
    }
};
