#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/audio/audio_channel.h"
#include "client/audio/device_io.h"
#include "client/core/iomux.h"

// The audio device manager the media service makes for "signaling" while no sound system is
// attached: one hands-free device ("Handsfree | Handsfree") that plays and records nothing. It
// answers device queries, tells its selection users of choices and moves, takes device, tone and test-mode
// requests without sound, and gives calls audio channels: every 20 ms it prepares the frame of each
// started channel (played nowhere) and has it encode a frame of silence, so the channels send their
// coder's packets and take what they receive. It has no hook device. Event-loop thread only.
class SilentAudioIo : public IAudioIo, public UIoExec, public UTimer, public UAudioIoChannelOwner {
public:
    static constexpr const char* DEVICE = "Handsfree | Handsfree";
    // The frame step in 8 kHz samples (20 ms), the rates and the delay the channels are given.
    static constexpr uint32_t FRAME_SAMPLES_8K = 160;
    static constexpr uint32_t RATE = 16000;
    static constexpr uint32_t DEVICE_DELAY = 960;

    explicit SilentAudioIo(IIoMux* iomux);
    ~SilentAudioIo() override;

    void AddDeviceUser(UDeviceIo* user) override;
    void RemoveDeviceUser(UDeviceIo* user) override;
    void AddSelectUser(USelectDeviceIo* user) override;
    void RemoveSelectUser(USelectDeviceIo* user) override;
    void QueryDevices(void* source) override;
    void StartDevice(void* user, void* owner, const char* id, int kind) override;
    void StopDevice(void* user, const char* id) override;
    const char* GetDeviceIo(const char* app) override;
    int GetDeviceIoType(const char* id) override;
    const char* DeviceByType(int type) override;
    void SelectDevice(const char* app, const char* id) override;
    void ChangeDevice(const char* app, const char* id) override;

    void AddHookUser(UHookDevice* user) override;
    void RemoveHookUser(UHookDevice* user) override;
    uint32_t DeviceCapabilities(const char*) override { return 0; }
    void SendHookKey(const char*, uint8_t, uint8_t, const char*, const char*) override {}
    // No device here is a hook device: the answer is HookDeviceNotFound, from the loop.
    void AcquireHookDevice(const char* id) override;
    void StartHookDevice(const char*) override {}
    void StopHookDevice(const char*) override {}
    void Mute(bool microphone, bool speaker) override { muted = {microphone, speaker}; }
    void PlayTone(uint32_t, int, const void*) override { tonePlaying = true; }
    void StopTone() override { tonePlaying = false; }
    void SetTestMode(bool on) override { testMode = on; }
    const char* GetDeviceName(unsigned index) override { return index == 0 ? DEVICE : nullptr; }
    std::unique_ptr<IAudioIoChannel> CreateChannel(UMediaIoChannel* user) override;
    void SetChannelCoder(IAudioIoChannel* channel, uint32_t coder, bool vad, unsigned frameMs) override;

    void IoExec(void* context) override;
    void TimerOnTimeout(ITimer* timer) override;
    void ChannelStarted(AudioIoChannel* channel) override;
    void ChannelClosed(AudioIoChannel* channel) override;
    void ChannelDestroyed(AudioIoChannel* channel) override;

    size_t Started() const { return started.size(); }
    bool TonePlaying() const { return tonePlaying; }
    bool TestMode() const { return testMode; }
    std::pair<bool, bool> Muted() const { return muted; }

private:
    // A channel of this manager, the coder it was given and whether its frames run.
    struct Channel {
        AudioIoChannel* channel;
        uint32_t coder = 0;
        bool vad = false;
        unsigned frameMs = 20;
        bool running = false;
    };
    Channel* Find(const IAudioIoChannel* channel);
    // Calls f for each selection user still listed (a user may leave while it hears).
    template <class F>
    void ForSelectUsers(F f);

    IIoMux* iomux;
    std::vector<UDeviceIo*> deviceUsers;
    std::vector<USelectDeviceIo*> selectUsers;
    std::vector<UHookDevice*> hookUsers;
    std::vector<std::pair<void*, std::string>> started;
    std::vector<Channel> channels;
    std::unique_ptr<ITimer> frameTimer; // while a channel runs
    std::vector<std::string> notFound;  // hook-device answers waiting for the loop
    std::pair<bool, bool> muted{false, false};
    bool tonePlaying = false;
    bool testMode = false;
};
