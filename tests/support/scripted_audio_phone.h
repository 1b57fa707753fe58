#pragma once

// A platform audio device played by the test: its device list is set by the test, and each Tick is
// one frame step that hands the user the next frame of a capture signal and keeps what the user
// gives to play. It records the calls it gets. Answers (device lists, close) come from the loop as a
// platform device's do.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/audio/audio_phone.h"
#include "client/core/iomux.h"

namespace audio_test {

class ScriptedPhone : public IAudioPhone, public UIoExec {
public:
    struct Device {
        std::string id;
        int type;
        int capabilities;
        std::string name;
    };

    ScriptedPhone(IIoMux* iomux, uint32_t frameSamples8k) : iomux(iomux), frameSamples8k(frameSamples8k) {}

    // The test's hands.
    std::vector<Device> devices;
    std::vector<int16_t> capture; // played in a loop from captureAt, silence when empty
    size_t captureAt = 0;
    std::vector<int16_t> played; // every speaker frame, in order
    std::vector<std::string> calls;
    bool running = false;
    uint32_t recordRate = 16000, playRate = 16000;

    // One frame step when the device runs (or always with force). False when it did not run.
    bool Tick(bool force = false) {
        if (!user || (!running && !force)) return false;
        const unsigned nIn = frameSamples8k * recordRate / 8000, nOut = frameSamples8k * playRate / 8000;
        for (unsigned i = 0; i < nIn; i++) record[i] = capture.empty() ? 0 : capture[captureAt++ % capture.size()];
        std::fill(std::begin(play), std::end(play), int16_t(0x5555)); // what the step must overwrite
        user->AudioFrame(this);
        played.insert(played.end(), play, play + nOut);
        return true;
    }
    // Tells the user the list changed, as a device being plugged in or out does.
    void Changed() { user->AudioDeviceList(nullptr); }
    void Key(const char* id, uint8_t key) { user->HookKeyReceived(id, key); }
    bool Called(const std::string& call) const { return std::count(calls.begin(), calls.end(), call) > 0; }

    uint16_t GetDeviceDelay() override { return 960; }
    void SetUser(UAudioPhone* u) override { user = u; }
    void QueryDevices(void* context) override {
        queries.push_back(context);
        iomux->SetExec(this, nullptr);
    }
    uint32_t GetDeviceCount() override { return static_cast<uint32_t>(devices.size()); }
    const char* GetDeviceId(uint32_t i) override { return At(i).id.c_str(); }
    int GetDeviceType(uint32_t i) override { return At(i).type; }
    int GetDeviceCapabilities(uint32_t i) override { return At(i).capabilities; }
    const char* GetDeviceName(uint32_t i) override { return At(i).name.c_str(); }
    int StartDevice(const char* id, uint32_t mode, uint32_t rec, uint32_t pl) override {
        calls.push_back("StartDevice " + std::string(id ? id : "") + " " + std::to_string(mode));
        running = true;
        recordRate = rec;
        playRate = pl;
        return 0;
    }
    int StopDevice(const char* id) override {
        calls.push_back("StopDevice " + std::string(id ? id : ""));
        running = false;
        return 0;
    }
    uint16_t GetSecondDeviceDelay() override { return 960; }
    const int16_t* GetRecordFrame() override { return record; }
    int16_t* GetPlayFrame() override { return play; }
    void StartMonitoring(const char*, int) override {}
    void StopMonitoring(const char*) override {}
    void StartHookDevice(const char* id) override { calls.push_back("StartHookDevice " + std::string(id)); }
    void StopHookDevice(const char* id) override { calls.push_back("StopHookDevice " + std::string(id)); }
    void SendHookKey(const char* id, uint8_t key, uint8_t, const char*, const char*) override {
        calls.push_back("SendHookKey " + std::string(id) + " " + std::to_string(key));
    }
    void SetMute(bool mic, bool speaker) override {
        calls.push_back("SetMute " + std::to_string(mic) + std::to_string(speaker));
    }
    void Close() override {
        calls.push_back("Close");
        closing = true;
        iomux->SetExec(this, nullptr);
    }

    void IoExec(void*) override {
        std::vector<void*> now;
        now.swap(queries);
        for (void* context : now) user->AudioDeviceList(context);
        if (closing) {
            closing = false;
            user->CloseAudioPhoneComplete();
        }
    }

private:
    const Device& At(uint32_t i) const { return devices[i < devices.size() ? i : 0]; }

    IIoMux* iomux;
    uint32_t frameSamples8k;
    UAudioPhone* user = nullptr;
    std::vector<void*> queries;
    bool closing = false;
    int16_t record[AUDIO_PHONE_MAX_FRAME] = {};
    int16_t play[AUDIO_PHONE_MAX_FRAME] = {};
};

} // namespace audio_test
