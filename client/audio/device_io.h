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

// The device-selection user of a manager: device lists and their changes.
class USelectDeviceIo {
public:
    virtual void MediaIoDeviceAdded(IDeviceIo* manager, void* source, const char* id, uint32_t type,
                                    uint32_t capabilities, const char* name, bool selected) = 0;
    virtual void MediaIoDeviceRemoved(IDeviceIo* manager, void* source, const char* id) = 0;
    virtual void MediaIoQueryDevicesResult(IDeviceIo* manager, void* source) = 0;

protected:
    ~USelectDeviceIo() = default;
};

// The hook-device user of the audio manager.
class UHookDevice {
public:
    virtual void HookDeviceAcquired(const char* id) = 0;
    virtual void HookDeviceDenied(const char* id) = 0;
    virtual void HookDeviceNotFound(const char* id) = 0;
    // A key of a hook device: a call-state code and the call it names (low byte of its id).
    virtual void HookKeyReceived(const char* id, uint8_t key, uint8_t callId) = 0;

protected:
    ~UHookDevice() = default;
};

// Device managers in common.
class IDeviceIo {
public:
    virtual ~IDeviceIo() = default;
    virtual void AddSelectUser(USelectDeviceIo* user) = 0;
    virtual void RemoveSelectUser(USelectDeviceIo* user) = 0;
    // Every device reaches the selection users (MediaIoDeviceAdded), then MediaIoQueryDevicesResult.
    virtual void QueryDevices(void* source) = 0;
    virtual void StartDevice(void* user, void* owner, const char* id, int kind) = 0;
    virtual void StopDevice(void* user, const char* id) = 0;
    // The device chosen for an application key or hardware id, or null.
    virtual const char* GetDeviceIo(const char* app) = 0;
    virtual int GetDeviceIoType(const char* id) = 0;
    // The first device of a type (GetDeviceIoType's values), or null.
    virtual const char* DeviceByType(int type) { return (void)type, nullptr; }
    virtual void SelectDevice(const char* app, const char* id) = 0;
};

// The audio device manager.
class IAudioIo : public IDeviceIo {
public:
    virtual void AddHookUser(UHookDevice* user) = 0;
    virtual void RemoveHookUser(UHookDevice* user) = 0;
    virtual uint32_t DeviceCapabilities(const char* id) = 0;
    virtual void SendHookKey(const char* id, uint8_t code, uint8_t callId, const char* number, const char* name) = 0;
    // The answer arrives as HookDeviceAcquired, HookDeviceDenied or HookDeviceNotFound.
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
};

// The ringer device manager.
class IRingerIo : public IDeviceIo {
public:
    virtual void StartRinging(const char* id, int mode, const char* ringtone) = 0;
    virtual void StopRinging(const char* id) = 0;
    virtual const char* GetRingtone(const char* app) = 0;
};
