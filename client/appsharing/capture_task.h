#pragma once

#include <cstdint>
#include <memory>

#include "client/appsharing/application_bitmap.h"
#include "client/appsharing/share_application.h"
#include "client/core/stask.h"

class IInstanceLog;

namespace screen {
class MouseWatch;
class X11Screen;
} // namespace screen

namespace appsharing {

// The size a capture is coded at: pictures beyond 1920 x 1080 shrink to fit, keeping their aspect;
// scale is the percent of picture pixels per screen pixel. False when the size stays.
bool FitToHd(int width, int height, int& fitWidth, int& fitHeight, int& scale);

// Captures one entry on a worker thread: a display's area of the root or a window's own pixels,
// with the pointer drawn in while it moved within the last 5 seconds, shrunk to fit 1920 x 1080,
// and in video mode also as I420 of even sides. No picture when the window is unmapped or gone, or
// the picture is smaller than 128 pixels a side.
class CaptureApplicationTask : public STask, public istd::listElement<CaptureApplicationTask> {
public:
    CaptureApplicationTask(STaskContext* context, screen::X11Screen* screen, screen::MouseWatch* mouse,
                           const IInstanceLog* log, ShareApplication* entry);

    void SStart() override;

    ShareApplication* Entry() const { return entry; }
    // The capture; null when there was none.
    std::unique_ptr<ApplicationBitmap> TakeBitmap() { return std::move(bitmap); }
    // What the capture learnt of the entry, for the loop to store once the task is done (the loop
    // reads these flags of the entry at any time).
    struct Findings {
        bool windowSeen = false; // a window entry was captured or found gone
        bool minimized = false;
        bool overlapped = false;
        bool scaled = false;
        int scale = 100;
    };
    const Findings& Found() const { return found; }

private:
    void CaptureApplicationBitmap();
    void DrawPointer(ApplicationBitmap& picture, int originX, int originY);

    screen::X11Screen* screen;
    screen::MouseWatch* mouse;
    const IInstanceLog* log;
    ShareApplication* entry;
    std::unique_ptr<ApplicationBitmap> bitmap;
    Findings found;
};

} // namespace appsharing
