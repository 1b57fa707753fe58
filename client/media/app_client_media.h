#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/app/appclient_media_api.h"
#include "client/media/media_session.h"

// The media service as far as the client uses it now: the media provider of calls and of the media
// test with its DTLS certificate, the socket context, and the settings the client main object
// passes on. Its "/medialib" sessions come later.
class AppClientMedia : public IAppClientMedia {
public:
    // The DTLS certificate of the media sessions is the given one (PEM certificate and key), or a new
    // one when none is given or it is unusable; log may be null.
    explicit AppClientMedia(IInstanceLog* log, const std::string& certificate = {});

    void SetExcludeInterfaces(const char* text) override {
        excludeInterfaces = text ? std::optional<std::string>(text) : std::nullopt;
    }
    void SetNoVpnAddresses(bool on) override { noVpnAddresses = on; }
    void SetCurrentUserSip(const char* sip) override;
    void SetRecordingAddress(const char* address, bool force) override;
    void SetLanguage(int row) override { language = row; }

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
