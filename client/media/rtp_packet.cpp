/*
 * Reads and writes RTP headers and telephone events directly in the caller's buffers. The readers
 * check lengths before they touch the data; the writers check nothing, so the caller provides 12
 * bytes for a header and 4 for an event. The payload rtp_read returns points into the datagram and
 * is valid only as long as that buffer.
 */
#include "client/media/rtp_packet.h"

#include <cctype>
#include <cstring>

#include "client/media/byte_order.h"

namespace {

constexpr char DTMF_DIGITS[] = "0123456789*#ABCD!";

using media_bytes::read16;
using media_bytes::read32;
using media_bytes::write16;
using media_bytes::write32;

} // namespace

size_t rtp_header_size(const uint8_t* data, size_t length) {
    if (!data || length < RTP_HEADER_SIZE) return 0;
    size_t start = RTP_HEADER_SIZE + 4u * (data[0] & 0x0F);
    if (start > length) return 0;
    if (data[0] & 0x10) { // extension: 4 bytes of header, then its length in 32-bit words
        if (length - start < 4) return 0;
        size_t words = read16(data + start + 2);
        // No subtraction can go below zero, as the checks above leave at least 4 bytes after
        // start. With 32 bytes, no CSRC and 3 words, (32 - 12 - 4) / 4 = 4 is enough and the
        // header ends at 28.
        if ((length - start - 4) / 4 < words) return 0;
        start += 4 + 4 * words;
    }
    return start;
}

bool rtp_read(const uint8_t* data, size_t length, RtpPacket* packet) {
    if (!data || length < RTP_HEADER_SIZE || (data[0] & 0xC0) != 0x80) return false;
    size_t start = rtp_header_size(data, length);
    if (!start) return false;
    size_t end = length;
    if (data[0] & 0x20) { // padding: its count in the last byte, which it includes
        size_t pad = data[length - 1];
        // Padding may take up the whole payload, which leaves a valid packet of length 0.
        if (pad == 0 || pad > end - start) return false;
        end -= pad;
    }
    packet->marker = (data[1] & 0x80) != 0;
    packet->payloadType = data[1] & 0x7F;
    packet->sequence = read16(data + 2);
    packet->timestamp = read32(data + 4);
    packet->ssrc = read32(data + 8);
    packet->payload = data + start;
    packet->length = end - start;
    return true;
}

// Every RTCP packet type, not only the ones read here: a peer's extended report (207) or an RFC 2032
// FIR (192) is no RTP either (RFC 5761 section 4 keeps 192-223 for RTCP).
bool rtp_is_rtcp(const uint8_t* data, size_t length) {
    // The second byte is compared with its marker bit, so an RTP packet with the marker and
    // payload type 64 to 95 counts as RTCP here.
    return data && length >= 8 && (data[0] & 0xC0) == 0x80 && data[1] >= 192 && data[1] <= 223;
}

void rtp_write_header(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    write16(out + 2, sequence);
    write32(out + 4, timestamp);
    write32(out + 8, ssrc);
}

int rtp_dtmf_event(char digit) {
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    // strchr would find the terminator for a zero character and give 17, hence the test of upper.
    const char* at = upper ? std::strchr(DTMF_DIGITS, upper) : nullptr;
    return at ? static_cast<int>(at - DTMF_DIGITS) : -1;
}

char rtp_dtmf_digit(int event) {
    return event >= 0 && event < 17 ? DTMF_DIGITS[event] : 0;
}

bool rtp_read_event(const uint8_t* payload, size_t length, RtpEvent* event) {
    if (!payload || length < RTP_EVENT_SIZE) return false;
    event->event = payload[0];
    event->end = (payload[1] & 0x80) != 0;
    event->volume = payload[1] & 0x3F;
    event->duration = read16(payload + 2);
    return true;
}

void rtp_write_event(uint8_t* out, const RtpEvent& event) {
    out[0] = event.event;
    out[1] = static_cast<uint8_t>((event.end ? 0x80 : 0) | (event.volume & 0x3F));
    write16(out + 2, event.duration);
}
