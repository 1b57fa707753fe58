#pragma once

#include <cstdint>
#include <memory>

#include "client/media/media.h"

// What call signaling uses of the device managers of audio, ringer and video: device lists and
// selections per application key, the hook devices of the audio manager, tones and ringing. The
// managers themselves come with the audio and video subsystems; every callback arrives on the
// event-loop thread.

class IDeviceIo;
class IAudioIo;
class IRingerIo;
class IVideoIo;

// The audio end of one media stream of a call: it sends a frame of the selected coder every frame
// time while started, through its user's MediaIoRtpSend (kind 0), and plays what RtpRecv gives it.
class IAudioIoChannel : public IMediaIoChannel {};

// Ringer device types.
constexpr uint32_t DEVICE_TYPE_RINGER_SPEAKER = 64;
constexpr uint32_t DEVICE_TYPE_BASE_STATION = 65;
// Audio device types of GetDeviceIoType.
constexpr int AUDIO_DEVICE_HANDSET = 1;
constexpr int AUDIO_DEVICE_HEADSET = 2;
constexpr int AUDIO_DEVICE_HANDSFREE = 3;
// Capability bits of IAudioIo::DeviceCapabilities.
constexpr uint32_t AUDIO_CAP_HOOK_DEVICE = 0x10;
constexpr uint32_t AUDIO_CAP_HOOK_ACQUIRE = 0x20;
// Call-state codes of IAudioIo::SendHookKey.
constexpr uint8_t HOOK_KEY_RINGING = 254;
constexpr uint8_t HOOK_KEY_OFF_HOOK = 147;
constexpr uint8_t HOOK_KEY_HELD = 253;
constexpr uint8_t HOOK_KEY_RETRIEVED = 252;
constexpr uint8_t HOOK_KEY_ON_HOOK = 148;

// The device-list user of a manager: every device of a query, later additions and removals.
class UDeviceIo {
public:
    virtual void MediaIoDeviceAdded(IDeviceIo* manager, void* source, const char* id, uint32_t type,
                                    uint32_t capabilities, const char* name, bool selected) = 0;
    virtual void MediaIoDeviceRemoved(IDeviceIo* manager, void* source, const char* id) = 0;
    virtual void MediaIoQueryDevicesResult(IDeviceIo* manager, void* source) = 0;
    // The manager started or stopped its device for the users' calls (result: the platform's).
    virtual void MediaIoDeviceStarted(IDeviceIo* manager, const char* id, int result) {
        (void)manager, (void)id, (void)result;
    }
    virtual void MediaIoDeviceStopped(IDeviceIo* manager, const char* id, int result) {
        (void)manager, (void)id, (void)result;
    }

protected:
    ~UDeviceIo() = default;
};

// The device-selection user of the managers (call signaling): the choices made per application
// key, changes of the device lists, devices moved to while calls run and removed devices. deviceIo
// is the calling manager; type is the audio device type of GetDeviceIoType.
class USelectDeviceIo {
public:
    virtual void SelectAudioDevice(IAudioIo* deviceIo, const char* app, const char* deviceId, int type) = 0;
    virtual void SelectVideoDevice(const char* app, const char* deviceId) = 0;
    virtual void SelectRingerDevice(IRingerIo* deviceIo, const char* app, const char* deviceId) = 0;
    virtual void SelectRingtone(IRingerIo* deviceIo, const char* app, const char* ringtoneId) = 0;
    // The manager's device list changed (also after each query).
    virtual void AudioDeviceList(IAudioIo* deviceIo) = 0;
    virtual void VideoDeviceList(IVideoIo* deviceIo) = 0;
    virtual void RingerDeviceList(IRingerIo* deviceIo) = 0;
    virtual void RingtoneList(IRingerIo* deviceIo) = 0;
    // Running calls move to the device (ChangeDevice of the manager).
    virtual void ChangeVideoDevice(const char* app, const char* deviceId) = 0;
    virtual void ChangeAudioDevice(IAudioIo* deviceIo, const char* app, const char* deviceId, int type) = 0;
    // Starts a hook device and hands it a call-state code.
    virtual void StartHookDevice(const char* deviceId, uint8_t key, uint8_t callId, const char* number,
                                 const char* name) = 0;
    virtual void AudioDeviceRemoved(const char* deviceId) = 0;
    virtual void VideoDeviceRemoved(const char* deviceId) = 0;
    virtual void RingerDeviceRemoved(const char* deviceId) = 0;
    // The platform moved the audio to another device (a headset plugged in, a route chosen).
    virtual void AudioRouteChanged(const char* deviceId) = 0;

protected:
    ~USelectDeviceIo() = default;
};

// Texts of UHookDevice::HookDeviceMsg: the answers to AcquireHookDevice.
constexpr const char* HOOK_MSG_ACQUIRED = "HookDeviceAcquired";
constexpr const char* HOOK_MSG_DENIED = "HookDeviceDenied";
constexpr const char* HOOK_MSG_NOT_FOUND = "HookDeviceNotFound";

// The hook-device user of the audio manager.
class UHookDevice {
public:
    // A message about a hook device: one of the HOOK_MSG_ texts; others may follow later.
    virtual void HookDeviceMsg(const char* deviceId, const char* msg) = 0;
    // A key pressed on a hook device (a key code of the hook keys).
    virtual void HookKeyReceived(IAudioIo* deviceIo, const char* deviceId, uint8_t key) = 0;
    // The platform's audio devices took long to open, and opened.
    virtual void AudioDeviceDelayed(const char* deviceIn, const char* deviceOut) = 0;
    virtual void AudioDeviceOpened(const char* deviceIn, const char* deviceOut) = 0;

protected:
    ~UHookDevice() = default;
};

// Device managers in common.
class IDeviceIo {
public:
    virtual ~IDeviceIo() = default;
    virtual void AddDeviceUser(UDeviceIo* user) = 0;
    virtual void RemoveDeviceUser(UDeviceIo* user) = 0;
    virtual void AddSelectUser(USelectDeviceIo* user) = 0;
    virtual void RemoveSelectUser(USelectDeviceIo* user) = 0;
    // Every device reaches the device users (MediaIoDeviceAdded), then MediaIoQueryDevicesResult;
    // the selection users then hear that the list changed.
    virtual void QueryDevices(void* source) = 0;
    virtual void StartDevice(void* user, void* owner, const char* id, int kind) = 0;
    virtual void StopDevice(void* user, const char* id) = 0;
    // The device chosen for an application key or hardware id, or null.
    virtual const char* GetDeviceIo(const char* app) = 0;
    virtual int GetDeviceIoType(const char* id) = 0;
    // The first device of a type (GetDeviceIoType's values), or null.
    virtual const char* DeviceByType(int type) { return (void)type, nullptr; }
    // Remembers the choice for the key; the selection users hear of it.
    virtual void SelectDevice(const char* app, const char* id) = 0;
    // Moves what runs for the key to the device (the selection users' Change operation).
    virtual void ChangeDevice(const char* app, const char* id) = 0;
    // What a manager does not override does nothing and finds nothing.
    // The id of the device at index (0 up), or null.
    virtual const char* DeviceByIndex(unsigned index) { return (void)index, nullptr; }
    // Devices offered by other clients through the media service; reported with the next list.
    virtual void RemoteMediaIoDeviceAdded(const char* id, uint32_t type, uint32_t capabilities, const char* name) {
        (void)id, (void)type, (void)capabilities, (void)name;
    }
    virtual void RemoteMediaIoDeviceRemoved(const char* id) { (void)id; }
    // Forgets every remote device.
    virtual void CleanRemoteDevices() {}
    // Reports the device list to the users as after a query without source.
    virtual void ReportDevices() {}
};

// The audio device manager.
class IAudioIo : public IDeviceIo {
public:
    virtual void AddHookUser(UHookDevice* user) = 0;
    virtual void RemoveHookUser(UHookDevice* user) = 0;
    virtual uint32_t DeviceCapabilities(const char* id) = 0;
    virtual void SendHookKey(const char* id, uint8_t code, uint8_t callId, const char* number, const char* name) = 0;
    // The answer arrives as HookDeviceMsg with one of the HOOK_MSG_ texts.
    virtual void AcquireHookDevice(const char* id) = 0;
    virtual void StartHookDevice(const char* id) = 0;
    virtual void StopHookDevice(const char* id) = 0;
    virtual void Mute(bool microphone, bool speaker) = 0;
    // A call's audio channel (null without a sound path); the user owns it.
    virtual std::unique_ptr<IAudioIoChannel> CreateChannel(UMediaIoChannel* user) = 0;
    // The coder and frame time of a channel this manager made (vad: voice-activity detection of
    // the coders that have it). Wideband for G722 and OPUS-WB.
    virtual void SetChannelCoder(IAudioIoChannel* channel, uint32_t coder, bool vad, unsigned frameMs) = 0;
    // Tones of 12-byte segments {on ms, off ms, frequency 1, level 1, frequency 2, level 2}.
    virtual void PlayTone(uint32_t flags, int count, const void* segments) = 0;
    virtual void StopTone() = 0;
    virtual void SetTestMode(bool on) = 0;
    // The name of the device at index (0 up), none past the end.
    virtual const char* GetDeviceName(unsigned index) = 0;
};

// The ringer device manager.
class IRingerIo : public IDeviceIo {
public:
    virtual void StartRinging(const char* id, int mode, const char* ringtone) = 0;
    virtual void StopRinging(const char* id) = 0;
    virtual const char* GetRingtone(const char* app) = 0;
    // Plays a notification tone once: a name of the tone list or a "file://" address.
    virtual void PlayNotificationTone(const char* id, int mode, const char* tone) = 0;
};
