#pragma once

// What the desktop program does for the core's settings and commands that reach the desktop (main
// thread): the settings table, the start of the web UI's calls, the launcher badge, the login item,
// the away state, global hotkeys (event 34), external applications, injected input, power and sleep.
// The X server, logind, the session bus and the Secret Service each work when present; without one,
// its part is off with a log line.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "client/shell/bridge/delegate_records.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/bridge/main_queue.h"
#include "client/shell/bridge/phone_ios_delegate.h"
#include "client/shell/desktop/desktop_bus.h"
#include "client/shell/desktop/desktop_commands.h"
#include "client/shell/desktop/push_handler.h"
#include "client/shell/desktop/x_desktop.h"

namespace desktop {

class DesktopServices {
public:
    struct Parts {
        GDBusConnection* system = nullptr;    // logind; none: off
        GDBusConnection* session = nullptr;   // screen saver, launcher badge; none: off
        const char* display = nullptr;        // X server (none: $DISPLAY)
        std::string program;                  // the login item's program
        PhoneIosDelegate* delegate = nullptr; // holds the call records and stay-active answers; none: own ones
        UnclaimedCalls::Ended unclaimedEnded; // a call pushes announced that the core never claimed ended
    };
    DesktopServices(IOSIosEvent& events, MainQueue& queue, ShellTimers& timers, const Parts& parts, Log log);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // A settings key of the desktop's: true when it was this class's to handle.
    bool SetFormsProperty(const std::string& key, const std::string& value);
    // The web UI's start: registration 1, event 27 while a call of the call interface waits.
    void WebserverStarted();
    void SetBadgeCount(const std::string& ref, int count, const std::string& text);
    // The launcher badge shows the sum of the counts again.
    void BadgeUpdate();
    // A push's count on the launcher badge (0 hides it) until the counts change.
    void ShowBadge(int64_t count);
    void SetAutostart(bool on);
    void SetOffline(int ms);
    void SetHotkey(int type, const std::string& text);
    void StartExternalApp(const std::string& app, const std::string& param, const std::function<void(pid_t)>& started);
    void KeyboardEvent(int code, bool down);
    void MouseEvent(int x, int y, bool right, bool down);
    void MouseWheelEvent(bool direction);
    // Sleep and wake-up from logind (once the UI has started).
    void WatchPower();

    // The user's idle time: the X server's, else logind's, else -1.
    int64_t SystemIdleTime();
    std::vector<CxCall>& CxCalls() { return cxCalls; }
    UnclaimedCalls& Unclaimed() { return unclaimed; }
    bool ActiveAfterClose() const { return activeAfterClose; }
    bool ActiveAfterCloseAsked() const { return activeAfterCloseAsked; }
    int32_t RegistrationState() const { return registrationState; }
    const PowerSaving& Power() const { return power; }
    XDesktop& X() { return x; }

private:
    void HotkeyPressed(int id);
    void RegistrationStateChanged(const std::string& value);
    void Inject(const InjectedInput& input);

    IOSIosEvent& events;
    MainQueue& queue;
    Log log;
    std::string program;
    XDesktop x;
    // Without an X server, the portal's shortcuts where the desktop offers them.
    std::unique_ptr<PortalShortcuts> portal;
    std::unique_ptr<HotkeyController> hotkeys;
    Logind logind;
    ScreenSaver saver;
    DesktopSleepBlock block{saver, logind};
    PowerSaving power{block, log};
    LauncherBadge launcher;
    BadgeCounts badge;
    AwayWatch away;
    // Records and answers of its own when no delegate holds them (before the references to them).
    std::vector<CxCall> ownCalls;
    bool ownActiveAfterClose = false, ownActiveAfterCloseAsked = false;
    std::vector<CxCall>& cxCalls;
    UnclaimedCalls unclaimed;
    bool &activeAfterClose, &activeAfterCloseAsked;
    bool wayland = false;
    int32_t registrationState = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace desktop
