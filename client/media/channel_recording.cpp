#include "client/media/channel_recording.h"

#include <cstdio>

#include "client/core/debug.h"
#include "client/media/media_channel.h"

ChannelRecording::ChannelRecording(IIoMux* iomux, ISocketProvider* tcp, const ChannelRecordingSettings& s,
                                   const IPaddr& local, int mediaType, IInstanceLog* log, UMediaChannel* session,
                                   std::function<void()> closed)
    : log(log), session(session), closed(std::move(closed)),
      recording(iomux, tcp, s.tls, local, s.url.c_str(), s.callId.data(), mediaType, log, s.on, s.name.c_str(),
                s.user.empty() ? nullptr : s.user.c_str(), s.password.empty() ? nullptr : s.password.c_str()) {}

void ChannelRecording::Start(const IPaddr& remote, uint16_t coder, uint16_t pt, uint16_t localDtmfPt,
                             uint16_t remoteDtmfPt) {
    recording.Start(remote, coder, pt, localDtmfPt, remoteDtmfPt, this);
}

void ChannelRecording::RecordingStopped(const char* reason, size_t buffered, size_t packetLength) {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::RecordingStopped error: %s (%zu,%zu)", static_cast<void*>(this),
         reason ? reason : "", buffered, packetLength);
    if (UMedia* user = session->MediaUser()) user->RecordingStopped(reason);
    if (!reason) return;
    char text[96];
    std::snprintf(text, sizeof(text), "Recording failed (%s)", reason);
    session->EventReceived(MEDIA_EVENT_ERROR, std::make_unique<MediaEvent>(MEDIA_CODE_RECORDING_FAILED, text, "RTP"));
}

void ChannelRecording::RecordingStarted() {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::RecordingStarted", static_cast<void*>(this));
    if (UMedia* user = session->MediaUser()) user->RecordingStarted();
}

void ChannelRecording::RecordingCloseComplete() {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::RecordingCloseComplete", static_cast<void*>(this));
    closed();
}
