// What the media session reads of a datagram that arrives on its port: the multiplexed RTCP test,
// the RTP header with CSRCs, extension and padding, and a telephone event's payload. The payload
// found must lie inside the datagram, and writing the header back must read the same. Then a
// connected media channel takes the datagram on its RTP and on its RTCP component, from its peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/media_channel.h"
#include "client/media/rtp_packet.h"
#include "fuzz/channel_session.h"

namespace {

constexpr const char* PEER = "192.0.2.9";
constexpr uint16_t PEER_RTP = 4000, PEER_RTCP = 4001;

// A channel connected to the peer without sockets: the description's candidate, the ICE agent's
// conclusion on it, then the posted outcome run at once.
void into_channel(const uint8_t* d, size_t size) {
    static IIoMux* mux = IIoMux::Create(0);
    static FuzzChannelSession session;
    MediaChannelSettings s;
    s.iomux = mux;
    s.session = &session;
    s.log = &session;
    s.address = "192.0.2.1";
    MediaChannel channel(s);
    MediaConfig remote;
    Codec coder;
    coder.coder = MEDIA_CODER_G711A;
    coder.payloadType = 8;
    remote.codecs.push_back(coder);
    remote.remoteDtmfPayloadType = 101;
    remote.ice.emplace();
    IceCandidate c;
    c.address = PEER;
    c.rtpPort = PEER_RTP;
    c.rtcpPort = PEER_RTCP;
    remote.ice->candidates.push_back(c);
    channel.Connect(&remote, true, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
    IPaddr peer = IPaddr::from_str(PEER);
    channel.IceConnected(IPaddr::from_str("192.0.2.1"), 50000, 50001, PEER_RTP, peer, PEER_RTCP, false, nullptr, 0,
                         true);
    channel.IoExec(nullptr);
    channel.MediaRecvEvent(nullptr, d, size, peer, PEER_RTP);
    channel.MediaRtcpRecvEvent(nullptr, d, size, peer, PEER_RTCP);
    // twice: the second meets the state the first left (known stream, last sequence, report)
    channel.MediaRecvEvent(nullptr, d, size, peer, PEER_RTP);
    channel.MediaRtcpRecvEvent(nullptr, d, size, peer, PEER_RTCP);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // a heap block of exactly the datagram's size, so reads past its end are seen
    std::unique_ptr<uint8_t[]> datagram(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(datagram.get(), data, size);
    const uint8_t* d = datagram.get();
    (void)rtp_is_rtcp(d, size);
    into_channel(d, size);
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
