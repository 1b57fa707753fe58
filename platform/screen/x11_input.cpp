#include "platform/screen/x11_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <mutex>

namespace screen {

std::unique_ptr<X11Input> X11Input::Open(const char* displayName) {
    // libXext makes the extension's record on its first use without a lock: two workers opening at
    // once could each make one and lose the other. Opening one at a time makes it once.
    static std::mutex opening;
    const std::lock_guard<std::mutex> lock(opening);
    Display* display = XOpenDisplay(displayName);
    if (!display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<X11Input>(new X11Input(display));
}

X11Input::~X11Input() {
    XCloseDisplay(display);
}

void X11Input::Move(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
}

void X11Input::Button(int button, bool down, int x, int y) {
    Move(x, y);
    XTestFakeButtonEvent(display, unsigned(button), down ? True : False, CurrentTime);
}

void X11Input::Wheel(int lines) {
    const unsigned button = lines > 0 ? 4 : 5;
    for (int i = std::abs(lines); i > 0; i--) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
}

void X11Input::Flush() {
    XFlush(display);
}

} // namespace screen
