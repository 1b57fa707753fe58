#include "client/shell/desktop/desktop_services.h"

#include <cstdio>
#include <cstdlib>

namespace desktop {

namespace {

constexpr uint32_t EVENT_WAKE_PHONE = 27, EVENT_NOTIFY_SESSIONS = 33, EVENT_HOTKEY_PRESSED = 34,
                   EVENT_CHECK_INCOMING_CALL = 37;

std::string format(const char* pattern, auto... args) {
    char line[512];
    std::snprintf(line, sizeof(line), pattern, args...);
    return line;
}

bool unclaimed_call(const std::vector<CxCall>& calls) {
    for (const CxCall& c : calls)
        if (!c.claimed && !c.released) return true;
    return false;
}

} // namespace

DesktopServices::DesktopServices(IOSIosEvent& ev, MainQueue& mainQueue, ShellTimers& timers, const Parts& parts,
                                 Log logger)
    : events(ev), queue(mainQueue), log(std::move(logger)), program(parts.program),
      x(parts.display, mainQueue.Context(), log), logind(parts.system, log), saver(parts.session, log),
      launcher(parts.session), away(
                                   timers, [this] { return SystemIdleTime(); },
                                   [this](bool isAway) { events.Enqueue(EVENT_NOTIFY_SESSIONS, isAway); }, log),
      cxCalls(parts.delegate ? parts.delegate->cxCalls : ownCalls),
      unclaimed(
          timers, cxCalls,
          [this, ended = parts.unclaimedEnded](const CxCall& call, int32_t reason) {
              log(format("clear_unclaimed_calls_runnable: %s ended (%d)", string_with_uuid(call.uuid).c_str(), reason));
              if (ended) ended(call, reason);
          }),
      activeAfterClose(parts.delegate ? parts.delegate->activeAfterClose : ownActiveAfterClose),
      activeAfterCloseAsked(parts.delegate ? parts.delegate->activeAfterCloseAsked : ownActiveAfterCloseAsked) {
    x.SetPressed([this](int id) { HotkeyPressed(id); });
    // Without an X server (a Wayland session) injected input would need the RemoteDesktop portal.
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    wayland = !x.Connected() && waylandDisplay && *waylandDisplay;
    if (!x.Connected() && PortalShortcuts::Available(parts.session)) {
        portal = std::make_unique<PortalShortcuts>(parts.session, log);
        portal->SetPressed([this](int id) { HotkeyPressed(id); });
        hotkeys = std::make_unique<HotkeyController>(*portal, log);
    } else {
        hotkeys = std::make_unique<HotkeyController>(x, log);
    }
}

DesktopServices::~DesktopServices() {
    *alive = false;
    // the grabs go before the grabber
    hotkeys.reset();
}

bool DesktopServices::SetFormsProperty(const std::string& key, const std::string& value) {
    static const char* const ignored[] = {"FORMS/ORIENTATION-ADAPTATION-OFF",
                                          "FORMS/DISPLAY-ON-IF-CHARGING",
                                          "FORMS/RING-IN-HEADSET",
                                          "FORMS/SHOW-IF-LOCKED",
                                          "FORMS/HIDE-IF-LOCKED",
                                          "FORMS/SHOW-UNLOCK",
                                          "FORMS/STATUS-BAR-APPEARANCE"};
    for (const char* k : ignored)
        if (key == k) return true;
    if (key == "FORMS/ACTIVE-AFTER-CLOSE") {
        activeAfterClose = forms_flag(value);
    } else if (key == "FORMS/ACTIVE-AFTER-CLOSE-ASKED") {
        activeAfterCloseAsked = forms_flag(value);
    } else if (key == "PHONE/ACTIVE-USER-REGSTATE") {
        RegistrationStateChanged(value);
    } else if (key == "FORMS/PUSH-PASSWORD") {
        store_push_password(value, log);
    } else if (key == "FORMS/DISABLE-POWER-SAVING") {
        power.Set(value);
    } else {
        return false;
    }
    return true;
}

void DesktopServices::RegistrationStateChanged(const std::string& value) {
    // whatever the value: the registration the shell shows is up
    registrationState = 1;
    log("registrationState 1");
    if (forms_number(value) != 1) return;
    if (unclaimed_call(cxCalls)) unclaimed.Schedule(true);
    for (CxCall& c : cxCalls) {
        if (c.claimed || c.checkIncomingCall || c.released || !c.confId) continue;
        c.checkIncomingCall = true;
        events.Enqueue(EVENT_CHECK_INCOMING_CALL, string_with_uuid(c.confId));
    }
}

void DesktopServices::WebserverStarted() {
    registrationState = 1;
    log("registrationState 1");
    if (unclaimed_call(cxCalls)) events.Enqueue(EVENT_WAKE_PHONE);
}

void DesktopServices::SetBadgeCount(const std::string& ref, int count, const std::string& text) {
    launcher.Show(badge.Set(ref, count, text));
}

void DesktopServices::BadgeUpdate() {
    launcher.Show(badge.Sum());
}

void DesktopServices::ShowBadge(int64_t count) {
    launcher.Show(uint32_t(count));
}

void DesktopServices::SetAutostart(bool on) {
    set_autostart(on, program, log);
}

void DesktopServices::SetOffline(int ms) {
    away.SetOffline(ms);
}

int64_t DesktopServices::SystemIdleTime() {
    const int64_t x11 = x.IdleSeconds();
    return x11 >= 0 ? x11 : logind.IdleSeconds();
}

void DesktopServices::SetHotkey(int type, const std::string& text) {
    log(format("formsSetHotkey type=%i hk=%s", type, text.c_str()));
    if (!x.Connected() && !portal) log("global hotkeys: neither an X server nor the GlobalShortcuts portal");
    hotkeys->Register(type, text);
}

void DesktopServices::HotkeyPressed(int id) {
    static const char* const names[] = {"hotkeyDialPressed",     "hotkeyAcceptPressed",   "hotkeyRejectPressed",
                                        "hotkeyAppLink0Pressed", "hotkeyAppLink1Pressed", "hotkeyAppLink2Pressed"};
    if (id < 0 || id >= HotkeyController::SLOTS) return;
    log(names[id]);
    if (id == 0) {
        // the selection itself: no synthetic copy keys into another program
        x.ReadPrimary([this, alive = alive](std::optional<std::string> text) {
            if (!*alive) return;
            log("hotkeyDialPressedHelper dial number=" + text.value_or("(null)"));
            events.Enqueue(EVENT_HOTKEY_PRESSED, 0, text);
        });
        return;
    }
    queue.Post([this, id, alive = alive] {
        if (*alive) events.Enqueue(EVENT_HOTKEY_PRESSED, id, std::nullopt);
    });
}

void DesktopServices::StartExternalApp(const std::string& app, const std::string& param,
                                       const std::function<void(pid_t)>& started) {
    start_external_app(app, param, log, started);
}

void DesktopServices::Inject(const InjectedInput& input) {
    if (wayland) {
        log("input injection needs the RemoteDesktop portal's consent on Wayland: not built");
        return;
    }
    if (!x.Inject(input)) log("input injection: no key or no X server for it");
}

void DesktopServices::KeyboardEvent(int code, bool down) {
    // the state is only told: the server adds the held modifiers to the key itself
    log(format("formsKeyboardEvent code=%d down=%d modifiers=%#x", code, int(down), x.Modifiers()));
    Inject(key_input(code, down));
}

void DesktopServices::MouseEvent(int px, int py, bool right, bool down) {
    log(format("formsMouseEvent %d,%d right=%d down=%d", px, py, int(right), int(down)));
    Inject(mouse_input(px, py, right, down));
}

void DesktopServices::MouseWheelEvent(bool direction) {
    log(format("formsMouseWheelEvent direction=%d", int(direction)));
    Inject(wheel_input(direction));
}

void DesktopServices::WatchPower() {
    logind.WatchSleep();
}

} // namespace desktop
