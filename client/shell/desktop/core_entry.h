#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

// Entry points of the core into the desktop program; any thread, none waits for the main thread.

// The PNG of the application icon of process pid at width x height (0 x 0: the icon's own size):
// the icon of the desktop entry whose program is the process's executable, else the theme's
// "application-x-executable". Copied into out when capacity allows; the PNG's length either way
// (a length above capacity tells the caller its buffer is too small), 0 on failure. gdk-pixbuf and
// GLib only (no GTK): safe from a worker thread.
size_t ios_app_icon_png(pid_t pid, uint8_t* out, size_t capacity, int width, int height);

// The mouse position on the screen, y counted from the bottom; idleMs (optional): the time since
// the pointer last moved by more than one point. Its own connection to the X server.
struct MouseLocation {
    double x = 0, y = 0;
};
MouseLocation ios_mouse_location(double* idleMs);

// The administrator's settings of a child of the program's GSettings schema ("managed": "server"),
// the texts that are set; none when the schema is not installed or nothing is set.
std::optional<std::map<std::string, std::string>> ios_user_defaults_dictionary(const char* key);

// The headset integration asks for the headset service once: the launcher starts on the main thread.
void ios_launch_headset_sdk();

namespace core_entry {

// The idle-time rule of ios_mouse_location on a given clock.
class MouseIdle {
public:
    // The time since the last counted move at nowMs, counting this sample.
    double Sample(double x, double y, uint64_t nowMs);

private:
    double lastX = -1.0, lastY = -1.0;
    uint64_t lastMove = 0;
};

// The icon file for an executable: the desktop entry's Icon (a path, or a name in the icon themes
// of the XDG data folders), else the generic one; empty when none is found.
std::string IconFileFor(const std::string& executable, int size);

// The headset service's launcher under root (the service's root folder): the first of the three
// installed paths that exists, started without a shell; the path started, empty when none.
std::string LaunchVarnickSDK(const std::string& root, const std::function<void(const std::string&)>& log,
                             pid_t* started);
// The service's root folder: $KOLTSDK_ROOT, else $XDG_DATA_HOME/koltsdk, else ~/.local/share/koltsdk.
std::string ServiceRoot();

// Where dispatchers post: the main loop's post function while it runs (set and cleared on the main
// thread); posts made while none is set are dropped.
void SetMainPoster(std::function<void(std::function<void()>)> post);
// Runs fn on the main thread through the poster.
void PostToMain(std::function<void()> fn);
// The delegate's launcher operation, run on the main thread.
void SetHeadsetLauncher(std::function<void()> launch);

} // namespace core_entry
