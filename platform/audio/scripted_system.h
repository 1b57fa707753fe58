#pragma once

// The audio device interface played by a test: the test sets the devices, the defaults and the
// failures of single operations, feeds each device's microphone with samples and reads what was
// played on it. Time stands still until the test advances the device clock: Advance(ms) runs, on
// the system's own device thread, the capture and playback callbacks of every started unit for that
// many milliseconds of frames at the unit's rates, and returns when they have run.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_system.h"

namespace platform_audio {

class ScriptedUnit;

class ScriptedAudioSystem : public IAudioSystem {
public:
    ScriptedAudioSystem();
    ~ScriptedAudioSystem() override;
    ScriptedAudioSystem(const ScriptedAudioSystem&) = delete;
    ScriptedAudioSystem& operator=(const ScriptedAudioSystem&) = delete;

    // The test's side. AddDevice gives the device an id when it has none; both tell the listener.
    uint32_t AddDevice(Device device);
    void RemoveDevice(uint32_t id);
    // The next `times` calls of the operation (for example "Initialize", "Start", "CreateUnit",
    // "Devices", "Render", "SetDefaultDevice", "DefaultDevice:input") fail with the status; times < 0: all.
    void Fail(const std::string& operation, Status status, int times = -1);
    // Samples the device's microphone gives, in order; silence once they are used up.
    void Feed(uint32_t device, const std::vector<float>& samples);
    // Everything the playback callbacks of units on the device produced.
    std::vector<float> Played(uint32_t device);
    // The next capture callback of every started unit is told of this many frames at once.
    void BurstNextCapture(unsigned frames);
    // While set, started units get no playback callback (a device that never starts).
    void StallPlayback(bool stalled);
    // While set, started units get no capture callback (a suspended or dead microphone).
    void StallCapture(bool stalled);
    // What the device holds of a stream (seconds; 0.120 unless set), as StreamLatency and every unit tell.
    void SetLatency(double seconds);
    // Runs the callbacks for ms milliseconds of frames on the device thread.
    void Advance(unsigned ms);
    // Like Advance, but returns at once; the run ends when the test calls Release() if Hold() was asked.
    void AdvanceAsync(unsigned ms);
    // The next playback callback waits, on the device thread, just before it runs until Release().
    void Hold();
    // The next capture callback waits likewise, its unit counting it as running (a callback the
    // platform has entered): destroying the unit meanwhile waits for it.
    void HoldCapture();
    // Waits until the device thread sits in that hold.
    void WaitHeld();
    void Release();
    // Waits until a unit's destruction waits for its callback that runs.
    void WaitDisposing();
    // Waits until the device thread has nothing left to run.
    void Drain();
    // Every unit operation so far ("CreateUnit vpio", "Start <unit>", ...), and the count of live units.
    std::vector<std::string> Calls();
    unsigned LiveUnits();

    // IAudioSystem
    bool Devices(std::vector<Device>& out) override;
    Status DefaultDevice(Scope scope, uint32_t& device) override;
    Status SetDefaultDevice(Scope scope, uint32_t device) override;
    uint32_t TranslateUid(const std::string& uid) override;
    void SetDeviceListener(std::function<void()> listener) override;
    Status CreateUnit(uint32_t subtype, std::unique_ptr<IAudioUnit>& unit) override;
    Status CreateVoiceUnit(uint32_t input, uint32_t output, std::unique_ptr<IAudioUnit>& unit) override;
    Status CreateConverter(double inRate, double outRate, std::unique_ptr<IAudioConverter>& converter) override;
    double StreamLatency() override;

private:
    friend class ScriptedUnit;
    // A failure asked for by the test, taken by the operation (under the lock).
    Status TakeFailure(const std::string& operation);
    void Record(const std::string& call);
    void Post(std::function<void()> job);
    void Notify();
    void Run();
    void Tick(unsigned ms);
    void HoldHere(std::unique_lock<std::mutex>& lock);
    uint32_t Resolve(uint32_t device, Scope scope);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Device> devices;
    uint32_t nextId = 100;
    uint32_t defaultInput = 0, defaultOutput = 0;
    std::map<std::string, std::pair<Status, int>> failures;
    std::map<uint32_t, std::deque<float>> microphones;
    std::map<uint32_t, std::vector<float>> speakers;
    std::vector<ScriptedUnit*> units;
    std::vector<std::string> calls;
    std::function<void()> listener;
    unsigned burst = 0;
    bool stalled = false, captureStalled = false;
    double latency = 0.120;
    bool holdNext = false, holdCaptureNext = false, held = false, released = false;
    bool disposing = false; // a unit's destruction waits for its running callback
    std::deque<std::function<void()>> jobs;
    bool busy = false, quit = false;
    bool notifying = false; // the listener runs
    unsigned unitCount = 0;
    ScriptedUnit* runningUnit = nullptr; // whose callback the device thread runs
    std::thread thread;
};

} // namespace platform_audio
