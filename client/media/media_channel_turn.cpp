// The channel's use of its TURN side: the servers looked up with the other servers, the relayed
// candidate in the gathering, the connectivity checks and the media of a relayed pair through the
// relay, ChannelData and the servers' answers taken out of the receive path, and the failures
// reported to the session.
#include <cstring>

#include "client/core/debug.h"
#include "client/media/byte_order.h"
#include "client/media/media_channel.h"

void MediaChannel::StartTurn() {
    if (turnText.empty() || tcpMode) return;
    ChannelTurnSettings s;
    s.iomux = iomux;
    s.tcp = tcp;
    s.log = log;
    s.text = turnText;
    s.user = turnUsr;
    s.password = turnPwd;
    s.preferAlternate = TurnServerChoice::preferAlternate;
    s.stunSlow = stunSlow;
    s.rtcpComponent = !noRtcpComponent && mediaType <= MEDIA_TYPE_VIDEO;
    s.ipv6 = ipv6;
    turn = std::make_unique<ChannelTurn>(s, timers, this);
    turn->Resolve();
}

bool MediaChannel::GatherRelayed() {
    if (!turn) return false;
    turn->Start(); // ChannelTurnGathered ends the relayed gathering, with or without a candidate
    return true;
}

bool MediaChannel::TurnReceive(int component, const uint8_t** data, size_t* length, IPaddr* source, uint16_t* port,
                               IPaddr* local, uint16_t* localPort, uint16_t* channel) {
    if (!turn || (*data)[0] >= 128) return false;
    // the TURN side only moves the pointer past a ChannelData header; it writes nothing
    auto* d = const_cast<uint8_t*>(*data);
    uint8_t* before = d;
    if (turn->Received(component, &d, length, source, port)) return true;
    if (d != before) {
        const Turn& client = turn->Client(component);
        *channel = media_bytes::read16(before);
        *local = client.relayedAddress();
        *localPort = client.relayedPort();
        *data = d;
        if (!*length) return true;
    }
    return false;
}

void MediaChannel::TurnSendto(IceSocket socket, const uint8_t* message, size_t length, const IPaddr& address,
                              uint16_t port) {
    bool rtcp = rtcpSocket && socket == static_cast<IceSocket>(rtcpSocket.get());
    turn->Send(rtcp ? TURN_COMPONENT_RTCP : TURN_COMPONENT_RTP, message, length, address, port);
}

bool MediaChannel::TurnTransmit(bool rtcpPath, const uint8_t* data, size_t length) {
    if (!relayed || !turn) return false;
    if (rtcpPath && !rtcpMux) {
        if (remoteRtcpPort >= 2) turn->Send(TURN_COMPONENT_RTCP, data, length, remoteAddr, remoteRtcpPort);
    } else if (remoteRtpPort >= (rtcpPath ? 2 : 1)) {
        turn->Send(TURN_COMPONENT_RTP, data, length, remoteAddr, remoteRtpPort);
    }
    return true;
}

// ChannelTurnOwner

void MediaChannel::ChannelTurnSendTo(int component, const uint8_t* data, size_t length, const IPaddr& address,
                                     uint16_t port) {
    ISocket* socket = component == TURN_COMPONENT_RTCP ? rtcpSocket.get() : rtpSocket.get();
    if (socket) socket->SendTo(data, length, address, port);
}

void MediaChannel::ChannelTurnGathered(bool found, const IPaddr& relayedAddress, uint16_t relayedRtp,
                                       uint16_t relayedRtcp) {
    if (disconnecting) return;
    if (!found) return iceRelayGatheringFinished(IPaddr(), 0, 0, 0, IPaddr(), 0);
    // an empty report tells the session that TURN worked here
    if (!errorReport) errorReport = std::make_unique<MediaErrorReport>();
    iceRelayGatheringFinished(localAddr, rtpPort, noRtcpComponent ? 0 : rtcpPort, relayedRtp, relayedAddress,
                              relayedRtcp);
}

void MediaChannel::ChannelTurnEvent(uint32_t code, const std::string& text, const char* source) {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::ChannelTurnEvent %x %s (%s)", static_cast<void*>(this), code,
         text.c_str(), source);
    bool turnFailure = (code & 0xFF000) == MEDIA_CODE_TURN;
    if (!turnFailure || errorReport) {
        session->EventReceived(MEDIA_EVENT_ERROR, std::make_unique<MediaEvent>(code, text, source));
        return;
    }
    // kept for the session: it tells the call why no path was found
    errorReport = std::make_unique<MediaErrorReport>();
    errorReport->code = static_cast<int32_t>(code);
    errorReport->text = text;
    errorReport->source = source;
    errorReport->host = turn->Server().host;
    char address[48];
    IPaddr::to_str(address, sizeof(address), &turn->ServerAddress());
    errorReport->address = address;
    errorReport->port = turn->Server().port;
}

void MediaChannel::ChannelTurnStream(int component, uint8_t* frame, size_t length, const IPaddr& server,
                                     uint16_t port) {
    if (disconnecting) return;
    if (component == TURN_COMPONENT_RTCP)
        MediaRtcpRecvEvent(rtcpSocket.get(), frame, length, server, port);
    else
        MediaRecvEvent(rtpSocket.get(), frame, length, server, port);
}

void MediaChannel::ChannelTurnSettled() {
    if (!disconnecting) return TryInitialized();
    // the TURN side may go only once its caller returned: the end is reported from the loop
    postedRuns++;
    iomux->SetExec(this, nullptr);
}
