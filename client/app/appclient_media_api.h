#pragma once

// What the client main object hands the media service (the media library lives above this folder).
class IAppClientMedia {
public:
    virtual ~IAppClientMedia() = default;
    virtual void SetNoVpnAddresses(bool on) = 0;
    virtual void SetCurrentUserSip(const char* sip) = 0;
    virtual void SetRecordingUrl(const char* url, bool forced) = 0;
    virtual void SetLanguage(const char* language) = 0;
};
