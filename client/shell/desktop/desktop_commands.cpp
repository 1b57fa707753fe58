#include "client/shell/desktop/desktop_commands.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace desktop {

namespace {

std::string format(const char* pattern, auto... args) {
    char line[256];
    std::snprintf(line, sizeof(line), pattern, args...);
    return line;
}

} // namespace

bool forms_flag(const std::string& value) {
    return !value.empty() && value != "0";
}

long forms_number(const std::string& value) {
    return value.empty() ? 0 : std::strtol(value.c_str(), nullptr, 10);
}

std::optional<HotkeyCombo> parse_hotkey(const std::string& text) {
    static const std::pair<const char*, unsigned> modifierNames[] = {
        {"cmd", MOD_SUPER}, {"ctrl", MOD_CONTROL}, {"opt", MOD_ALT}, {"shift", MOD_SHIFT}};
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += char(std::tolower(static_cast<unsigned char>(c)));
    HotkeyCombo combo;
    bool key = false;
    size_t start = 0;
    while (start <= compact.size()) {
        size_t plus = compact.find('+', start);
        if (plus == std::string::npos) plus = compact.size();
        const std::string part = compact.substr(start, plus - start);
        start = plus + 1;
        bool modifier = false;
        for (const auto& [name, mask] : modifierNames) {
            if (part == name) {
                // a name given twice is still one modifier
                combo.modifiers |= mask;
                modifier = true;
            }
        }
        if (modifier || part.size() < 2 || part[0] != 'f') continue;
        char* end = nullptr;
        const long n = std::strtol(part.c_str() + 1, &end, 10);
        if (*end || n < 1 || n > 12 || part[1] == '0') continue;
        combo.keysym = keysym_f(int(n));
        key = true;
    }
    if (!key) return std::nullopt;
    return combo;
}

HotkeyController::~HotkeyController() {
    for (int slot = 0; slot < SLOTS; slot++) Clear(slot);
}

void HotkeyController::Clear(int slot) {
    if (!slots[slot]) return;
    log("Unregister hotkey");
    grabber.Release(slot);
    slots[slot].reset();
}

void HotkeyController::Register(int slot, const std::string& text) {
    if (slot < 0 || slot >= SLOTS) return;
    if (text == "--none--") {
        Clear(slot);
        return;
    }
    const std::optional<HotkeyCombo> combo = parse_hotkey(text);
    Clear(slot);
    if (!combo) {
        // A text without a key would grab a bare letter with its modifiers desktop-wide.
        log("hotkey " + std::to_string(slot) + ": \"" + text + "\" names no key; nothing registered");
        return;
    }
    // A refused grab keeps the slot, as a registration the system refused does.
    grabber.Grab(slot, *combo);
    slots[slot] = combo;
}

std::optional<HotkeyCombo> HotkeyController::Slot(int slot) const {
    if (slot < 0 || slot >= SLOTS) return std::nullopt;
    return slots[slot];
}

uint32_t BadgeCounts::Set(const std::string& ref, int count, const std::string& text) {
    auto matches = [&ref](const Entry& e) { return e.ref.compare(0, ref.size(), ref) == 0; };
    size_t scan = 0;
    if (count != 0 || !text.empty()) {
        auto it = std::find_if(entries.begin(), entries.end(), matches);
        if (it != entries.end()) {
            *it = {ref, count, text};
            scan = size_t(it - entries.begin()) + 1;
        } else {
            entries.push_back({ref, count, text});
            scan = entries.size();
        }
    }
    entries.erase(std::remove_if(entries.begin() + std::ptrdiff_t(scan), entries.end(), matches), entries.end());
    return Sum();
}

uint32_t BadgeCounts::Sum() const {
    uint32_t sum = 0;
    for (const Entry& e : entries) sum += e.count > 0 ? uint32_t(e.count) : 0;
    return sum;
}

PowerSaving::~PowerSaving() {
    if (held) block.Drop(id);
}

void PowerSaving::Set(const std::string& value) {
    const bool on = forms_flag(value);
    log(format("DisablePowerSaving active=%s disable_power_saving=%i AssertionID=%x", value.c_str(), count,
               unsigned(id)));
    if (on) {
        if (count == 0) {
            id = block.Take();
            held = id != 0;
        }
        count++;
        return;
    }
    if (count == 0) return;
    if (--count == 0 && id != 0) {
        block.Drop(id);
        id = 0;
        held = false;
    }
}

AwayWatch::~AwayWatch() {
    if (timer) timers.Cancel(timer);
}

unsigned AwayWatch::Interval() const {
    // whole seconds, at least one: below a second the checks would run back to back
    const unsigned seconds = unsigned(offlineAfter) / 1000;
    return std::max(seconds * 1000, MIN_CHECK_MS);
}

void AwayWatch::Schedule(unsigned ms) {
    if (timer) timers.Cancel(timer);
    timer = timers.Start(ms, [this] {
        timer = 0;
        Timeout();
    });
}

void AwayWatch::SetOffline(int ms) {
    log(format("formsSetOffline %i", ms));
    if (ms <= 0) {
        if (timer) timers.Cancel(timer);
        timer = 0;
        offlineAfter = ms;
        // switched off while away: the core hears the user is back
        if (away) {
            away = false;
            report(false);
        }
        return;
    }
    const bool restart = !timer || ms != offlineAfter;
    offlineAfter = ms;
    if (restart) Schedule(Interval());
}

void AwayWatch::Timeout() {
    const int64_t idle = idleSeconds() * 1000;
    log(format("offlineTimerTimeout idle msec %" PRId64, idle));
    if (idle > offlineAfter) {
        if (!away) {
            log(format("offlineTimerTimeout offline %" PRId64 " > %i", idle, offlineAfter));
            report(true);
        }
        away = true;
        Schedule(AWAY_CHECK_MS);
        return;
    }
    if (away) {
        log(format("offlineTimerTimeout back online offlineAfter=%i", offlineAfter));
        report(false);
    }
    away = false;
    Schedule(Interval());
}

unsigned keysym_of_key_code(int code) {
    static const unsigned table[127] = {
        XK_a,
        XK_s,
        XK_d,
        XK_f,
        XK_h,
        XK_g,
        XK_z,
        XK_x,
        XK_c,
        XK_v, // 0-9
        0,
        XK_b,
        XK_q,
        XK_w,
        XK_e,
        XK_r,
        XK_y,
        XK_t,
        XK_1,
        XK_2, // 10-19
        XK_3,
        XK_4,
        XK_6,
        XK_5,
        XK_equal,
        XK_9,
        XK_7,
        XK_minus,
        XK_8,
        XK_0, // 20-29
        XK_bracketright,
        XK_o,
        XK_u,
        XK_bracketleft,
        XK_i,
        XK_p,
        XK_Return,
        XK_l,
        XK_j,
        XK_apostrophe, // 30-39
        XK_k,
        XK_semicolon,
        XK_backslash,
        XK_comma,
        XK_slash,
        XK_n,
        XK_m,
        XK_period,
        XK_Tab,
        XK_space, // 40-49
        XK_grave,
        XK_BackSpace,
        XK_KP_Enter,
        XK_Escape,
        0,
        XK_Super_L,
        XK_Shift_L,
        XK_Caps_Lock,
        XK_Alt_L,
        XK_Control_L, // 50-59
        XK_Shift_R,
        XK_Alt_R,
        XK_Control_R,
        0,
        0,
        XK_KP_Decimal,
        0,
        XK_KP_Multiply,
        0,
        XK_KP_Add, // 60-69
        0,
        XK_Clear,
        0,
        0,
        0,
        XK_KP_Divide,
        XK_KP_Enter,
        0,
        XK_KP_Subtract,
        0, // 70-79
        0,
        XK_KP_Equal,
        XK_KP_0,
        XK_KP_1,
        XK_KP_2,
        XK_KP_3,
        XK_KP_4,
        XK_KP_5,
        XK_KP_6,
        XK_KP_7, // 80-89
        0,
        XK_KP_8,
        XK_KP_9,
        0,
        0,
        0,
        XK_F5,
        XK_F6,
        XK_F7,
        XK_F3, // 90-99
        XK_F8,
        XK_F9,
        0,
        XK_F11,
        0,
        XK_F13,
        0,
        XK_F14,
        0,
        XK_F10, // 100-109
        0,
        XK_F12,
        0,
        XK_F15,
        XK_Insert,
        XK_Home,
        XK_Prior,
        XK_Delete,
        XK_F4,
        XK_End, // 110-119
        XK_F2,
        XK_Next,
        XK_F1,
        XK_Left,
        XK_Right,
        XK_Down,
        XK_Up, // 120-126
    };
    return code >= 0 && code < 127 ? table[code] : 0;
}

InjectedInput key_input(int code, bool down) {
    InjectedInput in;
    in.kind = InjectedInput::KEY;
    // the code travels in 16 bits
    in.keysym = keysym_of_key_code(code & 0xffff);
    in.down = down;
    return in;
}

InjectedInput mouse_input(int x, int y, bool right, bool down) {
    InjectedInput in;
    in.kind = InjectedInput::BUTTON;
    in.x = x;
    in.y = y;
    in.button = right ? 3 : 1;
    in.down = down;
    return in;
}

InjectedInput wheel_input(bool direction) {
    InjectedInput in;
    in.kind = InjectedInput::WHEEL;
    in.button = direction ? 5 : 4;
    in.clicks = 3;
    return in;
}

} // namespace desktop

static_assert(desktop::MOD_SHIFT == ShiftMask && desktop::MOD_CONTROL == ControlMask && desktop::MOD_ALT == Mod1Mask &&
              desktop::MOD_SUPER == Mod4Mask && desktop::keysym_f(1) == XK_F1 && desktop::keysym_f(12) == XK_F12);
