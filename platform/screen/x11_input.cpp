#include "platform/screen/x11_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <mutex>

namespace screen {

bool xtest_present(Display* display) {
    // two threads asking at once could each make the record and lose the other
    static std::mutex first;
    const std::lock_guard<std::mutex> lock(first);
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

std::unique_ptr<X11Input> X11Input::Open(const char* displayName) {
    std::unique_ptr<XConnection> connection = XConnection::Open(displayName);
    if (!connection || !xtest_present(connection->Get())) return nullptr;
    return std::unique_ptr<X11Input>(new X11Input(std::move(connection)));
}

X11Input::X11Input(std::unique_ptr<XConnection> connection)
    : connection(std::move(connection)), display(this->connection->Get()) {}

X11Input::~X11Input() = default;

bool X11Input::Lost() const {
    return connection->Lost();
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
