// What the media session reads of a datagram that arrives on its port: the multiplexed RTCP test,
// the RTP header with CSRCs, extension and padding, and a telephone event's payload. The payload
// found must lie inside the datagram, and writing the header back must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/media/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // a heap block of exactly the datagram's size, so reads past its end are seen
    std::unique_ptr<uint8_t[]> datagram(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(datagram.get(), data, size);
    const uint8_t* d = datagram.get();
    (void)rtp_is_rtcp(d, size);
    RtpPacket packet;
    if (!rtp_read(d, size, &packet)) return 0;
    if (packet.payload < d || packet.payload + packet.length > d + size) std::abort();
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < packet.length; i++) sum = static_cast<uint8_t>(sum + packet.payload[i]);

    uint8_t header[RTP_HEADER_SIZE];
    rtp_write_header(header, packet.marker, packet.payloadType, packet.sequence, packet.timestamp, packet.ssrc);
    RtpPacket again;
    if (!rtp_read(header, sizeof(header), &again) || again.marker != packet.marker ||
        again.payloadType != packet.payloadType || again.sequence != packet.sequence ||
        again.timestamp != packet.timestamp || again.ssrc != packet.ssrc || again.length != 0)
        std::abort();

    RtpEvent event;
    if (rtp_read_event(packet.payload, packet.length, &event)) {
        uint8_t out[RTP_EVENT_SIZE];
        rtp_write_event(out, event);
        RtpEvent back;
        if (!rtp_read_event(out, sizeof(out), &back) || back.event != event.event || back.end != event.end ||
            back.volume != event.volume || back.duration != event.duration)
            std::abort();
        (void)rtp_dtmf_digit(event.event);
    }
    return 0;
}
