#pragma once

// The Zoom client SDK framework as the service sees it: the framework's shared object, through which a
// program registers for the Zoom client's reports and sends it audio commands, and the delegate through
// which the framework reports. Reports arrive on the framework's own thread, one at a time, in order,
// never on a caller's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Feature bits of GetSDKAvailableFeatures and RegisterFeature.
constexpr uint64_t ZM_SDK_FEATURE_PRESENCE_CALLBACK = 1;
constexpr uint64_t ZM_SDK_FEATURE_AUDIO_CALLBACK = 2;

// Audio commands of SetAudioCmd.
enum ZMAudioCmd : int32_t {
    ZM_AUDIO_CMD_END = 1,
    ZM_AUDIO_CMD_ANSWER = 2,
    ZM_AUDIO_CMD_MUTE = 3,
    ZM_AUDIO_CMD_UNMUTE = 4,
};

// A report of the Zoom client's audio state.
struct ZMAudioData_s {
    bool result = false;
    int32_t errorCode = 0;
    int32_t status = 0;
    // Object references of the framework that the service does not read.
    const void* audioObject = nullptr;
    const void* speakerObject = nullptr;
    const void* microphoneObject = nullptr;
    uint32_t usbVid = 0;
    uint32_t usbPid = 0;
};

// A report of the Zoom user's presence.
struct ZMIMPresenceData_s {
    bool result = false;
    int32_t errorCode = 0;
    std::optional<std::string> errorInfo; // none: the framework gave no text
    int32_t status = 0;
    int32_t presenceType = 0;
    int32_t reserved = 0;
};

// The reports nobody here reads: conference, sharing, camera and interface events.
struct ZMEventData_s {
    bool result = false;
    int32_t errorCode = 0;
    int32_t status = 0;
};

// The audio device an audio command is meant for. Texts are none until a program sets them.
struct ZMAudioDevice_s {
    std::optional<std::string> deviceIndex;
    std::optional<std::string> deviceName;
    int32_t usbVid = 0;
    int32_t usbPid = 0;
};

// The framework's delegate protocol; every callback runs on the framework's report thread.
class zmSdkDelegate {
public:
    virtual ~zmSdkDelegate() = default;
    virtual void zmSdkAudioInfo(const ZMAudioData_s& data) = 0;
    virtual void zmSdkIMPresenceStatus(const ZMIMPresenceData_s& data) = 0;
    virtual void zmSdkScreenShareInfo(const ZMEventData_s& data) = 0;
    virtual void zmSdkConfChatInfo(const ZMEventData_s& data) = 0;
    virtual void zmSdkCameraInfo(const ZMEventData_s& data) = 0;
    virtual void zmSdkConfAudioInfo(const ZMEventData_s& data) = 0;
    virtual void zmSdkConfEventInfo(const ZMEventData_s& data) = 0;
    virtual void zmSdkPTEventInfo(const ZMEventData_s& data) = 0;
    virtual void zmSdkConfDeviceInfo(const ZMEventData_s& data) = 0;
    virtual void zmSdkUIControlInfo(const ZMEventData_s& data) = 0;
};

// The framework's shared object. Its operations may be called from any thread.
class zmSdkImplement {
public:
    static zmSdkImplement* SharedInstance();

    virtual uint64_t GetSDKAvailableFeatures() = 0;
    // False when the Zoom client refuses the registration.
    virtual bool RegisterFeature(uint64_t features) = 0;
    // False when the Zoom client refuses the device.
    virtual bool RegisterAudioDevice(const std::string& deviceName, const std::string& deviceIndex,
                                     const std::string& usbVid, const std::string& usbPid) = 0;
    virtual int32_t GetIMPresenceStatus() = 0;
    // 0 when the Zoom client accepted the command.
    virtual int32_t SetAudioCmd(int32_t command, const ZMAudioDevice_s& device) = 0;
    virtual void CleanupAudioDevices() = 0;
    // Kept weakly, as the framework keeps its delegate: reports go to the last one set while it lives. A
    // report under way keeps its delegate alive until it returns.
    virtual void setDelegate(const std::shared_ptr<zmSdkDelegate>& delegate) = 0;

protected:
    virtual ~zmSdkImplement() = default;
};
