#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/appsharing/image_update.h"

class IIoMux;
class IInstanceLog;

namespace screen {
class X11Screen;
}

namespace appsharing {

// Receives one shared entry's coded rectangles for its viewers.
class IScreenBuffer {
public:
    virtual ~IScreenBuffer() = default;
    virtual void AddImageUpdate(std::unique_ptr<ImageUpdate> update) = 0;
    virtual void UpdateAppResolution(int width, int height) = 0;
};

// The device manager that owns an image buffer. Loop thread.
class UImageBuffer {
public:
    virtual ~UImageBuffer() = default;
    // A shareable entry appeared: a display (desktop) or an application's window.
    virtual void Add(uint32_t appId, const std::string& name, const std::string& description,
                     const std::string& iconBase64, bool desktop) = 0;
    virtual void Remove(uint32_t appId) = 0;
    // The image buffer has closed; the user may delete it now.
    virtual void CloseComplete() = 0;
    // Video use: a capture as I420, time stamp and duration in 90 kHz units.
    virtual void ImageBufferSample(uint32_t appId, const uint8_t* i420, size_t size, int width, int height,
                                   uint32_t timestamp, uint32_t duration) = 0;
};

struct ImageBufferOptions {
    int maxUpdates = 32;
    int jpegQuality = 65;
    uint32_t maxUpdateBytes = 5000;
    bool videoMode = false; // captures also as I420, for a video coder
    // Threads that code one picture's rectangles: a whole screen reaches its viewers that much sooner.
    unsigned coders = std::max(1u, std::thread::hardware_concurrency());
    // The user's row of the language table, read at each listing (the user may change it while the
    // buffer lives): screens are named in that language. English when empty.
    std::function<unsigned()> language;
    std::function<int64_t()> clock; // monotonic milliseconds; steady_clock when empty
};

// The source of every shared picture: lists displays and windows, captures an entry on request on
// a worker thread, compares it with the entry's previous picture and codes the changed tiles on
// another, and hands the results to the entry's screen buffer (or, without one, to the user as a
// video frame). Loop thread.
class IImageBuffer {
public:
    // Null without a usable X display.
    static std::unique_ptr<IImageBuffer> Create(IIoMux* iomux, UImageBuffer* user, const IInstanceLog* log,
                                                const ImageBufferOptions* options, const char* displayName = nullptr);
    virtual ~IImageBuffer() = default;

    virtual void Capture(uint32_t appId, IScreenBuffer* screenBuffer) = 0;
    virtual void Clean(uint32_t appId) = 0;
    virtual bool GetWindowPosition(uint32_t appId, int& x, int& y, int& scale) = 0;
    virtual void SubscribeApplications() = 0;
    virtual void UnsubscribeApplications() = 0;
    virtual void CloseImageBuffer() = 0;
};

} // namespace appsharing
