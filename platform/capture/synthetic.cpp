/*
 * Plays cameras described as JSON in an environment variable. Listing and opening each parse the
 * text afresh into entries, and opening moves the matching entry into a session, which keeps it
 * constant. Start settles format, code, frame size and pacing, then runs a thread that makes or
 * reads each frame, lays the planes over it and calls the callback. Stop clears a flag under the
 * mutex, wakes the thread and joins it.
 */
#include "platform/capture/synthetic.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace capture {
namespace {

using nlohmann::json;

// Everything a device entry says.
struct Entry {
    Device device;
    std::vector<std::string> presets; // empty: all
    std::vector<uint32_t> codes;
    std::string fail, file, node;
    std::vector<int64_t> pts;
    int32_t timescale = 90000;
    int64_t count = -1;
    int64_t intervalMs = -1;
};

// A frames-per-second number as a duration; a number beyond the timescale's range is its largest,
// not a negative timescale.
Duration PerSecond(int64_t fps) {
    // 30 becomes 1/30 second; zero and negative rates become 1/1, one frame a second.
    return {1, static_cast<int32_t>(std::clamp<int64_t>(fps, 1, std::numeric_limits<int32_t>::max()))};
}

Entry ReadEntry(const json& d);

// A description's number beyond its field's range, whose conversion would be undefined.
struct OutOfRange {};

// A number of the description as T: a fraction is cut as before, a number beyond T makes the entry
// malformed; not a number is nlohmann's type error, as with value().
template <typename T>
T NumberAs(const json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The upper test is "below max + 1.0" because the largest int64_t has no exact double: it
        // rounds up to 2^63, which is already out of range. For int32_t, 2147483647.9 passes and
        // is cut to 2147483647, while 2147483648.0 throws. The negated form also turns away NaN,
        // which fails both comparisons.
        if (!(d >= static_cast<double>(std::numeric_limits<T>::min()) &&
              d < static_cast<double>(std::numeric_limits<T>::max()) + 1.0))
            throw OutOfRange{};
        return static_cast<T>(d);
    }
    return v.get<T>();
}

template <typename T>
T Value(const json& object, const char* key, T fallback) {
    // Only an absent key takes the fallback; a null or a text under the key throws and costs the
    // whole entry.
    const auto it = object.find(key);
    return it == object.end() ? fallback : NumberAs<T>(*it);
}

bool Present(const Entry& e) {
    return e.node.empty() || ::access(e.node.c_str(), F_OK) == 0;
}

std::vector<Entry> ReadEntries() {
    std::vector<Entry> entries;
    const char* text = std::getenv("TABULO_CAMERAS");
    if (!text) return entries;
    // The false turns parse exceptions off: broken text gives a discarded value, which is not an
    // object and so lists no camera.
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) return entries;
    for (const auto& d : doc["devices"]) {
        if (!d.is_object()) continue;
        try {
            Entry e = ReadEntry(d);
            // Open finds a camera by its id alone, so an entry without one is left out.
            if (!e.device.id.empty()) entries.push_back(std::move(e));
        } catch (const json::exception&) {
            // A malformed entry lists no camera.
        } catch (const OutOfRange&) {
        }
    }
    return entries;
}

// A scalar field of the wrong type throws out of here and drops the entry, while items of the
// wrong type in the ranges, presets, codes and pts lists are only skipped.
Entry ReadEntry(const json& d) {
    Entry e;
    e.device.id = d.value("id", "");
    e.device.name = d.value("name", e.device.id);
    e.device.front = d.value("front", false);
    for (const auto& f : d.value("formats", json::array())) {
        Format format{Value(f, "width", 0), Value(f, "height", 0), CodeOf(f.value("code", "")), {}};
        for (const auto& r : f.value("ranges", json::array())) {
            // [15, 30] gives a minDuration of 1/30 and a maxDuration of 1/15.
            if (!r.is_array() || r.size() != 2 || !r[0].is_number() || !r[1].is_number()) continue;
            // [slowest, fastest] frames per second: the fastest gives the shortest duration.
            format.ranges.push_back({PerSecond(NumberAs<int64_t>(r[1])), PerSecond(NumberAs<int64_t>(r[0]))});
        }
        e.device.formats.push_back(std::move(format));
    }
    for (const auto& p : d.value("presets", json::array()))
        if (p.is_string()) e.presets.push_back(p.get<std::string>());
    for (const auto& c : d.value("codes", json::array()))
        if (c.is_string()) e.codes.push_back(CodeOf(c.get<std::string>()));
    // Tests for the key, not for an empty list: an explicit empty "codes" offers none, while a
    // missing one offers the code of each format once.
    if (!d.contains("codes")) {
        for (const auto& f : e.device.formats)
            if (std::find(e.codes.begin(), e.codes.end(), f.pixelCode) == e.codes.end()) e.codes.push_back(f.pixelCode);
    }
    e.fail = d.value("fail", "");
    e.file = d.value("file", "");
    for (const auto& t : d.value("pts", json::array()))
        if (t.is_number_integer()) e.pts.push_back(t.get<int64_t>());
    // Kept at 1 or more, since a sample's time is its pts value divided by this.
    e.timescale = std::max(1, Value(d, "timescale", 90000));
    e.count = Value(d, "count", int64_t{-1});
    e.intervalMs = Value(d, "interval_ms", int64_t{-1});
    e.node = d.value("node", "");
    return e;
}

// Plane geometry of a code at a size: widths in samples, pitches in bytes.
int PlanesOf(uint32_t code, int w, int h, Sample::Plane (&planes)[3]) {
    switch (code) {
    case kPlanarFull:
    case kPlanarVideo:
        // 640x480 gives luma of 640 by 480 and two chroma planes of 320 by 240, 460800 bytes in
        // all. Odd sizes round the chroma down.
        planes[0] = {nullptr, w, h, w};
        planes[1] = {nullptr, w / 2, h / 2, w / 2};
        planes[2] = {nullptr, w / 2, h / 2, w / 2};
        return 3;
    case kBiPlanarFull:
    case kBiPlanarVideo:
        planes[0] = {nullptr, w, h, w};
        planes[1] = {nullptr, w / 2, h / 2, w}; // (Cb, Cr) pairs
        return 2;
    case kYuvs:
        planes[0] = {nullptr, w, h, 2 * w};
        return 1;
    case kBgra:
    case kRgba:
        planes[0] = {nullptr, w, h, 4 * w};
        return 1;
    default:
        return 0;
    }
}

// Frame n of a pattern that moves one pixel a frame: luma or grey (x + y + n), neutral chroma.
void Pattern(uint32_t code, int w, int h, int64_t n, std::vector<uint8_t>& out) {
    // 128 is neutral chroma, so the loops below write only luma or grey. The size is above zero,
    // as Start has refused codes without a layout.
    out.assign(SyntheticFrameBytes(code, w, h), 128);
    // The cast wraps at 256: pixel (255, 0) of frame 1 is 0 again.
    auto level = [&](int x, int y) { return static_cast<uint8_t>(x + y + n); };
    switch (code) {
    case kYuvs:
        // Luma is every even byte of a row; the odd bytes between keep their 128 as Cb and Cr.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[size_t(y) * 2 * w + 2 * x] = level(x, y);
        break;
    case kBgra:
    case kRgba:
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &out[(size_t(y) * w + x) * 4];
                p[0] = p[1] = p[2] = level(x, y);
                p[3] = 255;
            }
        }
        break;
    // Planar and bi-planar layouts both begin with a full luma plane at pitch w, so one loop
    // serves them.
    default:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = level(x, y);
        break;
    }
}

class SyntheticSession : public Session {
public:
    explicit SyntheticSession(Entry entry) : m_entry(std::move(entry)) {}
    // The thread uses the entry, mutex and condition variable through this, so it must be joined
    // before they are destroyed.
    ~SyntheticSession() override { Stop(); }

    bool CanSetPreset(const Preset& preset) const override {
        return m_entry.presets.empty() ||
               std::find(m_entry.presets.begin(), m_entry.presets.end(), preset.name) != m_entry.presets.end();
    }
    std::vector<uint32_t> PixelCodes() const override { return m_entry.codes; }

    bool Start(const Settings& settings, std::function<void(const Sample&)> onSample, std::string& error) override {
        // Ends an earlier run first: assigning to a std::thread that is still joinable terminates
        // the program.
        Stop();
        if (m_entry.fail == "start") {
            error = "the camera failed to start";
            return false;
        }
        const Format* format = settings.format;
        if (!format) {
            // There is no break, so the last of several formats at the preset's size wins. With no
            // match the first listed format is used, whatever its size.
            for (const auto& f : m_entry.device.formats) {
                if (f.width == settings.preset.width && f.height == settings.preset.height) format = &f;
            }
        }
        if (!format && !m_entry.device.formats.empty()) format = &m_entry.device.formats.front();
        if (!format) {
            error = "the camera has no format";
            return false;
        }
        const bool offered =
            std::find(m_entry.codes.begin(), m_entry.codes.end(), settings.pixelCode) != m_entry.codes.end();
        // A code that is zero or not offered gives way to the format's own without an error.
        const uint32_t code = settings.pixelCode && offered ? settings.pixelCode : format->pixelCode;
        const size_t frameBytes = SyntheticFrameBytes(code, format->width, format->height);
        if (frameBytes == 0) {
            error = "the camera cannot make " + CodeName(code);
            return false;
        }
        std::vector<uint8_t> file;
        if (!m_entry.file.empty()) {
            std::ifstream in(m_entry.file, std::ios::binary);
            // A file that cannot be opened reads as empty and is reported by the size test below.
            file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (file.size() < frameBytes) {
                error = "no whole frame in " + m_entry.file;
                return false;
            }
            // Cuts a partial last frame, so that Run can count whole ones: 1000000 bytes of
            // 460800-byte frames become 921600, two frames.
            file.resize(file.size() - file.size() % frameBytes);
        }
        Duration step = settings.frameDuration;
        if (step.value <= 0 || step.timescale <= 0) step = {1, 30};
        // An interval of 0 in the description is kept and means no pause; only a negative one is
        // derived. {1, 30} gives 1000 / 30, cut to 33 ms.
        int64_t intervalMs = m_entry.intervalMs >= 0 ? m_entry.intervalMs : step.value * 1000 / step.timescale;
        {
            // Set before the thread exists, or Run could read false after its first sample and
            // end.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = true;
        }
        // The callable owns the file bytes and the callback, so both last as long as Run. Width
        // and height are copied because format may point into the caller's settings.
        m_thread = std::thread(
            [this, code, w = format->width, h = format->height, frameBytes, file = std::move(file), step, intervalMs,
             onSample = std::move(onSample)] { Run(code, w, h, frameBytes, file, step, intervalMs, onSample); });
        return true;
    }

    void Stop() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
        }
        // Cuts a pause short. The join waits for a callback in progress, so no sample arrives
        // after Stop returns, and the callback itself must not call Stop.
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // Presentation time of frame n: from the list, then its last step (or the frame duration) on.
    int64_t PtsOf(int64_t n, const Duration& step, int32_t& timescale) const {
        const auto& pts = m_entry.pts;
        if (pts.empty()) {
            timescale = step.timescale;
            return n * step.value;
        }
        timescale = m_entry.timescale;
        if (n < static_cast<int64_t>(pts.size())) return pts[n];
        const int64_t last = pts.back();
        // A list of one time has no last step, so the frame duration is converted to the list's
        // timescale: {1, 30} at 90000 gives 3000.
        const int64_t gap =
            pts.size() > 1 ? last - pts[pts.size() - 2] : step.value * m_entry.timescale / std::max(1, step.timescale);
        // With pts [0, 3000], frame 3 gets 3000 + (3 - 2 + 1) * 3000 = 9000.
        return last + (n - static_cast<int64_t>(pts.size()) + 1) * gap;
    }

    void Run(uint32_t code, int w, int h, size_t frameBytes, const std::vector<uint8_t>& file, Duration step,
             int64_t intervalMs, const std::function<void(const Sample&)>& onSample) {
        std::vector<uint8_t> pattern;
        for (int64_t n = 0; m_entry.count < 0 || n < m_entry.count; ++n) {
            const uint8_t* frame;
            if (file.empty()) {
                Pattern(code, w, h, n, pattern);
                frame = pattern.data();
            } else {
                // Repeats the file from its start: with two frames in it, frame 5 shows the one at
                // index 1.
                frame = file.data() + (n % static_cast<int64_t>(file.size() / frameBytes)) * frameBytes;
            }
            Sample sample;
            sample.pixelCode = code;
            sample.width = w;
            sample.height = h;
            sample.planeCount = PlanesOf(code, w, h, sample.planes);
            const uint8_t* at = frame;
            for (int i = 0; i < sample.planeCount; ++i) {
                sample.planes[i].data = at;
                at += static_cast<size_t>(sample.planes[i].pitch) * sample.planes[i].height;
            }
            sample.ptsValue = PtsOf(n, step, sample.ptsTimescale);
            // Called without the mutex, so a slow callback does not block others from taking it.
            // The running flag is read only afterwards, so a run stopped at once still delivers
            // one sample unless count is 0.
            onSample(sample);
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_running) return;
            // The predicate ignores spurious wake-ups and notices a stop that came before the wait
            // began.
            if (intervalMs > 0)
                m_wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return !m_running; });
            if (!m_running) return;
        }
    }

    const Entry m_entry;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_running = false;
    std::thread m_thread;
};

} // namespace

size_t SyntheticFrameBytes(uint32_t code, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    Sample::Plane planes[3];
    const int count = PlanesOf(code, width, height, planes);
    size_t bytes = 0;
    // NV12 at 8x4 takes 8 * 4 + 8 * 2 = 48 bytes.
    for (int i = 0; i < count; ++i) bytes += static_cast<size_t>(planes[i].pitch) * planes[i].height;
    return bytes;
}

std::vector<Device> SyntheticProvider::Devices() {
    std::vector<Device> devices;
    for (auto& e : ReadEntries())
        if (Present(e)) devices.push_back(std::move(e.device));
    return devices;
}

std::string SyntheticNodeFolder() {
    for (const auto& e : ReadEntries()) {
        const size_t slash = e.node.rfind('/');
        // "/tmp/x/video0" gives "/tmp/x". Presence is not asked here, so a folder can be watched
        // before its node arrives.
        if (slash != std::string::npos && slash > 0) return e.node.substr(0, slash);
    }
    return "/dev";
}

std::unique_ptr<Session> SyntheticProvider::Open(const std::string& id, std::string& error) {
    for (auto& e : ReadEntries()) {
        // Presence is tested again, since the node may have gone after the camera was listed.
        if (e.device.id != id || !Present(e)) continue;
        if (e.fail == "open") {
            error = "the camera failed to open";
            return nullptr;
        }
        return std::make_unique<SyntheticSession>(std::move(e));
    }
    error = "no camera " + id;
    return nullptr;
}

} // namespace capture
