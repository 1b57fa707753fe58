#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/core/iomux.h"

class SilentAudioIo;

// A call's audio channel without a sound path: while started it sends one frame of encoded silence
// of its coder every frame time (G.711 A-law and u-law, Opus) and drops what it receives. Coders
// without a known silent frame send nothing. Event-loop thread only.
class SilentAudioChannel : public IAudioIoChannel, public UTimer, public UIoExec {
public:
    SilentAudioChannel(IIoMux* iomux, UMediaIoChannel* user, SilentAudioIo* owner);
    ~SilentAudioChannel() override;

    void Start() override;
    void Stop() override;
    void Close() override;
    void RtpRecv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t lostBefore, bool marker) override;

    // The coder and the frame time, clamped to what the coder allows.
    void SetCoder(uint32_t coder, unsigned frameMs);

    void TimerOnTimeout(ITimer* timer) override;
    void IoExec(void* context) override;

    uint32_t Coder() const { return coder; }
    unsigned FrameMs() const { return frameMs; }
    bool Started() const { return started; }
    uint32_t Received() const { return received; }

private:
    friend class SilentAudioIo;
    void SendFrame();

    IIoMux* iomux;
    UMediaIoChannel* user;
    SilentAudioIo* owner;
    ITimer timer;
    uint32_t coder = 0;
    unsigned frameMs = 20;
    uint32_t timestamp;
    uint32_t received = 0;
    bool started = false;
    bool closing = false;
    std::vector<uint8_t> frame;
};

// The audio device manager the media service makes for "signaling" while no sound system is
// attached: one hands-free device ("Handsfree | Handsfree") that plays and records nothing. It
// answers device queries, tells its selection users of choices and moves, takes device, tone and test-mode
// requests without sound, and gives calls silent channels. It has no hook device. Event-loop
// thread only.
class SilentAudioIo : public IAudioIo, public UIoExec {
public:
    static constexpr const char* DEVICE = "Handsfree | Handsfree";

    explicit SilentAudioIo(IIoMux* iomux) : iomux(iomux) {}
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

    size_t Started() const { return started.size(); }
    bool TonePlaying() const { return tonePlaying; }
    bool TestMode() const { return testMode; }
    std::pair<bool, bool> Muted() const { return muted; }

private:
    friend class SilentAudioChannel;
    // Calls f for each selection user still listed (a user may leave while it hears).
    template <class F>
    void ForSelectUsers(F f);

    IIoMux* iomux;
    std::vector<UDeviceIo*> deviceUsers;
    std::vector<USelectDeviceIo*> selectUsers;
    std::vector<UHookDevice*> hookUsers;
    std::vector<std::pair<void*, std::string>> started;
    std::vector<SilentAudioChannel*> channels;
    std::vector<std::string> notFound; // hook-device answers waiting for the loop
    std::pair<bool, bool> muted{false, false};
    bool tonePlaying = false;
    bool testMode = false;
};
