#pragma once

// Test helper: a window on a connection of the test's own that writes down the input it receives,
// one line each: "key <keysym name> down|up <state>", "button <n> <root x> <root y> down|up <state>",
// "motion <root x> <root y> <state>" (state: the X modifier and button mask in hex). It is
// override-redirect at a known place and holds the keyboard focus.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/wait_limit.h"

namespace kolt_test {

// The line of an input event (the format above); empty for other events.
inline std::string DescribeInput(XEvent& e) {
    char text[160];
    switch (e.type) {
    case KeyPress:
    case KeyRelease: {
        const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
        snprintf(text, sizeof text, "key %s %s 0x%x", name ? name : "?", e.type == KeyPress ? "down" : "up",
                 e.xkey.state);
        return text;
    }
    case ButtonPress:
    case ButtonRelease:
        snprintf(text, sizeof text, "button %u %d %d %s 0x%x", e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root,
                 e.type == ButtonPress ? "down" : "up", e.xbutton.state);
        return text;
    case MotionNotify:
        snprintf(text, sizeof text, "motion %d %d 0x%x", e.xmotion.x_root, e.xmotion.y_root, e.xmotion.state);
        return text;
    default:
        return {};
    }
}

class XInputWindow {
public:
    XInputWindow(const std::string& display, int x, int y, int width, int height) : d(XOpenDisplay(display.c_str())) {
        if (!d) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x304050;
        a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       StructureNotifyMask;
        window = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(d, window);
        XEvent e;
        do XWindowEvent(d, window, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ~XInputWindow() {
        if (d) XCloseDisplay(d);
    }
    XInputWindow(const XInputWindow&) = delete;
    XInputWindow& operator=(const XInputWindow&) = delete;

    bool Ok() const { return d != nullptr; }

    // The next line; empty when none came within the limit.
    std::string Next(int limitMs = kWaitLimitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                std::string line = DescribeInput(e);
                if (!line.empty()) return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, int(left.count()));
        }
    }
    // The next line that starts with the prefix ("key", "button", "motion"); others are skipped.
    std::string Next(const std::string& prefix, int limitMs = kWaitLimitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const std::string line = Next(int(left.count() > 0 ? left.count() : 0));
            if (line.empty() || line.compare(0, prefix.size(), prefix) == 0) return line;
        }
    }

    Display* d;
    Window window = 0;
};

} // namespace kolt_test
