#pragma once

// What the client main object and the signaling app offer each other. The signaling app lives in
// call signaling, above this folder; it implements ISignalingApp and ISignalingConfig, and hears
// from the client main object through USignalingApp.

class USignalingApp {
public:
    virtual ~USignalingApp() = default;
    virtual void SignalingRegistrationState(bool up) = 0;
    virtual void SignalingShowIfLocked(bool show) = 0;
};

class ISignalingApp {
public:
    virtual ~ISignalingApp() = default;
    // False when the call was declined (no softphone, nothing to call, no signaling).
    virtual bool StartCall(const char* sip, const char* number, const char* name, int videoMode, bool complete) = 0;
    // The registration check of the platform (after the client's own).
    virtual void RegistrationCheck() = 0;
};

class ISignalingConfig {
public:
    virtual ~ISignalingConfig() = default;
    virtual void SetNoVpnAddresses(bool on) = 0;
    virtual void SetPresenceSip(const char* sip) = 0;
    virtual void SetRecordingParameters(const char* url, bool urlForced, bool byDefaultOn, bool byDefaultOnForced,
                                        bool externalOnly, bool externalOnlyForced) = 0;
};
