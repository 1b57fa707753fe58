#pragma once

#include <string>
#include <vector>

#include "client/audio/device_io.h"

// The audio device manager the media service makes for "signaling" while no sound system is
// attached: one hands-free device ("Handsfree | Handsfree") that plays and records nothing. It
// answers device queries, keeps selections per application key and takes device, tone and
// test-mode requests without sound. Event-loop thread only.
class SilentAudioIo : public IAudioIo {
public:
    static constexpr const char* DEVICE = "Handsfree | Handsfree";

    void AddSelectUser(USelectDeviceIo* user) override;
    void RemoveSelectUser(USelectDeviceIo* user) override;
    void QueryDevices(void* source) override;
    void StartDevice(void* user, void* owner, const char* id, int kind) override;
    void StopDevice(void* user, const char* id) override;
    const char* GetDeviceIo(const char* app) override;
    int GetDeviceIoType(const char* id) override;
    void SelectDevice(const char* app, const char* id) override;

    void AddHookUser(UHookDevice* user) override;
    void RemoveHookUser(UHookDevice* user) override;
    uint32_t DeviceCapabilities(const char*) override { return 0; }
    void SendHookKey(const char*, uint8_t, uint8_t, const char*, const char*) override {}
    void PlayTone(uint32_t, int, const void*) override { tonePlaying = true; }
    void StopTone() override { tonePlaying = false; }
    void SetTestMode(bool on) override { testMode = on; }

    size_t Started() const { return started.size(); }
    bool TonePlaying() const { return tonePlaying; }
    bool TestMode() const { return testMode; }

private:
    std::vector<USelectDeviceIo*> selectUsers;
    std::vector<UHookDevice*> hookUsers;
    std::vector<std::pair<void*, std::string>> started;
    bool tonePlaying = false;
    bool testMode = false;
};
