#pragma once

// The headset maker's device library as the service sees it: the device platform for the orchestrator
// and one call-control object per softphone for the adapters. Listener callbacks arrive on the library's
// callback thread, tasks run first in first out on its executor thread; once a platform or call-control
// object is deleted, none of its callbacks runs any more.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kolt::callcontrol::sdk {

enum LoginStatusValue : int {
    LOGIN_STATUS_LOGGED_OUT = 0,
    LOGIN_STATUS_LOGGED_IN = 1, // standalone: the only value adapters count as logged in
    LOGIN_STATUS_LOGGED_IN_WITH_SERVICE = 2,
    LOGIN_STATUS_CONNECTING = 3,
};

// Level of one of the library's own log lines; 2 is the most detailed. Other values can occur.
enum LogLevel : int {
    LOG_LEVEL_INFO = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_TRACE = 2,
    LOG_LEVEL_WARNING = 3,
};

enum HeadsetRole : int {
    HEADSET_ROLE_NONE = 0,
    HEADSET_ROLE_PRIMARY = 1,
    HEADSET_ROLE_SECONDARY = 2,
};

struct DeviceInfo {
    std::string deviceInstanceId;
    std::string headsetName;
    std::string friendlyName;
    std::string serialNumber;
    HeadsetRole headsetRole = HEADSET_ROLE_NONE;
    int32_t productId = 0;
    int32_t vendorId = 0;
};

struct SoftphoneInfoSt {
    std::string softphoneName;
    std::string brand;
    std::string version; // may be empty
};

struct BLLEDSettings {
    std::string ledColor;
    std::string ledPattern;
};

struct BLConfigValues {
    std::map<std::string, BLLEDSettings> callStateConfigs;
    std::map<std::string, BLLEDSettings> presenceStateConfigs;
    std::string ringingVolume;
    std::string ringingPattern;
    std::string ringtone;
    std::string ledBrightness;
    std::string ledColor;
    bool ringtonePreview = false;
    std::string prioritizedState = "IMNotification";
};

// The service's sink for the library's own log lines; called on library threads.
class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void WriteLog(LogLevel level, const std::string& text) = 0;
};

using Task = std::function<void()>;

// The library's executor thread.
class ITaskExecutor {
public:
    virtual ~ITaskExecutor() = default;
    // True on the executor thread itself.
    virtual bool IsExecutorThread() const = 0;
    // Queues task; tasks run one after another in the order queued. reserved is 0. A task queued after
    // the platform is gone is dropped.
    virtual void AddTask(const Task& task, int reserved) = 0;
};

// What the orchestrator learns from the platform, on the library's callback thread.
class IPlatformListener {
public:
    virtual ~IPlatformListener() = default;
    // Each of these four carries every device of the kind still connected after the change.
    virtual void NotifyHSConnected(const std::vector<DeviceInfo>& headsets) = 0;
    virtual void NotifyHSDisconnected(const std::vector<DeviceInfo>& headsets) = 0;
    virtual void NotifyBLConnected(const std::vector<DeviceInfo>& busylights) = 0;
    virtual void NotifyBLDisconnected(const std::vector<DeviceInfo>& busylights) = 0;
    virtual void NotifyCallDetails(const std::string& softphoneName, const std::string& deviceName,
                                   const std::string& deviceInstance, const std::string& callDirection,
                                   const std::string& startTime, const std::string& endTime) = 0;
    virtual void NotifyBLPresenceState(const std::string& state, const std::string& softphone) = 0;
    virtual void NotifyLastUsedSoftphoneChanged(const std::string& softphoneName) = 0;
};

class IPlatformInterface {
public:
    virtual ~IPlatformInterface() = default;
    virtual std::shared_ptr<ITaskExecutor> GetTaskExecutor() = 0;
    // "Idle" while no call exists; otherwise "Ringing", "InCall" or "OnHold".
    virtual std::string GetApplicationState() = 0;
    virtual std::vector<DeviceInfo> GetConnectedHSList() = 0;
    virtual std::vector<DeviceInfo> GetConnectedBLList() = 0;
    virtual void SetBLConfig(const BLConfigValues& config) = 0;
    // The state the busylight shows; softphone is set to the softphone it came from, empty for none.
    virtual std::string GetActiveBLState(std::string& softphone) = 0;
    // kind: 0 busylight firmware, 1 busylight ringtone, 2 headset.
    virtual void NotifyDeviceUpgrade(int kind, bool underWay, const std::string& deviceInstance) = 0;
    // Target of headset actions that no call decides; "None" for none.
    virtual void SetDefaultSoftphone(const std::string& softphoneName) = 0;
    // The instance id of the device that softphone uses; empty when unknown.
    virtual std::string GetSoftphoneDeviceInstance(const std::string& softphoneName) = 0;
    virtual void SetAudioMode(bool on) = 0;
};

// Headset actions for one softphone, on the library's callback thread.
class ICallControlListener {
public:
    virtual ~ICallControlListener() = default;
    virtual void LoginStatusChanged(LoginStatusValue status) = 0;
    virtual void HeadsetAvailable(const DeviceInfo& device) = 0;    // added
    virtual void HeadsetRemoved(const DeviceInfo& device) = 0;      // removed
    virtual void HeadsetConnected(const DeviceInfo& device) = 0;    // became the active headset
    virtual void HeadsetDisconnected(const DeviceInfo& device) = 0; // no longer the active headset
    virtual void AcceptCall(const std::string& callId) = 0;
    virtual void HoldCall(const std::string& callId) = 0;
    virtual void ResumeCall(const std::string& callId) = 0;
    virtual void EndCall(const std::string& callId) = 0;
    virtual void RejectCall(const std::string& callId) = 0;
    virtual void RequestMuteStatus() = 0;
    virtual void SetMuteStatus(bool muted) = 0;
    virtual void OffHook(const std::string& deviceInstanceId) = 0;
    virtual void Redial(const std::string& deviceInstanceId) = 0;
    virtual void ResponseSystemInformation(const std::string& productName, const std::string& version) = 0;
};

// What a softphone's adapter tells the library. Safe from any thread.
class ISoftphoneEventHandler {
public:
    virtual ~ISoftphoneEventHandler() = default;
    // Answered with ResponseSystemInformation.
    virtual void RequestSystemInformation() = 0;
    virtual void SendLoginEvent() = 0;
    virtual void SendLogoutEvent() = 0;
    virtual void SendOutgoingCallEvent(const std::string& callId) = 0;
    virtual void SendIncomingCallEvent(const std::string& callId) = 0;
    virtual void SendActiveCallEvent(const std::string& callId) = 0; // answered or resumed
    virtual void SendHoldCallEvent(const std::string& callId) = 0;
    virtual void SendEndCallEvent(const std::string& callId) = 0; // ended, rejected or failed
    virtual void SendActiveDeviceChanged(bool supported, const std::string& deviceInstanceId) = 0;
    virtual void SendMuteStatus(bool muted) = 0;
    virtual void SendMessageWaitingStatus(bool waiting) = 0;
    virtual void SendPresentingStatus(bool presenting) = 0;
    virtual void SendIMNotification() = 0;
    virtual void SendPresence(const std::string& presence) = 0;
    virtual void SendDNDStatus(bool on) = 0;
};

class ICallControlInterface {
public:
    virtual ~ICallControlInterface() = default;
    virtual std::shared_ptr<ISoftphoneEventHandler> GetSoftphoneEventHandler() = 0;
};

// The device platform; one at a time. Returns null when a platform exists already or the devices cannot
// be reached. logger and listener must outlive the returned object.
std::unique_ptr<IPlatformInterface> CreatePlatformInterface(ILogger& logger, IPlatformListener& listener,
                                                            bool isService);

// One call-control object per softphone. listener and logger must outlive the returned object; its event
// handler may be kept longer and then does nothing.
std::unique_ptr<ICallControlInterface> CreateCallControlInstance(const SoftphoneInfoSt& softphone,
                                                                 ICallControlListener& listener, ILogger& logger,
                                                                 bool isService);

} // namespace kolt::callcontrol::sdk
