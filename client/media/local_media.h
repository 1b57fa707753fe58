#pragma once

#include <memory>
#include <string>

#include "client/core/fileio.h"
#include "client/core/iomux.h"
#include "client/media/media.h"

// The least media provider: a session binds one UDP port of its range and describes it as host
// candidates of the machine's addresses, with fresh ICE credentials and the fingerprint of the
// provider's DTLS certificate. It gathers no server-reflexive or relay candidates and carries no
// media yet. Event-loop thread only.
class LocalMediaProvider : public IMediaProvider {
public:
    // fingerprint: "sha-256 " and the certificate's digest in colon-separated hex pairs.
    explicit LocalMediaProvider(std::string fingerprint) : fingerprint(std::move(fingerprint)) {}
    IMedia* CreateMedia(IIoMux* iomux, UMedia* user, IInstanceLog* log, int mediaType) override;
    const std::string& Fingerprint() const { return fingerprint; }

private:
    std::string fingerprint;
};

class LocalMedia : public IMedia, public UIoExec {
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

    // The bound port, 0 while none.
    uint16_t Port() const { return port; }

private:
    bool Bind(uint16_t first, uint16_t last);

    IIoMux* iomux;
    UMedia* user;
    IInstanceLog* log;
    MediaConfig local;
    fileio::unique_fd socket;
    uint16_t port = 0;
    bool closing = false;
};

// "sha-256 AB:CD:..." of a certificate given as PEM; empty when it cannot be read.
std::string media_certificate_fingerprint(const std::string& pem);
