// The channel's DTLS-SRTP: the endpoints of its components, the role, the keys into four SRTP
// sessions, and the protection of every RTP and RTCP packet sent and received.
#include <cstdio>
#include <cstring>

#include "client/core/debug.h"
#include "client/media/media_channel.h"

namespace {

// RTP packets that must fail authentication, with no good one in between, before the session gets
// its error event; a few damaged or stray packets stay below this.
constexpr uint32_t SRTP_FAILURES_REPORTED = 10;
// Offsets in the 60 bytes of key material: client key, server key, client salt, server salt.
constexpr size_t CLIENT_KEY = 0, SERVER_KEY = 16, CLIENT_SALT = 32, SERVER_SALT = 46;

// The value of one hexadecimal digit in either case, or -1, which the parser below uses to reject
// the whole text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char* component_name(int component) {
    return component == DTLS_COMPONENT_RTCP ? "RTCP" : "RTP";
}

} // namespace

// Skips to what follows the first blank, then takes digits in pairs: "sha-256 AB:CD" writes 0xAB,
// 0xCD and returns 2. It is all or nothing: a stray character, an odd digit or a byte beyond the
// capacity returns 0, though bytes may already have been written to out, so callers must go by the
// result alone.
size_t media_fingerprint_bytes(const std::string& text, uint8_t* out, size_t capacity) {
    size_t at = text.find(' ');
    at = at == std::string::npos ? 0 : text.find_first_not_of(' ', at);
    if (at == std::string::npos) return 0;
    size_t n = 0;
    while (at < text.size()) {
        // A colon is skipped only between bytes: a leading one (n is 0) or a trailing one (nothing
        // follows) stays in place, and hex_digit then refuses it.
        if (text[at] == ':' && n && at + 1 < text.size()) at++;
        int high = hex_digit(text[at]);
        int low = at + 1 < text.size() ? hex_digit(text[at + 1]) : -1;
        if (high < 0 || low < 0 || n == capacity) return 0;
        out[n++] = static_cast<uint8_t>(high << 4 | low);
        at += 2;
    }
    return n;
}

// Two digits per byte, high half first, so 32 bytes give 64 characters; media_fingerprint_bytes
// reads the result back, since it needs neither colons nor a hash name.
std::string media_fingerprint_text(const uint8_t* fingerprint, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; i++) {
        text += digits[fingerprint[i] >> 4];
        text += digits[fingerprint[i] & 15];
    }
    return text;
}

// Initialization: the certificate's fingerprint through the endpoints into the local description.
void MediaChannel::InitializeDtls() {
    size_t length = 0;
    const uint8_t* fingerprint = sslContext ? sslContext->GetCertificateFingerprint(&length) : nullptr;
    // Without a fingerprint the endpoints are still initialized, but with length 0, so the pointer
    // and the length always agree.
    if (!fingerprint) length = 0;
    dtlsRtp->dtlsInitialize(fingerprint, length);
    if (dtlsRtcp) dtlsRtcp->dtlsInitialize(fingerprint, length);
}

void MediaChannel::dtlsInitialized(int component, const uint8_t* fingerprint, size_t length) {
    // Both components are initialized with the same certificate fingerprint, so the RTP one's
    // report is enough. With no fingerprint the session is told nothing, and the local description
    // gets none from this channel.
    if (disconnecting || component != DTLS_COMPONENT_RTP || !fingerprint || !length) return;
    std::string text = media_fingerprint_text(fingerprint, length);
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::dtlsInitialized (RTP) fingerprint %s", static_cast<void*>(this),
         text.c_str());
    session->SetLocalFingerprint(text);
}

uint32_t MediaChannel::DtlsState(int component) const {
    const IDtls* d = component == DTLS_COMPONENT_RTCP ? dtlsRtcp.get() : dtlsRtp.get();
    return d ? d->State() : DTLS_STATE_IDLE;
}

// Server when the peer is active, client when it is passive; else as this side's own role says,
// and without one the ICE controlling side serves.
bool MediaChannel::DtlsServer() const {
    // The peer's role is tested first and outranks the local one: with both sides passive, this
    // side becomes the client. The handshake, the choice of SRTP keys and the SCTP start each ask
    // again, so the roles and the controlling flag must not change between them, or send and
    // receive keys would be swapped.
    if (remoteSetupRole == MEDIA_SETUP_ACTIVE) return true;
    if (remoteSetupRole == MEDIA_SETUP_PASSIVE) return false;
    if (localSetupRole == MEDIA_SETUP_PASSIVE) return true;
    if (localSetupRole == MEDIA_SETUP_ACTIVE) return false;
    return controlling;
}

void MediaChannel::TransportConnected(const uint8_t* fingerprint, size_t length) {
    if (disconnecting) return;
    if (!fingerprint || dtlsDisabled || !sslContext) {
        // no fingerprint on one side: the peer knows there is no handshake, and media run plain
        encrypted = false;
        // SendRtpPacket and UnprotectRtp use a session whenever one exists, whatever the encrypted
        // flag says, so sessions left from an earlier handshake must go before plain media can
        // flow.
        ResetSrtpSessions();
        AbortDtls();
        session->EventReceived(MEDIA_EVENT_WARNING,
                               std::make_unique<MediaEvent>(MEDIA_CODE_NO_ENCRYPTION, "No Encryption", "RTP"));
        return PostOutcome(MEDIA_OUTCOME_OK);
    }
    // keys of an earlier handshake serve until the new one's replace them
    encrypted = true;
    bool server = DtlsServer();
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::TransportConnected remoteSetupRole=%d localSetupRole=%d %s",
         static_cast<void*>(this), remoteSetupRole, localSetupRole, server ? "server" : "client");
    bool rtcpHandshake = dtlsRtcp && !rtcpMux;
    // With RTCP multiplexed onto the RTP port, the RTP handshake's keys serve both kinds of
    // packet, so the second endpoint has nothing to negotiate.
    if (!rtcpHandshake && dtlsRtcp) dtlsRtcp->Abort();
    // an unreadable signalled fingerprint matches no certificate: the handshake fails its check
    // the channel's handshakes bind to the selected pair's source; a stream is bound by its connection
    const uint32_t options = tcpMode ? 0 : DTLS_OPTION_BIND_PEER;
    dtlsRtp->dtlsConnect(server, options, remoteAddr, remoteRtpPort, sslContext, length ? fingerprint : nullptr, length,
                         false);
    // The last argument starts this handshake paused; dtlsConnected resumes it once the RTP one is
    // through. The flag is tested again because the call above may have led to a disconnect.
    if (rtcpHandshake && !disconnecting)
        dtlsRtcp->dtlsConnect(server, options, remoteAddr, remoteRtcpPort, sslContext, length ? fingerprint : nullptr,
                              length, true);
}

// Each timer is cancelled along with its endpoint, so no timeout started for the old handshake
// fires afterwards.
void MediaChannel::AbortDtls() {
    if (dtlsRtp) dtlsRtp->Abort();
    if (dtlsRtcp) dtlsRtcp->Abort();
    dtlsRtpTimer.Cancel();
    dtlsRtcpTimer.Cancel();
}

void MediaChannel::ResetSrtpSessions() {
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::ResetSrtpSessions", static_cast<void*>(this));
    srtpSendRtp.reset();
    srtpRecvRtp.reset();
    srtpSendRtcp.reset();
    srtpRecvRtcp.reset();
    srtpFailures = 0;
}

void MediaChannel::dtlsSrtpKeys(int component, const uint8_t* keys, const char* profile) {
    // Application sharing carries its data as DTLS application data into SCTP, so it has no use
    // for SRTP sessions.
    if (mediaType == MEDIA_TYPE_APPSHARING || disconnecting) return;
    ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::dtlsSrtpKeys (%s) %s", static_cast<void*>(this),
         component_name(component), profile ? profile : "(none)");
    // Each side sends with the key and salt of its own DTLS role, so both sessions are made first
    // and then assigned by role: a server sends with the server's and receives with the client's.
    std::unique_ptr<ISrtpSession> clientKeyed =
        ISrtpSession::Create(keys + CLIENT_KEY, keys + CLIENT_SALT, profile, log);
    std::unique_ptr<ISrtpSession> serverKeyed =
        ISrtpSession::Create(keys + SERVER_KEY, keys + SERVER_SALT, profile, log);
    bool server = DtlsServer();
    std::unique_ptr<ISrtpSession>& send = component == DTLS_COMPONENT_RTCP ? srtpSendRtcp : srtpSendRtp;
    // Within this method recv names the receiving SRTP session and hides the member of the same
    // name that holds the receive figures.
    std::unique_ptr<ISrtpSession>& recv = component == DTLS_COMPONENT_RTCP ? srtpRecvRtcp : srtpRecvRtp;
    // Replaces the session of an earlier handshake. Should this leave no session, the encrypted
    // flag still keeps packets of this direction from passing unprotected.
    send = std::move(server ? serverKeyed : clientKeyed);
    recv = std::move(server ? clientKeyed : serverKeyed);
    // Only RTP failures are counted, so only new RTP keys start the count afresh.
    if (component == DTLS_COMPONENT_RTP) srtpFailures = 0;
    ActivateMediaConfig();
}

void MediaChannel::dtlsConnected(int component) {
    if (disconnecting) return;
    if (component == DTLS_COMPONENT_RTCP) {
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::dtlsConnected (RTCP)", static_cast<void*>(this));
    } else {
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::dtlsConnected (%s)", static_cast<void*>(this),
             mediaType == MEDIA_TYPE_APPSHARING ? "SCTP" : "RTP");
        if (dtlsRtcp && !rtcpMux) {
            // the RTCP component's handshake runs after this one
            dtlsRtcp->dtlsUnpause();
            return;
        }
        if (sctp) {
            // the outcome follows the association's
            sctp->Start(DtlsServer(), sendPt);
            return;
        }
    }
    // Reached by the RTCP component, or by RTP when it has neither a separate RTCP handshake nor
    // an SCTP association to wait for. Success is thus reported only after the last handshake.
    supervision.Connected(Now8());
    outcomeReported = true;
    session->ChannelConnectResult(this, MEDIA_OUTCOME_OK, errorReport.get());
}

void MediaChannel::dtlsConnectionClosed(int component, unsigned error) {
    ILOG(log, LOG_DTLS, "MediaChannel(%p)::dtlsConnectionClosed (%s) error=%d", static_cast<void*>(this),
         component_name(component), static_cast<int>(error));
    // Error 0 is a close without failure, and closes during a disconnect are expected; neither is
    // reported to the session.
    if (!error || disconnecting) return;
    char text[64];
    std::snprintf(text, sizeof(text), "DTLS failed with error code %u", error);
    session->EventReceived(MEDIA_EVENT_ERROR,
                           std::make_unique<MediaEvent>(MEDIA_CODE_DTLS_FAILED, text, component_name(component)));
    // a channel whose handshake failed reports so, or its session would wait for it for ever
    if (!outcomeReported) PostOutcome(MEDIA_OUTCOME_DTLS_FAILED);
}

void MediaChannel::dtlsTimerStart(int component, unsigned ms) {
    (component == DTLS_COMPONENT_RTCP ? dtlsRtcpTimer : dtlsRtpTimer).Start(ms);
}

void MediaChannel::dtlsTimerStop(int component) {
    (component == DTLS_COMPONENT_RTCP ? dtlsRtcpTimer : dtlsRtpTimer).Cancel();
}

void MediaChannel::dtlsSend(int component, const uint8_t* data, size_t length) {
    ILOG(log, LOG_DTLS, "MediaChannel(%p)::dtlsSend (%s) len=%d", static_cast<void*>(this), component_name(component),
         static_cast<int>(length));
    if (disconnecting) return;
    // Handshake records go straight to Transmit, past the SRTP sessions, because they must travel
    // before any keys exist.
    Transmit(component == DTLS_COMPONENT_RTCP, data, length);
}

void MediaChannel::DtlsRecvApplicationData(int component, std::unique_ptr<uint8_t[]> data, size_t length) {
    // The buffer is owned here and freed on return; the association gets only a borrowed pointer
    // to it.
    if (sctp && component == DTLS_COMPONENT_RTP && !disconnecting) sctp->SctpRecv(data.get(), length);
}

// SRTP on the way out and in

ISrtpSession* MediaChannel::RtcpSendSession() const {
    // RTCP uses the RTP component's session when it shares that transport, since no handshake then
    // fills the RTCP one. The receiving side below must choose by the same condition.
    return rtcpMux || noRtcpComponent ? srtpSendRtp.get() : srtpSendRtcp.get();
}

ISrtpSession* MediaChannel::RtcpRecvSession() const {
    return rtcpMux || noRtcpComponent ? srtpRecvRtp.get() : srtpRecvRtcp.get();
}

// The length covers the whole packet, header included: with a 12-byte header and a length of 172,
// the payload passed to Protect is 160 bytes. A packet that cannot be protected is dropped.
void MediaChannel::SendRtpPacket(const uint8_t* packet, size_t headerLength, size_t length) {
    if (!srtpSendRtp) {
        if (!encrypted) Transmit(false, packet, length);
        return; // never in the clear while the keys are awaited
    }
    size_t protectedLength = 0;
    std::unique_ptr<uint8_t[]> out =
        srtpSendRtp->Protect(packet, headerLength, packet + headerLength, length - headerLength, &protectedLength);
    if (out) Transmit(false, out.get(), protectedLength);
}

// True means the packet was handed to Transmit, not that it arrived; false means it was dropped
// for want of keys or because protection failed.
bool MediaChannel::SendRtcpPacket(const uint8_t* packet, size_t length) {
    ISrtpSession* srtcp = RtcpSendSession();
    if (!srtcp) {
        if (encrypted) return false;
        Transmit(true, packet, length);
        return true;
    }
    size_t protectedLength = 0;
    std::unique_ptr<uint8_t[]> out = srtcp->ProtectRtcp(packet, length, &protectedLength);
    if (!out) return false;
    Transmit(true, out.get(), protectedLength);
    return true;
}

bool MediaChannel::UnprotectRtp(uint8_t* data, size_t* length) {
    // Without a session, a packet passes unchanged on an unencrypted channel and is refused while
    // keys are awaited.
    if (!srtpRecvRtp) return !encrypted;
    bool replayed = false;
    size_t plain = srtpRecvRtp->Unprotect(data, *length, &replayed);
    if (plain) {
        // A good packet clears the count only below the limit: nine failures, one success and nine
        // more report nothing. Once at ten the count is no longer cleared here, so it cannot reach
        // ten again and repeat the report until new RTP keys or a session reset zero it.
        if (srtpFailures < SRTP_FAILURES_REPORTED) srtpFailures = 0;
        *length = plain;
        return true;
    }
    if (replayed) return false; // a copy of one taken already: no forgery
    Debug::GetInstance()->printf("MediaChannel(%p)::mediaRecvEvent Error:SRTP authentication failed len=%d",
                                 static_cast<void*>(this), static_cast<int>(*length));
    // Testing for equality fires on the tenth failure alone, and the supervision's flag suppresses
    // the event when a report was already made.
    if (++srtpFailures == SRTP_FAILURES_REPORTED && !supervision.Reported()) {
        Debug::GetInstance()->printf("MediaChannel(%p)::mediaRecvEvent Error:SRTP authentication failed",
                                     static_cast<void*>(this));
        supervision.MarkReported();
        session->EventReceived(MEDIA_EVENT_ERROR, std::make_unique<MediaEvent>(MEDIA_CODE_NO_ENCRYPTION,
                                                                               "SRTP authentication failed", "RTP"));
    }
    return false;
}

// Decrypts in place and shortens the length only on success. Unlike RTP, a failure is just logged:
// it neither counts towards the limit nor raises an event.
bool MediaChannel::UnprotectRtcp(uint8_t* data, size_t* length) {
    ISrtpSession* srtcp = RtcpRecvSession();
    if (!srtcp) return !encrypted;
    size_t plain = srtcp->UnprotectRtcp(data, *length);
    if (!plain) {
        ILOG(log, LOG_MEDIA_CHANNEL, "MediaChannel(%p)::mediaRtcpRecvEvent Error: SRTCP authentication failed",
             static_cast<void*>(this));
        return false;
    }
    *length = plain;
    return true;
}
