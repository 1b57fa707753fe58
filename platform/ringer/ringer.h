#pragma once

// The machine's ringer as the client's ringer device manager sees it: the devices it can ring on,
// the ringtones of a folder, ringing until stopped and tones played once. This system has no sound
// service for it, so nothing sounds: every start and stop is traced and kept as the ringer's
// state. Plain C++ without an event loop; one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ringer {

constexpr uint32_t TYPE_RINGER_SPEAKER = 64;

struct Device {
    std::string id;
    uint32_t type = 0;
    std::string name;
};

struct Ringtone {
    std::string id;    // the file name in the folder
    std::string title; // the file name without its extension
};

// What a device does now.
struct Ringing {
    std::string file; // the sound file; empty when silent
    int mode = 0;
    bool repeat = false; // a ringtone rings until stopped; a tone plays once
};

class IRinger {
public:
    virtual ~IRinger() = default;
    virtual std::vector<Device> Devices() const = 0;
    // The sound files of the folder, by name; empty when it cannot be read.
    virtual std::vector<Ringtone> Ringtones() const = 0;
    // Rings the device with a ringtone of the folder (none or an unknown one: silently) until
    // Stop. False for an unknown device.
    virtual bool Ring(const std::string& device, const char* ringtone, int mode) = 0;
    // Plays a tone once: a ringtone of the folder or a "file://" address of a readable regular
    // file. False for an unknown device or tone.
    virtual bool PlayTone(const std::string& device, const std::string& tone, int mode) = 0;
    virtual void Stop(const std::string& device) = 0;
    virtual std::optional<Ringing> State(const std::string& device) const = 0;
};

using TraceFunction = std::function<void(const std::string& line)>;

// folder: where the ringtones lie (it need not exist); trace: one line per start and stop.
std::unique_ptr<IRinger> Create(const std::string& folder, TraceFunction trace);

} // namespace ringer
