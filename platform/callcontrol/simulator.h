#pragma once

// The devices behind the device library, played by tests and the demonstration: headsets and busylights
// come and go, headset buttons are pressed, and everything the service sends to the library is recorded.
// Not part of the library's interface towards the service.

#include <chrono>
#include <string>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"

namespace kolt::callcontrol::simulator {

enum class HeadsetButton { Answer, End, Reject, Hold, Resume, Mute, Redial, OffHook };

// One call of the service into the library. target is "platform" for the device platform, otherwise
// the softphone name of the call-control object (or its event handler) that was called.
struct RecordedCall {
    std::string target;
    std::string operation;
    std::vector<std::string> args;

    // Spelt out: C++17 users (the websocket library's) include this too.
    bool operator==(const RecordedCall& other) const {
        return target == other.target && operation == other.operation && args == other.args;
    }
    bool operator!=(const RecordedCall& other) const { return !(*this == other); }
};

// A call as the library tracks it from the softphone's events.
struct CallView {
    std::string softphone;
    std::string callId;
    std::string state; // "Ringing", "Dialing", "Active", "Held"
};

class IDeviceSimulator {
public:
    virtual ~IDeviceSimulator() = default;

    // A device with an instance id already attached is replaced. The first headset becomes the active one.
    virtual void AttachHeadset(const sdk::DeviceInfo& device) = 0;
    virtual bool DetachHeadset(const std::string& deviceInstanceId) = 0;
    virtual void AttachBusylight(const sdk::DeviceInfo& device) = 0;
    virtual bool DetachBusylight(const std::string& deviceInstanceId) = 0;

    // Presses a button of the headset (the active one when empty) and routes it to one softphone as the
    // library does (see README.md). False when there is no such headset or nothing to route it to.
    virtual bool PressButton(HeadsetButton button, const std::string& deviceInstanceId = "") = 0;

    // Blocks until no callback and no task is queued or running, at most timeout. False on time-out.
    virtual bool WaitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;

    virtual std::vector<RecordedCall> Recorded() const = 0;
    // The recorded calls of one operation, in order.
    virtual std::vector<RecordedCall> Recorded(const std::string& operation) const = 0;
    virtual void ClearRecorded() = 0;

    // Softphone names of the live call-control objects, in order of creation.
    virtual std::vector<std::string> Softphones() const = 0;
    virtual std::vector<CallView> Calls() const = 0;
    virtual std::string DefaultSoftphone() const = 0;
    virtual bool AudioMode() const = 0;
    virtual sdk::BLConfigValues BLConfig() const = 0;

    // While set, CreatePlatformInterface returns null, as when the devices cannot be reached.
    virtual void SetPlatformCreationFails(bool fails) = 0;

    // Back to the state of a fresh process: no devices, calls, record, default softphone or audio mode.
    // Sends no callbacks. Live platform and call-control objects stay registered.
    virtual void Reset() = 0;
};

// The simulator of this process.
IDeviceSimulator& GetDeviceSimulator();

// A headset or busylight record with the fields that matter filled in.
sdk::DeviceInfo MakeDevice(const std::string& deviceInstanceId, const std::string& name, int32_t vendorId,
                           int32_t productId);

} // namespace kolt::callcontrol::simulator
