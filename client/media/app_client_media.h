#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/media/media_session.h"

// The media provider of calls and of the web UI's media with its DTLS certificate, the socket
// context, and the settings the client main object gives the media service for its sessions.
class AppClientMedia {
public:
    // The DTLS certificate of the media sessions is the given one (PEM certificate and key), or a new
    // one when none is given or it is unusable; log may be null.
    explicit AppClientMedia(IInstanceLog* log, const std::string& certificate = {});

    void SetExcludeInterfaces(const char* text) {
        excludeInterfaces = text ? std::optional<std::string>(text) : std::nullopt;
    }
    void SetNoVpnAddresses(bool on) { noVpnAddresses = on; }
    void SetCurrentUserSip(const char* sip);
    void SetRecordingAddress(const char* address, bool force);
    void SetLanguage(int row) { language = row; }

    ::MediaProvider* MediaProvider() { return provider.get(); }
    // DTLS of the media sessions: the certificate and its key.
    SSLSocketContext* SocketContext() { return context.get(); }
    bool NoVpnAddresses() const { return noVpnAddresses; }
    const std::optional<std::string>& ExcludeInterfaces() const { return excludeInterfaces; }
    const std::optional<std::string>& RecordingAddress() const { return recordingAddress; }
    const std::optional<std::string>& CurrentUserSip() const { return currentUserSip; }
    int Language() const { return language; }

private:
    std::unique_ptr<::MediaProvider> provider;
    std::unique_ptr<SSLSocketContext> context;
    bool noVpnAddresses = false;
    std::optional<std::string> currentUserSip, recordingAddress, excludeInterfaces;
    int language = 6;
};
