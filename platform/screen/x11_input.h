#pragma once

#include <memory>

#include "platform/screen/x_connection.h"

typedef struct _XDisplay Display;

namespace screen {

// Whether the display's server has XTest. Every thread's first XTest use on a display goes through
// this: libXext makes the extension's record on first use without a lock.
bool xtest_present(Display* display);

// Pointer input posted into the X server as if it came from the mouse (XTest), on a connection of
// its own. Root-window coordinates. One thread at a time.
class X11Input {
public:
    // Null when the display cannot be opened or has no XTest.
    static std::unique_ptr<X11Input> Open(const char* displayName = nullptr);
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    // A move; with a button held the server reports it as a drag of that button.
    void Move(int x, int y);
    // Button 1 (left) or 3 (right), pressed or released, after a move to the position.
    void Button(int button, bool down, int x, int y);
    // Lines > 0 scroll up (clicks of button 4), < 0 down (button 5): one click per line.
    void Wheel(int lines);
    // Hands what was posted to the server.
    void Flush();
    // The server went away: what is posted goes nowhere.
    bool Lost() const;

private:
    explicit X11Input(std::unique_ptr<XConnection> connection);
    std::unique_ptr<XConnection> connection;
    Display* display;
};

} // namespace screen
