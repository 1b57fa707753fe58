#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/audio_phone.h"
#include "client/core/iomux.h"

// The least platform audio device, for a machine without a sound system: one hands-free entry
// ("Handsfree | Handsfree") that records silence and plays nowhere. While started, a loop timer runs
// one frame step every exec interval. It has no hook device: acquiring one is answered
// HookDeviceNotFound. Answers come from the loop. Event-loop thread only; without a loop nothing runs.
class SilentAudioPhone : public IAudioPhone, public UTimer, public UIoExec {
public:
    static constexpr const char* DEVICE = "Handsfree | Handsfree";
    static constexpr uint16_t DEVICE_DELAY = 960;

    SilentAudioPhone(IIoMux* iomux, uint32_t frameSamples8k);
    ~SilentAudioPhone() override;

    uint16_t GetDeviceDelay() override { return DEVICE_DELAY; }
    void SetUser(UAudioPhone* u) override { user = u; }
    void QueryDevices(void* context) override;
    uint32_t GetDeviceCount() override { return 1; }
    const char* GetDeviceId(uint32_t) override { return DEVICE; }
    int GetDeviceType(uint32_t) override { return AUDIO_PHONE_LOUDSPEAKER; }
    int GetDeviceCapabilities(uint32_t) override { return AUDIO_PHONE_CAP_INPUT | AUDIO_PHONE_CAP_OUTPUT; }
    const char* GetDeviceName(uint32_t) override { return DEVICE; }
    int StartDevice(const char* id, uint32_t mode, uint32_t recordRate, uint32_t playRate) override;
    int StopDevice(const char* id) override;
    uint16_t GetSecondDeviceDelay() override { return DEVICE_DELAY; }
    const int16_t* GetRecordFrame() override { return record; }
    int16_t* GetPlayFrame() override { return play; }
    void StartMonitoring(const char*, int) override {}
    void StopMonitoring(const char*) override {}
    void AcquireHookDevice(const char* id, void* context) override;
    void StartHookDevice(const char*) override {}
    void StopHookDevice(const char*) override {}
    void SendHookKey(const char*, uint8_t, uint8_t, const char*, const char*) override {}
    void Close() override;

    void TimerOnTimeout(ITimer* timer) override;
    void IoExec(void* context) override;

    bool Running() const { return timer && timer->IsRunning(); }

private:
    struct Answer {
        enum { Devices, NotFound, Closed } kind;
        void* context;
        std::string id;
    };
    void Post(Answer answer);

    IIoMux* iomux;
    uint32_t frameSamples8k;
    UAudioPhone* user = nullptr;
    std::unique_ptr<ITimer> timer;
    std::vector<Answer> answers;
    int16_t record[AUDIO_PHONE_MAX_FRAME] = {};
    int16_t play[AUDIO_PHONE_MAX_FRAME] = {};
};
