#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/audio_channel.h"
#include "client/audio/audio_phone.h"
#include "client/audio/device_io.h"
#include "client/audio/selected_device.h"
#include "client/audio/tone_generator.h"
#include "client/core/iomux.h"

class AudioIo;
struct AudioIoUpdateDsp;
struct AudioIoClose;
class IInstanceLog;
class LocalStorage;

// The owner of an audio device manager: told when Close has completed; it deletes the manager then.
class UAudioIo {
public:
    virtual void CloseAudioIoComplete(AudioIo* audioIo) = 0;

protected:
    ~UAudioIo() = default;
};

// The audio device manager between the users of audio (call signaling, the media service) and the
// platform audio device. It keeps the device list (the platform's and remote ones offered through
// the media service), remembers per application the devices chosen (stored as
// "audioSelectedDevices"), runs the platform device while a channel, a tone or the loop test needs
// it, owns the table of call channels and mixes their frames each frame step, plays tones and routes
// hook devices and their keys. Event-loop thread only.
class AudioIo : public IAudioIo,
                public UAudioPhone,
                public UAudioIoChannelOwner,
                private UIoExecSubclass<AudioIoUpdateDsp>,
                private UIoExecSubclass<AudioIoClose> {
public:
    static constexpr const char* STORAGE_KEY = "audioSelectedDevices";
    // Selections kept per application beside the newest.
    static constexpr unsigned OLDER_SELECTIONS = 10;

    // phone: the platform device (none: only remote devices); frameSamples8k: the exec interval,
    // at most 160; storage: where the selections live (none: the client's local storage).
    AudioIo(IIoMux* iomux, std::unique_ptr<IAudioPhone> phone, IInstanceLog* log, uint32_t frameSamples8k,
            bool recordRtp = false, LocalStorage* storage = nullptr);
    ~AudioIo() override;

    // The close user and the primary device user; returns the platform device.
    IAudioPhone* Initialize(UAudioIo* closeUser, UDeviceIo* deviceUser);
    // Completes with CloseAudioIoComplete once every channel is destroyed and posted work has run.
    void Close(UAudioIo* user);
    void LoopTest(bool on);
    void StartMonitoring(const char* id, int mode);
    void StopMonitoring(const char* id);
    void PassThrough();

    // IDeviceIo
    void AddDeviceUser(UDeviceIo* user) override { deviceUsers.Add(user); }
    void RemoveDeviceUser(UDeviceIo* user) override { deviceUsers.Remove(user); }
    void AddSelectUser(USelectDeviceIo* user) override { selectUsers.Add(user); }
    void RemoveSelectUser(USelectDeviceIo* user) override { selectUsers.Remove(user); }
    void QueryDevices(void* context) override;
    void StartDevice(void* context, void* tag, const char* id, int mode) override;
    void StopDevice(void* context, const char* id) override;
    const char* GetDeviceIo(const char* app) override;
    int GetDeviceIoType(const char* id) override;
    const char* DeviceByType(int type) override;
    const char* DeviceByIndex(unsigned index) override;
    void SelectDevice(const char* app, const char* id) override;
    void ChangeDevice(const char* app, const char* id) override;
    void RemoteMediaIoDeviceAdded(const char* id, uint32_t type, uint32_t capabilities, const char* name) override;
    void RemoteMediaIoDeviceRemoved(const char* id) override;
    void CleanRemoteDevices() override;
    void ReportDevices() override { AudioDeviceList(nullptr); }

    // IAudioIo
    void AddHookUser(UHookDevice* user) override { hookUsers.Add(user); }
    void RemoveHookUser(UHookDevice* user) override { hookUsers.Remove(user); }
    uint32_t DeviceCapabilities(const char* id) override;
    void SendHookKey(const char* id, uint8_t code, uint8_t callId, const char* number, const char* name) override;
    void AcquireHookDevice(const char* id) override;
    void StartHookDevice(const char* id) override;
    void StopHookDevice(const char* id) override;
    void Mute(bool microphone, bool speaker) override;
    std::unique_ptr<IAudioIoChannel> CreateChannel(UMediaIoChannel* user) override;
    void SetChannelCoder(IAudioIoChannel* channel, uint32_t coder, bool vad, unsigned frameMs) override;
    void PlayTone(uint32_t flags, int count, const void* segments) override;
    void StopTone() override;
    void SetTestMode(bool on) override { LoopTest(on); }
    const char* GetDeviceName(unsigned index) override;

    // UAudioPhone
    void AudioFrame(IAudioPhone* phone) override;
    void AudioDeviceList(void* context) override;
    void AudioRouteChanged(const char* id) override;
    void HookKeyReceived(const char* id, uint8_t key) override;
    void HookDeviceMsg(const char* id, const char* msg) override;
    void CloseAudioPhoneComplete() override;
    void AudioDeviceDelayed(const char* in, const char* out) override;
    void AudioDeviceOpened(const char* in, const char* out) override;

    // UAudioIoChannelOwner
    void ChannelStarted(AudioIoChannel* channel) override;
    void ChannelClosed(AudioIoChannel* channel) override;
    void ChannelDestroyed(AudioIoChannel* channel) override;

    // What tests look at.
    const SelectedDeviceList& Selections() const { return selections; }
    const char* CurrentDevice() const { return currentDevice.empty() ? nullptr : currentDevice.c_str(); }
    bool ToneActive() const { return tone.Active(); }
    bool DeviceRunning() const { return channelsActive || toneActive || loopTestActive; }
    std::pair<bool, bool> Muted() const { return {micMute, speakerMute}; }
    bool LoopTestOn() const { return loopTestRequested; }

private:
    struct DeviceItem {
        std::string id, name;
        uint32_t type = 0, capabilities = 0;
        bool stale = false, selected = false, hookStarted = false, remote = false;
    };
    struct ChannelEntry {
        AudioIoChannel* channel = nullptr;
        bool initialized = false, opened = false, attached = false;
        uint32_t coder = 0;
        bool vad = false;
        uint32_t frameMs = 20;
        bool wideband = false;
    };

    void IoExec(AudioIoUpdateDsp*, void*) override;
    void IoExec(AudioIoClose*, void*) override;
    void Post(UIoExec* exec);
    void PostUpdateDsp();
    void UpdateDsp(ChannelEntry* entry);
    void ApplyCoder(ChannelEntry& e);
    ChannelEntry* Find(const IAudioIoChannel* channel);
    DeviceItem* Item(const char* id);
    bool Needed() const;
    void ReadSelections();
    void WriteSelections();
    void ReportRemoved(const char* id);
    void ReportAdded(void* context, const DeviceItem& item);
    void RemoveRemote(DeviceItem* item, const char* trace);
    template <class F>
    void ForDeviceUsers(F f);

    IIoMux* iomux;
    std::unique_ptr<IAudioPhone> phone; // owned; null once closed
    std::unique_ptr<IAudioPhone> closedPhone;
    IInstanceLog* log;
    LocalStorage* storage;
    uint32_t frameSamples8k;
    bool recordRtp;
    UAudioIo* closeUser = nullptr;
    UDeviceIo* deviceUser = nullptr;
    DeviceUserList<UDeviceIo> deviceUsers;
    DeviceUserList<USelectDeviceIo> selectUsers;
    DeviceUserList<UHookDevice> hookUsers;
    std::string currentDevice;
    uint32_t deviceMode = AUDIO_PHONE_MODE_COMMUNICATION;
    uint32_t recordRate = 16000, playRate = 16000;
    bool channelsActive = false, toneActive = false, loopTestActive = false;
    bool loopTestRequested = false;
    std::vector<ChannelEntry> channels;
    bool micMute = false, speakerMute = false;
    bool deviceStarted = false;
    uint32_t pendingExecs = 0;
    bool shuttingDown = false;
    bool closing = false; // the device's close has begun
    std::list<DeviceItem> devices;
    SelectedDeviceList selections;
    std::string lastApp;
    bool selectedRemoved = false;

    ToneGenerator tone;
    // the frame step's work buffers and the loop test's one second at 16 kHz
    int16_t sendBuffer[AUDIO_PHONE_MAX_FRAME] = {};
    int32_t mixSum[AUDIO_PHONE_MAX_FRAME] = {};
    int16_t mixBuffer[AUDIO_PHONE_MAX_FRAME] = {};
    std::vector<int16_t> delayLine = std::vector<int16_t>(16000);
    uint32_t delayPosition = 0;
};
