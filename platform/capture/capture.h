#pragma once

// Camera capture in place of the platform's capture API: devices with their formats and frame-rate
// ranges, the session presets, four-character pixel codes and timed sample buffers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture {

constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}
std::string CodeName(uint32_t code);
// 0 for a text that is not four characters.
uint32_t CodeOf(const std::string& name);

// Pixel codes a device may deliver.
constexpr uint32_t kPlanarFull = FourCc('f', '4', '2', '0');   // I420, full range
constexpr uint32_t kPlanarVideo = FourCc('y', '4', '2', '0');  // I420, video range
constexpr uint32_t kBiPlanarFull = FourCc('4', '2', '0', 'f'); // NV12, full range
constexpr uint32_t kBiPlanarVideo = FourCc('4', '2', '0', 'v');
constexpr uint32_t kYuvs = FourCc('y', 'u', 'v', 's'); // packed 4:2:2 Y0 Cb Y1 Cr
constexpr uint32_t kBgra = FourCc('B', 'G', 'R', 'A');
constexpr uint32_t kRgba = FourCc('R', 'G', 'B', 'A');

// A frame duration is value / timescale seconds.
struct Duration {
    int64_t value = 0;
    int32_t timescale = 1;
    bool operator==(const Duration&) const = default;
};

// The durations a format can run at: minDuration is the fastest, maxDuration the slowest.
struct FrameRateRange {
    Duration minDuration, maxDuration;
    bool operator==(const FrameRateRange&) const = default;
};

struct Format {
    int width = 0, height = 0;
    uint32_t pixelCode = 0;
    std::vector<FrameRateRange> ranges;
    bool operator==(const Format&) const = default;
};

struct Device {
    std::string id;   // stable across runs and reconnections
    std::string name; // for people
    bool front = false;
    std::vector<Format> formats;
};

// A session preset: one capture size.
struct Preset {
    std::string name;
    int width = 0, height = 0;
};

// One captured picture: up to three planes, valid during the callback only.
struct Sample {
    uint32_t pixelCode = 0;
    int width = 0, height = 0;
    struct Plane {
        const uint8_t* data = nullptr;
        int width = 0, height = 0, pitch = 0;
    } planes[3];
    int planeCount = 0;
    int64_t ptsValue = 0;
    int32_t ptsTimescale = 1;
};

// What a session runs with.
struct Settings {
    const Format* format = nullptr; // null: the preset decides
    Preset preset;
    uint32_t pixelCode = 0; // 0: the device's own
    Duration frameDuration;
};

// One opened camera. Samples arrive on a thread of the session's own until Stop returns.
class Session {
public:
    virtual ~Session() = default;
    virtual bool CanSetPreset(const Preset& preset) const = 0;
    virtual std::vector<uint32_t> PixelCodes() const = 0;
    virtual bool Start(const Settings& settings, std::function<void(const Sample&)> onSample, std::string& error) = 0;
    virtual void Stop() = 0;
};

class Provider {
public:
    virtual ~Provider() = default;
    virtual std::vector<Device> Devices() = 0;
    // Null with the reason when the device cannot be opened.
    virtual std::unique_ptr<Session> Open(const std::string& id, std::string& error) = 0;
};

// The presets every camera is offered, in this order.
const std::vector<Preset>& StandardPresets();

} // namespace capture
