/*
 * Builds SCTP packets in network byte order and takes them apart again. Data and Sack lay out a
 * body and pass it to Chunk for header and padding; Packet joins finished chunks behind the common
 * header and fills in the checksum. Parse goes the opposite way and returns values the tests can
 * search by chunk type. The functions share no state.
 */
#pragma once

// SCTP packets as the data channel tests write and read them: chunks, the common header with its
// checksum, and a parse of what the association under test sent.

#include <cstdint>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/media/byte_order.h"
#include "client/media/sctp_rtc.h"

namespace sctp_wire {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

// One chunk, its length field covering the body, padded to four bytes. length overrides the field.
inline Bytes Chunk(uint8_t type, uint8_t flags, const Bytes& body, int length = -1) {
    Bytes c = {type, flags};
    // The padding is not counted: a body of 5 bytes gives a length field of 9 and a chunk of 12
    // bytes. An override lets a test write a length that does not match the body.
    put16(c, static_cast<uint16_t>(length >= 0 ? length : 4 + int(body.size())));
    c.insert(c.end(), body.begin(), body.end());
    while (c.size() % 4) c.push_back(0);
    return c;
}

// A packet with a correct checksum.
inline Bytes Packet(uint32_t tag, const std::vector<Bytes>& chunks, uint16_t src = 5000, uint16_t dst = 5000) {
    Bytes p;
    put16(p, src);
    put16(p, dst);
    put32(p, tag);
    // The checksum is computed with its own field zero, then written over these four bytes.
    put32(p, 0);
    for (const Bytes& c : chunks) p.insert(p.end(), c.begin(), c.end());
    uint32_t crc = sctp_crc32c(p.data(), p.size());
    // Least significant byte first, unlike the other header fields.
    for (int i = 0; i < 4; i++) p[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return p;
}

inline Bytes Data(uint32_t tsn, uint16_t stream, uint16_t ssn, uint32_t ppid, const Bytes& payload, bool begin = true,
                  bool end = true) {
    Bytes body;
    put32(body, tsn);
    put16(body, stream);
    put16(body, ssn);
    put32(body, ppid);
    body.insert(body.end(), payload.begin(), payload.end());
    // Flag 2 marks the first piece of a message and 1 the last: a whole message has 3, a middle
    // piece 0.
    return Chunk(SCTP_CHUNK_DATA, static_cast<uint8_t>((begin ? 2 : 0) | (end ? 1 : 0)), body);
}

// Gaps are offsets from the cumulative TSN, both ends included: cumulative 10 with the gap {2, 3}
// reports 12 and 13 as received.
inline Bytes Sack(uint32_t cumulative, const std::vector<std::pair<uint16_t, uint16_t>>& gaps,
                  const std::vector<uint32_t>& duplicates = {}, uint32_t rwnd = 100000) {
    Bytes body;
    put32(body, cumulative);
    put32(body, rwnd);
    put16(body, static_cast<uint16_t>(gaps.size()));
    put16(body, static_cast<uint16_t>(duplicates.size()));
    for (auto [s, e] : gaps) {
        put16(body, s);
        put16(body, e);
    }
    for (uint32_t d : duplicates) put32(body, d);
    return Chunk(SCTP_CHUNK_SACK, 0, body);
}

struct Parsed {
    uint16_t src = 0, dst = 0;
    uint32_t tag = 0;
    bool checksumGood = false;
    struct Item {
        uint8_t type, flags;
        Bytes body; // without the chunk header, up to the length field
    };
    std::vector<Item> chunks;

    bool Has(uint8_t type) const {
        for (const Item& c : chunks)
            if (c.type == type) return true;
        return false;
    }
    // The first match, or null. The pointer leads into chunks and is valid only as long as this
    // object.
    const Item* Find(uint8_t type) const {
        for (const Item& c : chunks)
            if (c.type == type) return &c;
        return nullptr;
    }
};

inline Parsed Parse(const Bytes& p) {
    using media_bytes::read16;
    using media_bytes::read32;
    Parsed out;
    // Too short for the common header: the result keeps its zeros, with checksumGood false.
    if (p.size() < 12) return out;
    out.src = read16(&p[0]);
    out.dst = read16(&p[2]);
    out.tag = read32(&p[4]);
    Bytes zeroed = p;
    for (int i = 8; i < 12; i++) zeroed[i] = 0;
    uint32_t crc = sctp_crc32c(zeroed.data(), zeroed.size());
    out.checksumGood =
        p[8] == uint8_t(crc) && p[9] == uint8_t(crc >> 8) && p[10] == uint8_t(crc >> 16) && p[11] == uint8_t(crc >> 24);
    for (size_t at = 12; at + 4 <= p.size();) {
        size_t length = read16(&p[at + 2]);
        // A length below 4 would not even cover the chunk header, and 0 would keep the loop in
        // place. Parsing stops there and keeps the chunks already read.
        if (length < 4 || at + length > p.size()) break;
        out.chunks.push_back({p[at], p[at + 1], Bytes(p.begin() + at + 4, p.begin() + at + length)});
        // On to the next multiple of four: a length of 9 advances by 12.
        at += (length + 3) & ~size_t(3);
    }
    return out;
}

class QuietLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "sctp"; }
};

} // namespace sctp_wire
