#pragma once

// The desktop's services over D-Bus and the XDG folders: logind's sleep locks and idle hint, the
// session's screen saver, the launcher badge, the login item, external applications and the push
// password in the Secret Service.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "client/shell/desktop/desktop_commands.h"

namespace desktop {

// logind on the system bus: a "sleep" delay lock that lets the shell hear of suspend and resume
// (PrepareForSleep), a "sleep:idle" block lock while the display must stay awake, and the session's
// idle hint.
class Logind {
public:
    // system: the system bus (none: everything here is off).
    Logind(GDBusConnection* system, Log log);
    ~Logind();
    Logind(const Logind&) = delete;
    Logind& operator=(const Logind&) = delete;

    // Takes the delay lock and listens to PrepareForSleep.
    void WatchSleep();
    bool TakeIdleBlock();
    void DropIdleBlock();
    bool IdleBlockHeld() const { return blockFd >= 0; }
    // Seconds since this session went idle (0 while it is not); -1 when logind cannot tell.
    int64_t IdleSeconds();

private:
    int Inhibit(const char* what, const char* why, const char* mode);
    static void OnPrepareForSleep(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
                                  gpointer self);

    GDBusConnection* bus = nullptr;
    Log log;
    guint subscription = 0;
    int delayFd = -1, blockFd = -1;
};

// org.freedesktop.ScreenSaver on the session bus.
class ScreenSaver {
public:
    ScreenSaver(GDBusConnection* session, Log log);
    ~ScreenSaver();
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;
    // The inhibition's cookie; 0 when the session has no screen saver to ask.
    uint32_t Inhibit(const char* reason);
    void UnInhibit(uint32_t cookie);

private:
    GDBusConnection* bus = nullptr;
    Log log;
};

// The display stays awake and the machine out of idle sleep: the screen saver's inhibition and
// logind's block lock together.
class DesktopSleepBlock : public DisplaySleepBlock {
public:
    DesktopSleepBlock(ScreenSaver& saver, Logind& logind) : saver(saver), logind(logind) {}
    uint32_t Take() override;
    void Drop(uint32_t id) override;

private:
    ScreenSaver& saver;
    Logind& logind;
    uint32_t cookie = 0;
};

// The count on the program's launcher icon (docks that follow com.canonical.Unity.LauncherEntry).
class LauncherBadge {
public:
    static constexpr const char* APP_URI = "application://com.quorvalinde.tabulo.desktop";
    LauncherBadge(GDBusConnection* session) : bus(session ? G_DBUS_CONNECTION(g_object_ref(session)) : nullptr) {}
    ~LauncherBadge();
    LauncherBadge(const LauncherBadge&) = delete;
    LauncherBadge& operator=(const LauncherBadge&) = delete;
    // Shows the sum; 0 hides the count.
    void Show(uint32_t sum);

private:
    GDBusConnection* bus;
};

// The login item: $XDG_CONFIG_HOME/autostart/com.quorvalinde.tabulo.desktop.
std::string autostart_path();
// Writes the entry (starting program) or removes it; false with a log line when that fails.
bool set_autostart(bool on, const std::string& program, const Log& log);

// An address with a scheme and a host goes to the desktop's handler of its scheme; anything else
// names an application: a desktop entry id, else a program on PATH, started with param as its one
// argument (none when param is empty). started(pid) for a program this process must reap.
void start_external_app(const std::string& app, const std::string& param, const Log& log,
                        const std::function<void(pid_t)>& started);

// Stores the push password in the Secret Service under the account "pushPassword".
bool store_push_password(const std::string& password, const Log& log);

} // namespace desktop
