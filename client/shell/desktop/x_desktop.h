#pragma once

// The desktop's X server, on a connection of its own served on the main context: global hotkeys
// (key grabs on the root window, also with Caps Lock and Num Lock), the PRIMARY selection, the
// user's idle time (screen-saver extension) and injected input (XTEST).

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/shell/desktop/desktop_commands.h"
#include "platform/screen/x_connection.h"

typedef struct _XDisplay Display;
union _XEvent;

namespace desktop {

class XDesktop : public HotkeyGrabber {
public:
    // display: its name (none: $DISPLAY); context: the loop the connection is served on.
    XDesktop(const char* display, GMainContext* context, Log log);
    ~XDesktop() override;
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool Connected() const { return display != nullptr; }

    // HotkeyGrabber: presses of a grabbed combination call the pressed handler with its slot.
    bool Grab(int id, const HotkeyCombo& combo) override;
    void Release(int id) override;
    void SetPressed(std::function<void(int)> handler) { pressed = std::move(handler); }

    // The text of the PRIMARY selection, to done on the main context (none: no owner, or not text).
    void ReadPrimary(std::function<void(std::optional<std::string>)> done);

    // Seconds since the user's last input; -1 when the server cannot tell.
    int64_t IdleSeconds();

    // Posts the event as if from the keyboard or mouse; false when it cannot.
    bool Inject(const InjectedInput& input);
    // The keyboard's modifier state as the server has it; -1 without a server.
    int Modifiers();

private:
    struct Source;
    struct Grabbed {
        int id;
        unsigned keycode, modifiers;
    };
    void Dispatch();
    void Lose(); // the server went away: as without one from then on
    void Handle(_XEvent& event);
    void Ungrab(const Grabbed& g);
    unsigned NumLockMask();

    std::unique_ptr<screen::XConnection> connection;
    Display* display = nullptr; // connection's, null once it is gone
    GSource* source = nullptr;
    Log log;
    unsigned long window = 0; // receives the selection
    unsigned long selectionProperty = 0, utf8 = 0;
    std::function<void(int)> pressed;
    std::deque<Grabbed> grabs;
    std::deque<std::function<void(std::optional<std::string>)>> selectionReaders;
};

} // namespace desktop
