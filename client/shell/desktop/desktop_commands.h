#pragma once

// The desktop's answers to the core's settings and commands that need no display or bus: how setting
// values read, the global hotkey texts, the badge sum, the counted display-sleep block and the away
// checks. The platform's parts (X server, logind, the session bus) come in through small interfaces.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/bridge/main_queue.h"

namespace desktop {

using Log = std::function<void(const std::string&)>;

// A setting value as a flag: non-empty and not "0".
bool forms_flag(const std::string& value);
// A setting value as a number: its leading decimal integer, 0 when there is none.
long forms_number(const std::string& value);

// The X modifier masks and function keysyms of the combinations (the X headers' values).
constexpr unsigned MOD_SHIFT = 1u << 0, MOD_CONTROL = 1u << 2, MOD_ALT = 1u << 3, MOD_SUPER = 1u << 6;
constexpr unsigned keysym_f(int n) {
    return 0xffbe + unsigned(n - 1);
}

// A global key combination: an X keysym (F1-F12) and X modifier masks.
struct HotkeyCombo {
    unsigned keysym = 0;
    unsigned modifiers = 0;
    bool operator==(const HotkeyCombo& o) const { return keysym == o.keysym && modifiers == o.modifiers; }
};
// "Cmd + Shift + F5" and the like: blanks dropped, any case, "+" between names; cmd is Super (Mod4),
// opt Alt (Mod1). A name repeated counts once; the last key named wins; none when no key is named.
std::optional<HotkeyCombo> parse_hotkey(const std::string& text);

// Where the combinations are grabbed (the X server, a portal).
class HotkeyGrabber {
public:
    virtual ~HotkeyGrabber() = default;
    // Grabs the combination for slot id; false when the desktop refused it (logged by the grabber).
    virtual bool Grab(int id, const HotkeyCombo& combo) = 0;
    virtual void Release(int id) = 0;
};

// The six slots (dial, accept, reject, three app links) and their combinations.
class HotkeyController {
public:
    static constexpr int SLOTS = 6;
    HotkeyController(HotkeyGrabber& grabber, Log log) : grabber(grabber), log(std::move(log)) {}
    ~HotkeyController();
    HotkeyController(const HotkeyController&) = delete;
    HotkeyController& operator=(const HotkeyController&) = delete;

    // "--none--" clears the slot; a text naming no key clears it too and grabs nothing. Slots
    // outside 0-5 are ignored.
    void Register(int slot, const std::string& text);
    std::optional<HotkeyCombo> Slot(int slot) const;

private:
    void Clear(int slot);

    HotkeyGrabber& grabber;
    Log log;
    std::optional<HotkeyCombo> slots[SLOTS];
};

// The badge entries by reference; references match by prefix.
class BadgeCounts {
public:
    // Sets, replaces or (count 0 and no text) clears the entries of ref; the sum shown afterwards.
    uint32_t Set(const std::string& ref, int count, const std::string& text);
    // The sum of the counts; a negative count counts 0.
    uint32_t Sum() const;
    size_t Size() const { return entries.size(); }

private:
    struct Entry {
        std::string ref;
        int count;
        std::string text;
    };
    std::vector<Entry> entries;
};

// What keeps the display awake and the machine from idle sleep.
class DisplaySleepBlock {
public:
    virtual ~DisplaySleepBlock() = default;
    // Takes the block; its id (0: nothing could be taken).
    virtual uint32_t Take() = 0;
    virtual void Drop(uint32_t id) = 0;
};

// "FORMS/DISABLE-POWER-SAVING": the block is held while more "1" than "0" values have arrived.
class PowerSaving {
public:
    PowerSaving(DisplaySleepBlock& block, Log log) : block(block), log(std::move(log)) {}
    ~PowerSaving();
    void Set(const std::string& value);
    int Count() const { return count; }
    bool Held() const { return held; }

private:
    DisplaySleepBlock& block;
    Log log;
    int count = 0;
    uint32_t id = 0;
    bool held = false;
};

// The automatic away state: the idle time checked after offlineAfter ms, then every 5 s while
// away; changes go to the core as event 33.
class AwayWatch {
public:
    static constexpr unsigned AWAY_CHECK_MS = 5000;
    static constexpr unsigned MIN_CHECK_MS = 1000;
    // idleSeconds: the user's idle time in seconds, -1 when unknown. report(away).
    AwayWatch(ShellTimers& timers, std::function<int64_t()> idleSeconds, std::function<void(bool)> report, Log log)
        : timers(timers), idleSeconds(std::move(idleSeconds)), report(std::move(report)), log(std::move(log)) {}
    ~AwayWatch();
    AwayWatch(const AwayWatch&) = delete;
    AwayWatch& operator=(const AwayWatch&) = delete;

    // "forms_set_offline": idle time in ms after which the user is away; 0 switches the checks off.
    void SetOffline(int ms);
    bool Away() const { return away; }
    int OfflineAfter() const { return offlineAfter; }

private:
    void Schedule(unsigned ms);
    void Timeout();
    unsigned Interval() const;

    ShellTimers& timers;
    std::function<int64_t()> idleSeconds;
    std::function<void(bool)> report;
    Log log;
    ShellTimers::Id timer = 0;
    int offlineAfter = 0;
    bool away = false;
};

// The platform's input of one injected event: what an X server is told.
struct InjectedInput {
    enum Kind { KEY, BUTTON, WHEEL } kind = KEY;
    unsigned keysym = 0; // KEY: 0 for a code without a key
    int x = 0, y = 0;    // BUTTON
    int button = 0;      // BUTTON: 1 left, 3 right; WHEEL: 4 up, 5 down
    bool down = false;
    int clicks = 0; // WHEEL
};
// The X keysym of a virtual key code of the sharing protocol (the other platform's codes); 0: none.
unsigned keysym_of_key_code(int code);
InjectedInput key_input(int code, bool down);
InjectedInput mouse_input(int x, int y, bool right, bool down);
// Non-zero direction: three clicks down (button 5), else three up (button 4).
InjectedInput wheel_input(bool direction);

} // namespace desktop
