#pragma once

// What the client main object hands the media service (the media library lives above this folder
// and implements it).
class IAppClientMedia {
public:
    virtual ~IAppClientMedia() = default;
    // The interfaces media never use ("tun*,10.1."; none: every one).
    virtual void SetExcludeInterfaces(const char* text) = 0;
    virtual void SetNoVpnAddresses(bool on) = 0;
    virtual void SetCurrentUserSip(const char* sip) = 0;
    // A forced address replaces the stored one; otherwise it is taken only when none is stored.
    virtual void SetRecordingAddress(const char* address, bool force) = 0;
    // A row of the language table.
    virtual void SetLanguage(int row) = 0;
};
