#pragma once

#include <cstdint>

// The platform audio device under the audio device manager: it lists the machine's audio devices,
// opens the chosen one and, while started, once per exec interval (frameSamples8k samples at
// 8 kHz) hands its user one captured frame and takes one frame to play, both 16-bit mono at the
// rates StartDevice gave. Every call, and every callback of UAudioPhone, runs on the event-loop
// thread.

class IAudioPhone;

// Device types of the platform's list.
constexpr int AUDIO_PHONE_HANDSET = 1;
constexpr int AUDIO_PHONE_HEADSET = 2;
constexpr int AUDIO_PHONE_LOUDSPEAKER = 3;
// Capability bits of the platform's list.
constexpr int AUDIO_PHONE_CAP_INPUT = 1;
constexpr int AUDIO_PHONE_CAP_OUTPUT = 2;
constexpr int AUDIO_PHONE_CAP_ONE_DEVICE = 4;
constexpr int AUDIO_PHONE_CAP_HEADSET = 16;
// Device modes of StartDevice.
constexpr uint32_t AUDIO_PHONE_MODE_RECORD = 0;
constexpr uint32_t AUDIO_PHONE_MODE_PLAYBACK = 1;
constexpr uint32_t AUDIO_PHONE_MODE_COMMUNICATION = 2;
// The largest frame either direction holds (20 ms at 16 kHz).
constexpr unsigned AUDIO_PHONE_MAX_FRAME = 320;

// The user of the platform device (the audio device manager).
class UAudioPhone {
public:
    // One frame step: GetRecordFrame holds the captured frame, GetPlayFrame is to be filled.
    virtual void AudioFrame(IAudioPhone* phone) = 0;
    // The device list changed; context: the QueryDevices asking, or null for a change of its own.
    virtual void AudioDeviceList(void* context) = 0;
    virtual void AudioRouteChanged(const char* deviceId) = 0;
    virtual void HookKeyReceived(const char* deviceId, uint8_t key) = 0;
    virtual void HookDeviceMsg(const char* deviceId, const char* msg) = 0;
    // Close has completed: the user deletes the device after this.
    virtual void CloseAudioPhoneComplete() = 0;
    virtual void AudioDeviceDelayed(const char* deviceIn, const char* deviceOut) = 0;
    virtual void AudioDeviceOpened(const char* deviceIn, const char* deviceOut) = 0;

protected:
    ~UAudioPhone() = default;
};

class IAudioPhone {
public:
    virtual ~IAudioPhone() = default;
    // Playback delay in 8 kHz samples.
    virtual uint16_t GetDeviceDelay() = 0;
    virtual void SetUser(UAudioPhone* user) = 0;
    // Answered by the user's AudioDeviceList(context), from the event loop.
    virtual void QueryDevices(void* context) = 0;
    // The device list; an index past the end reads entry 0.
    virtual uint32_t GetDeviceCount() = 0;
    virtual const char* GetDeviceId(uint32_t index) = 0;
    virtual int GetDeviceType(uint32_t index) = 0;
    virtual int GetDeviceCapabilities(uint32_t index) = 0;
    virtual int QueryDeviceValue(uint16_t* value) {
        *value = 0;
        return 0;
    }
    virtual const char* GetDeviceName(uint32_t index) = 0;
    // Rates in Hz (8000 or 16000); the result goes to the manager's device users.
    virtual int StartDevice(const char* id, uint32_t mode, uint32_t recordRate, uint32_t playRate) = 0;
    virtual int StopDevice(const char* id) = 0;
    virtual uint16_t GetSecondDeviceDelay() = 0;
    // The frames of the step running now (valid inside AudioFrame only).
    virtual const int16_t* GetRecordFrame() = 0;
    virtual int16_t* GetPlayFrame() = 0;
    virtual void StartMonitoring(const char* deviceId, int mode) = 0;
    virtual void StopMonitoring(const char* deviceId) = 0;
    virtual void AcquireHookDevice(const char* deviceId, void* context) { (void)deviceId, (void)context; }
    virtual void StartHookDevice(const char* deviceId) = 0;
    virtual void StopHookDevice(const char* deviceId) = 0;
    virtual void SendHookKey(const char* deviceId, uint8_t key, uint8_t callId, const char* number,
                             const char* name) = 0;
    virtual void SetMute(bool microphone, bool speaker) { (void)microphone, (void)speaker; }
    virtual void PassThrough() {}
    // Answered by the user's CloseAudioPhoneComplete, from the event loop.
    virtual void Close() = 0;
};
