// The channel's data channel (application sharing: the SCTP association over DTLS application data)
// and its call recording (audio).
#include "client/core/debug.h"
#include "client/media/media_channel.h"

void MediaChannel::MakeSctpAndRecording(const MediaChannelSettings& s) {
    recording = std::make_unique<ChannelRecording>(iomux, tcp, s.recording, localAddr, mediaType, log, session,
                                                   [this] { RecordingClosed(); });
    if (mediaType != MEDIA_TYPE_APPSHARING) return;
    ChannelSctp::Hooks hooks;
    hooks.send = [this](const uint8_t* packet, size_t length) {
        if (!disconnecting) dtlsRtp->sendApplicationData(packet, length);
    };
    hooks.deliver = [this](const uint8_t* data, size_t length) {
        if (!endpoint || disconnecting) return;
        endpointBusy = true;
        endpoint->Recv(data, length, 0, 0, false);
        endpointBusy = false;
        retiredEndpoint.reset();
    };
    hooks.acked = [this](uint32_t value) { SctpMessageAcked(value); };
    hooks.outcome = [this](bool failed) { SctpOutcome(failed); };
    ITimer& handshake = timers[ChannelTimer::SctpHandshake];
    ITimer& data = timers[ChannelTimer::SctpData];
    sctp = std::make_unique<ChannelSctp>(std::move(hooks), handshake, data, log, dropTx.percent, dropRx.percent);
    timers.Handle(ChannelTimer::SctpHandshake, [this] { sctp->Expired(SCTP_TIMER_HANDSHAKE); });
    timers.Handle(ChannelTimer::SctpData, [this] { sctp->Expired(SCTP_TIMER_DATA); });
}

void MediaChannel::SctpOutcome(bool failed) {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::SctpConnectResult failed=%d", static_cast<void*>(this),
         failed ? 1 : 0);
    if (disconnecting) return;
    if (!failed) supervision.Connected(Now8());
    outcomeReported = true;
    session->ChannelConnectResult(this, failed ? MEDIA_OUTCOME_SCTP_FAILED : MEDIA_OUTCOME_OK, errorReport.get());
}

void MediaChannel::SctpSend(const uint8_t* data, size_t length, uint32_t value) {
    if (sctp && HasTransport() && !disconnecting) sctp->SctpSendMessage(data, length, value);
}

void MediaChannel::Recording(bool on) {
    recording->Recording(on);
}

// The upload ended. After the channel's close the channel may go now, from the loop (the upload's
// report is still running); an upload that failed during the call changes nothing else.
void MediaChannel::RecordingClosed() {
    if (!disconnecting) return;
    postedRuns++;
    iomux->SetExec(this, nullptr);
}
