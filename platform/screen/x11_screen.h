#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace screen {

struct Monitor {
    std::string name;                        // the output's name
    int x = 0, y = 0, width = 0, height = 0; // pixels of the root window (points are pixels here)
    bool primary = false;
};

// 32-bit pixels, blue in the low byte, alpha (255) in the high one.
struct Picture {
    int width = 0, height = 0, pixelsPerRow = 0;
    std::vector<uint32_t> pixels;
};

struct WindowInfo {
    uint64_t window = 0;
    pid_t pid = 0;          // 0: the window names none
    std::string executable; // of the process, empty when unknown
    std::string owner;      // the class of WM_CLASS
    std::string title;
    double alpha = 1.0;                      // from the window's opacity; opaque without one
    bool onScreen = false;                   // mapped
    int x = 0, y = 0, width = 0, height = 0; // in the root window
};

struct CursorPicture {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<uint32_t> pixels; // premultiplied alpha
};

// One connection to the X server for listing and capture; every call may come from any thread.
// A broken connection leaves the program running (XConnection).
class X11Screen {
public:
    // Null when the display cannot be opened or lacks the shared-memory, composite, fixes or RandR
    // extension.
    static std::unique_ptr<X11Screen> Open(const char* displayName = nullptr);
    ~X11Screen();
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    // The connection broke (the server went away): every call fails from then on.
    bool Lost() const;

    // The monitors, the primary one first.
    std::vector<Monitor> Monitors();
    // The rectangle of the root window through shared memory.
    bool CaptureRoot(int x, int y, int width, int height, Picture& out);
    // The top-level application windows, bottom to top: the window manager's stacking list when
    // it keeps one, else the viewable top-levels that are not override-redirect. Desktop, dock,
    // toolbar, menu, splash and notification windows are left out.
    std::vector<WindowInfo> Windows();
    bool Describe(uint64_t window, WindowInfo& out);
    // The window's own pixels, also where others cover it; false when it is unmapped or gone.
    bool CaptureWindow(uint64_t window, Picture& out);
    // Whether a window above it in the stacking order intersects it.
    bool Overlapped(uint64_t window);
    bool Cursor(CursorPicture& out);
    bool Pointer(int& x, int& y);
    // A size x size PNG of the window's icon; empty when it has none.
    std::vector<uint8_t> IconPng(uint64_t window, int size = 32);

private:
    struct State;
    explicit X11Screen(std::unique_ptr<State> state);
    std::vector<uint64_t> Stacking();
    bool Skipped(uint64_t window);

    std::mutex mutex;
    std::unique_ptr<State> state;
};

} // namespace screen
