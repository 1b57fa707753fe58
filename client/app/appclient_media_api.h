#pragma once

#include <cstdint>

class IAudioIo;
class IVideoIo;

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
    // Whether the media devices are a remote client's rather than the platform's (false without
    // media options).
    virtual bool NoPlatformAudio() const = 0;
    // The device managers of the media service; none once closed.
    virtual IVideoIo* VideoDevices() const = 0;
    virtual IAudioIo* AudioDevices() const = 0;
    // The audio and then the video manager report their devices again to every session; clean: the
    // devices remote providers announced are forgotten first.
    virtual void RefreshDevices(bool clean) = 0;
    // Fields of the media options that belong to the media service and its managers.
    virtual void SetNoPlatformAudio(bool on) = 0;
    // which: 0 to 3; others are ignored
    virtual void SetOptionValue(unsigned which, uint32_t value) = 0;
    virtual void SetOptionFlag(bool on) = 0;
};
