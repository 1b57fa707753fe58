#pragma once

// The platform's audio device interface: the device list with names, UIDs, channel counts and
// transports, the default devices, a device-list listener, output units whose capture and playback
// callbacks run on a thread of the platform, and sample-rate converters. Two implementations:
// PulseAudioSystem (pulse_system.h, a sound server) and ScriptedAudioSystem (scripted_system.h, tests).
// Operations that can fail return a status: 0 for success, a negative code otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform_audio {

using Status = int;
constexpr Status kOk = 0;
constexpr Status kErrNoDevice = -1;    // no such device or no default
constexpr Status kErrState = -2;       // the unit is not in the state the operation needs
constexpr Status kErrFormat = -3;      // rates the unit or converter cannot run
constexpr Status kErrServer = -4;      // the sound server refused or went away
constexpr Status kErrUnsupported = -5; // the property or scope does not exist

constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

// Transport types of a device.
constexpr uint32_t kTransportUnknown = 0;
constexpr uint32_t kTransportBuiltIn = FourCc('b', 'l', 't', 'n');
constexpr uint32_t kTransportUsb = FourCc('u', 's', 'b', ' ');
constexpr uint32_t kTransportBluetooth = FourCc('b', 'l', 'u', 'e');
constexpr uint32_t kTransportBluetoothLe = FourCc('b', 'l', 'e', 'a');
constexpr uint32_t kTransportAggregate = FourCc('g', 'r', 'u', 'p');
constexpr uint32_t kTransportVirtual = FourCc('v', 'i', 'r', 't');

// Output unit subtypes: the voice-processing unit (capture and playback in one, echo cancelled by
// the platform, bound to the default devices) and the plain unit (one direction per unit, any device).
constexpr uint32_t kVoiceProcessing = FourCc('v', 'p', 'i', 'o');
constexpr uint32_t kHal = FourCc('a', 'h', 'a', 'l');

// Elements of a unit: 1 is the capture side, 0 the playback side.
constexpr unsigned kInputElement = 1;
constexpr unsigned kOutputElement = 0;

enum class Scope { Input, Output };

// One device as the platform lists it. A side without channels has no UID.
struct Device {
    uint32_t id = 0; // stable while the device stays
    std::string name;
    std::string inputUid, outputUid;
    unsigned inputChannels = 0, outputChannels = 0;
    uint32_t transport = kTransportUnknown;
    std::string modelUid;                 // "<name>:<vendor hex>:<product hex>" when the ids are known
    double inputRate = 0, outputRate = 0; // nominal rates (Hz)
};

// Called on the platform's thread for n frames the capture side holds; the unit's Render fetches them.
using CaptureCallback = Status (*)(void* context, unsigned frames);
// Called on the platform's thread to fill n float samples (mono) of playback.
using PlaybackCallback = Status (*)(void* context, float* samples, unsigned frames);

// An output unit. With kVoiceProcessing one unit carries both directions; with kHal a unit carries
// the directions enabled on it. Formats are float32, mono, packed.
class IAudioUnit {
public:
    virtual ~IAudioUnit() = default;
    virtual Status EnableIo(Scope scope, unsigned element, bool on) = 0;
    // 0 means the default device of that direction.
    virtual Status SetCurrentDevice(unsigned element, uint32_t device) = 0;
    // The rate of the samples the callbacks see on an element.
    virtual Status SetRate(unsigned element, double rate) = 0;
    virtual Status SetMaximumFramesPerSlice(unsigned frames) = 0;
    virtual Status GetMaximumFramesPerSlice(unsigned& frames) = 0;
    virtual Status SetCaptureCallback(CaptureCallback callback, void* context) = 0;
    virtual Status SetPlaybackCallback(PlaybackCallback callback, void* context) = 0;
    virtual Status Initialize() = 0;
    virtual Status Uninitialize() = 0;
    // After Stop returns no callback starts; one that runs may still finish. Destroying the unit
    // waits for a callback of it that runs.
    virtual Status Start() = 0;
    virtual Status Stop() = 0;
    // Inside the capture callback only: copies the next frames of the capture side.
    virtual Status Render(float* samples, unsigned frames) = 0;
    // What the device holds of an element's stream (seconds): on a started unit what the system
    // granted, before that what the unit asks for.
    virtual Status GetLatency(unsigned element, double& seconds) = 0;
};

// Pulls the input it needs through a function: the function hands out up to `wanted` contiguous
// samples (valid until its next call) and tells how many.
using ConverterInput = unsigned (*)(void* context, unsigned wanted, const float** samples);

// A sample-rate converter (mono float32).
class IAudioConverter {
public:
    virtual ~IAudioConverter() = default;
    // Fills `frames` output samples; `produced` tells how many came (fewer when the input ran dry).
    virtual Status Fill(float* out, unsigned frames, unsigned& produced, ConverterInput input, void* context) = 0;
};

class IAudioSystem {
public:
    virtual ~IAudioSystem() = default;
    // False when the list cannot be read (the caller keeps what it had).
    virtual bool Devices(std::vector<Device>& out) = 0;
    virtual Status DefaultDevice(Scope scope, uint32_t& device) = 0;
    virtual Status SetDefaultDevice(Scope scope, uint32_t device) = 0;
    // 0 when no device has the UID.
    virtual uint32_t TranslateUid(const std::string& uid) = 0;
    // Called on a thread of the platform whenever devices come or go; one listener at a time. Once it is
    // replaced (not from inside it), the old one is not running and runs no more.
    virtual void SetDeviceListener(std::function<void()> listener) = 0;
    virtual Status CreateUnit(uint32_t subtype, std::unique_ptr<IAudioUnit>& unit) = 0;
    // A voice unit bound to these devices (0: the default of that direction) for its life. The server's
    // defaults stay as they are: other programs' sound, which follows them, is left where it plays.
    virtual Status CreateVoiceUnit(uint32_t input, uint32_t output, std::unique_ptr<IAudioUnit>& unit) = 0;
    virtual Status CreateConverter(double inRate, double outRate, std::unique_ptr<IAudioConverter>& converter);
    // The latency (seconds) the system's units ask of the devices for their playback, before any runs.
    virtual double StreamLatency() = 0;
};

// The converter both systems use: a windowed-sinc resampler.
Status CreateSincConverter(double inRate, double outRate, std::unique_ptr<IAudioConverter>& converter);

inline Status IAudioSystem::CreateConverter(double inRate, double outRate,
                                            std::unique_ptr<IAudioConverter>& converter) {
    return CreateSincConverter(inRate, outRate, converter);
}

} // namespace platform_audio
