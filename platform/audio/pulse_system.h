#pragma once

// The audio device interface on a sound server that speaks the pulse protocol, through libpulse's
// threaded main loop (whose thread runs every callback). See README.md for how sinks and sources
// become devices.

#include <map>
#include <memory>
#include <string>

#include "platform/audio/audio_system.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace platform_audio {

class PulseAudioSystem : public IAudioSystem {
public:
    // server: a server address ("unix:/run/..."), or "" for libpulse's own choice (PULSE_SERVER,
    // the user's server). Fails when the server cannot be reached.
    static Status Connect(const std::string& server, const std::string& appName,
                          std::unique_ptr<PulseAudioSystem>& system);
    ~PulseAudioSystem() override;
    PulseAudioSystem(const PulseAudioSystem&) = delete;
    PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

    bool Devices(std::vector<Device>& out) override;
    Status DefaultDevice(Scope scope, uint32_t& device) override;
    Status SetDefaultDevice(Scope scope, uint32_t device) override;
    uint32_t TranslateUid(const std::string& uid) override;
    // The listener runs on the main loop's thread and must not call back into this object.
    void SetDeviceListener(std::function<void()> listener) override;
    Status CreateUnit(uint32_t subtype, std::unique_ptr<IAudioUnit>& unit) override;
    Status CreateVoiceUnit(uint32_t input, uint32_t output, std::unique_ptr<IAudioUnit>& unit) override;
    // The server holds our playback streams at this target length, the capture's fragment a quarter of it.
    static constexpr double kStreamLatency = 0.040;
    double StreamLatency() override { return kStreamLatency; }

    // The sink or source name behind a device's side ("" when unknown); for units and tests.
    std::string EndpointName(uint32_t device, Scope scope);

private:
    PulseAudioSystem();
    struct Listing;
    // With the loop locked: reads sinks, sources, cards and the defaults; false when the server fails.
    bool Collect(Listing& listing);
    bool Await(pa_operation* op);
    void Notify(); // on the loop's thread

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::function<void()> listener;      // under the loop's lock
    std::map<std::string, uint32_t> ids; // device key -> id, never reused
    uint32_t nextId = 1;
    std::map<uint32_t, std::pair<std::string, std::string>> endpoints; // id -> (source, sink) of the last listing
    std::string defaultSource, defaultSink;                            // of the last listing
    friend class PulseUnit;
};

} // namespace platform_audio
