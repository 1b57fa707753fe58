#pragma once

#include <cstddef>
#include <cstdint>

// RTP packets (RFC 3550) and telephone events (RFC 4733) as the least media session sends and
// reads them: no CSRC or extension on the way out; CSRCs, an extension and padding skipped on the
// way in.

constexpr size_t RTP_HEADER_SIZE = 12;
constexpr size_t RTP_EVENT_SIZE = 4; // a telephone event's payload

struct RtpPacket {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr; // inside the datagram read
    size_t length = 0;
};

// Reads the header of a datagram; false for anything that is no RTP version 2 packet, or whose
// CSRCs, extension or padding do not fit in it.
bool rtp_read(const uint8_t* data, size_t length, RtpPacket* packet);

// The length of the header with its CSRCs and extension, or 0 when they do not fit in length.
size_t rtp_header_size(const uint8_t* data, size_t length);

// RTCP under RTP multiplexing (RFC 5761): packet types 192 to 223 in the second byte.
bool rtp_is_rtcp(const uint8_t* data, size_t length);

// Writes the 12-byte header to out.
void rtp_write_header(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc);

// The event code of a DTMF digit ("0123456789*#ABCD!" give 0 to 16, lower case taken as upper),
// or -1.
int rtp_dtmf_event(char digit);
// The digit of an event code 0 to 16, or 0.
char rtp_dtmf_digit(int event);

// A telephone event's payload: event, end bit, volume 0, duration.
struct RtpEvent {
    uint8_t event = 0;
    bool end = false;
    uint8_t volume = 0;
    uint16_t duration = 0;
};
bool rtp_read_event(const uint8_t* payload, size_t length, RtpEvent* event);
void rtp_write_event(uint8_t* out, const RtpEvent& event);
