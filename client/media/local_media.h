#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>

#include "client/core/fileio.h"
#include "client/core/iomux.h"
#include "client/media/media.h"

// The least media provider: a session binds one UDP port of its range and describes it as host
// candidates of the machine's addresses, with fresh ICE credentials, the fingerprint of the
// provider's DTLS certificate and the coders its user offers. Connect sends plain RTP to the
// peer's first candidate (or its address without ICE part) from that port and reads what arrives
// there; it runs no ICE checks, DTLS or SRTP and gathers no server-reflexive or relay candidates.
// Event-loop thread only.
class LocalMediaProvider : public IMediaProvider {
public:
    // fingerprint: "sha-256 " and the certificate's digest in colon-separated hex pairs.
    explicit LocalMediaProvider(std::string fingerprint) : fingerprint(std::move(fingerprint)) {}
    IMedia* CreateMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, int mediaType) override;
    const std::string& Fingerprint() const { return fingerprint; }

private:
    std::string fingerprint;
};

class LocalMedia : public IMedia, public UIoExec, public UIoContext, public UTimer {
public:
    LocalMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, const std::string& fingerprint);
    ~LocalMedia() override;

    void Initialize(const MediaInitParameters& parameters) override;
    void Connect(std::unique_ptr<MediaConfig> remote, bool iceControlled, int remoteSetupRole,
                 int localSetupRole) override;
    void RtpSend(const uint8_t* payload, size_t length, uint32_t timestamp, uint32_t value, bool marker) override;
    void RtpForward(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t sequenceAdvance,
                    bool marker) override;
    void RtcpSend(const uint8_t* packet, size_t length) override;
    void SendDtmf(char digit, uint8_t payloadType) override;
    void Recording(bool on) override;
    void SendFir() override;
    void RewriteIceCredentials(const char* userFragment, const char* password) override;
    void ReleaseEndpoints() override;
    void Close() override;

    void IoExec(void* context) override;
    void IoContextNotify(bool read, bool write, int position) override;
    void TimerOnTimeout(ITimer* timer) override;

    // The bound port, 0 while none.
    uint16_t Port() const { return port; }
    bool Connected() const { return connected; }
    // Telephone events are queued or on their way; voice waits meanwhile.
    bool SendingDtmf() const { return dtmfStep != 0 || !dtmfQueue.empty(); }

private:
    bool Bind(uint16_t first, uint16_t last);
    void AddCoders(const MediaInitParameters& parameters);
    // Reports to the user from the loop, in order, never inside the caller's own call.
    void Post(std::function<void()> report);
    void Fail(uint32_t code, const char* text, const char* result);
    void Receive(const uint8_t* data, size_t length, const sockaddr_in& source);
    void SendPacket(bool marker, uint8_t payloadType, uint32_t timestamp, const uint8_t* payload, size_t length);
    void SendTo(const uint8_t* data, size_t length, const sockaddr_in& to);
    void DtmfStep();

    IIoMux* iomux;
    UMedia* user;
    IInstanceLog* log;
    MediaConfig local;
    std::unique_ptr<MediaConfig> remote;
    fileio::unique_fd socket;
    uint16_t port = 0;
    bool closing = false;
    std::deque<std::function<void()>> reports;

    // the connected stream
    bool connected = false;
    sockaddr_in rtpTarget{};
    sockaddr_in rtcpTarget{};
    uint8_t sendPayloadType = 0;
    uint32_t ssrc;
    uint16_t sequence;
    uint32_t lastTimestamp;
    uint32_t remoteSsrc = 0;
    uint16_t highestSequence = 0;
    bool rtpSeen = false;
    uint32_t eventStart = 0; // timestamp of the last telephone event started by the peer
    bool eventStartSeen = false;
    bool eventEndReported = false;
    uint8_t firSequence = 0;

    // telephone events being sent: the queued events and the step of the first one
    ITimer dtmfTimer;
    std::deque<uint8_t> dtmfQueue;
    uint8_t dtmfPayloadType = 0;
    int dtmfStep = 0;
    uint32_t dtmfTimestamp = 0;
    bool dtmfSent = false;
};

// "sha-256 AB:CD:..." of a certificate given as PEM; empty when it cannot be read.
std::string media_certificate_fingerprint(const std::string& pem);
