#pragma once

// The desktop's services over D-Bus and the XDG folders: logind's sleep locks and idle hint, the
// session's screen saver, the launcher badge, the login item, external applications and the push
// password in the Secret Service.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

namespace desktop {

// Global shortcuts through the desktop's GlobalShortcuts portal (Wayland sessions): one session,
// the slots bound as "dial", "accept", "reject", "applink0".."applink2" with their combinations as
// preferred triggers (the user confirms or changes them in the desktop's dialog); Activated calls
// the pressed handler with the slot.
class PortalShortcuts : public HotkeyGrabber {
public:
    PortalShortcuts(GDBusConnection* session, Log log);
    ~PortalShortcuts() override;
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    // Whether the session bus has a portal with global shortcuts.
    static bool Available(GDBusConnection* session);
    bool Grab(int id, const HotkeyCombo& combo) override;
    void Release(int id) override;
    void SetPressed(std::function<void(int)> handler) { pressed = std::move(handler); }
    // The preferred trigger text of a combination ("LOGO+SHIFT+F5").
    static std::string Trigger(const HotkeyCombo& combo);

private:
    // Calls a portal method that answers through a Request object's Response signal.
    void Request(const char* method, GVariant* args, const std::string& token,
                 std::function<void(uint32_t, GVariant*)> done);
    void Bind();
    static void OnSignal(GDBusConnection*, const char*, const char* path, const char*, const char* name, GVariant* args,
                         gpointer self);

    GDBusConnection* bus = nullptr;
    Log log;
    std::function<void(int)> pressed;
    guint subscription = 0;
    std::string sessionHandle;
    bool sessionPending = false, bindWanted = false;
    unsigned tokens = 0;
    std::map<int, HotkeyCombo> bound;
    std::map<std::string, std::function<void(uint32_t, GVariant*)>> requests; // by request path
    std::map<std::string, GVariant*> early; // responses that came before their call's reply
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace desktop
