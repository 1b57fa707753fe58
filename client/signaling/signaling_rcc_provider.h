#pragma once

#include "client/appplatform/json_api.h"

class IAudioIo;
class IMediaProvider;
class IRingerIo;
class IVideoIo;
class Signaling;
class SignalingRegistration;
class SignalingRegistrationMonitor;

// The provider of the "RCC" API of the "/signaling" sessions: remote call control by a web
// application. The signaling object is one and answers the operations below.
class SignalingRcc : public UJsonApiContext {
public:
    // UJsonApiContext
    JsonApi* JsonApiRequested(IJsonApiConnection* connection) override;
    const char* JsonApiName() override { return "RCC"; }
    void CreateJsonApi();

    virtual SignalingRegistration* GetRegistration() const = 0;
    virtual void AddRegistrationMonitor(SignalingRegistrationMonitor* monitor) = 0;
    virtual void RemoveRegistrationMonitor(SignalingRegistrationMonitor* monitor) = 0;
    // Offers every call of the registration to the monitor and synchronises what it made for each.
    virtual void MonitorSync(SignalingRegistrationMonitor* monitor) = 0;
    virtual IAudioIo* AudioIo() = 0;
    virtual IRingerIo* RingerIo() = 0;
    virtual IVideoIo* VideoIo() = 0;
    virtual IMediaProvider* MediaProvider() = 0;
    // The signaling object behind this provider.
    virtual Signaling* RccSignaling() = 0;

protected:
    ~SignalingRcc() override = default;
};
