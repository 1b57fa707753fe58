// The desktop's readings of settings, hotkey texts, badge sums and away checks, without a desktop.
#include "client/shell/desktop/desktop_commands.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/support/shell_test_clock.h"
#include "tests/support/wait_limit.h"

namespace desktop_commands_test {

using namespace desktop;

TEST(DesktopCommands, SettingValuesReadAsFlagsAndNumbers) {
    struct Case {
        const char* value;
        bool flag;
        long number;
    } cases[] = {{"0", false, 0},          {"", false, 0},      {"2", true, 2},   {"1", true, 1},
                 {"300000", true, 300000}, {"12abc", true, 12}, {"abc", true, 0}, {"-5", true, -5}};
    for (const Case& c : cases) {
        EXPECT_EQ(forms_flag(c.value), c.flag) << c.value;
        EXPECT_EQ(forms_number(c.value), c.number) << c.value;
    }
}

TEST(DesktopCommands, HotkeyTexts) {
    struct Case {
        const char* text;
        std::optional<HotkeyCombo> combo;
    } cases[] = {
        {"Cmd + Shift + F5", HotkeyCombo{keysym_f(5), MOD_SUPER | MOD_SHIFT}},
        {"ctrl+opt+f12", HotkeyCombo{keysym_f(12), MOD_CONTROL | MOD_ALT}},
        {"f1", HotkeyCombo{keysym_f(1), 0}},
        // a modifier named twice is one modifier (added up, cmd twice was once shift)
        {"cmd+cmd+f5", HotkeyCombo{keysym_f(5), MOD_SUPER}},
        // the last key named wins; unknown names are ignored
        {"f5+f6+hyper", HotkeyCombo{keysym_f(6), 0}},
        // no key: nothing (was the A key with the modifiers)
        {"cmd+shift", std::nullopt},
        {"shift+x", std::nullopt},
        {"f13", std::nullopt},
        {"f0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<HotkeyCombo> got = parse_hotkey(c.text);
        ASSERT_EQ(got.has_value(), c.combo.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->keysym, c.combo->keysym) << c.text;
            EXPECT_EQ(got->modifiers, c.combo->modifiers) << c.text;
        }
    }
}

// What the controller asked of the desktop, in order.
class RecordingGrabber : public HotkeyGrabber {
public:
    bool Grab(int id, const HotkeyCombo& combo) override {
        calls.push_back("grab " + std::to_string(id) + " " + std::to_string(combo.keysym));
        return true;
    }
    void Release(int id) override { calls.push_back("release " + std::to_string(id)); }
    std::vector<std::string> calls;
};

TEST(DesktopCommands, HotkeySlotsRebindClearAndRefuseKeylessTexts) {
    RecordingGrabber grabber;
    std::vector<std::string> lines;
    {
        HotkeyController hotkeys(grabber, [&](const std::string& l) { lines.push_back(l); });
        hotkeys.Register(0, "--none--"); // an empty slot: nothing
        hotkeys.Register(0, "f5");
        hotkeys.Register(0, "f6");
        hotkeys.Register(6, "f7"); // no such slot
        hotkeys.Register(3, "cmd+shift");
        EXPECT_FALSE(hotkeys.Slot(3));
        hotkeys.Register(0, "cmd+shift"); // a keyless text clears what was there
        EXPECT_FALSE(hotkeys.Slot(0));
        hotkeys.Register(2, "F9");
    }
    const std::vector<std::string> expected = {"grab 0 " + std::to_string(keysym_f(5)), "release 0",
                                               "grab 0 " + std::to_string(keysym_f(6)), "release 0",
                                               "grab 2 " + std::to_string(keysym_f(9)), "release 2"};
    EXPECT_EQ(grabber.calls, expected);
    int refused = 0;
    for (const std::string& l : lines) refused += l.find("names no key") != std::string::npos;
    EXPECT_EQ(refused, 2);
}

TEST(DesktopCommands, BadgeSums) {
    struct Step {
        const char* ref;
        int count;
        const char* text;
        uint32_t sum;
        size_t entries;
    };
    const std::vector<std::vector<Step>> cases = {
        {{"r", 3, "", 3, 1}, {"r", 0, "", 0, 0}},
        {{"r1", 2, "", 2, 1}, {"r2", 5, "", 7, 2}, {"r", 0, "", 0, 0}},
        // the first match takes the new values, the later matches go
        {{"r1", 2, "", 2, 1}, {"r2", 5, "", 7, 2}, {"x", 1, "", 8, 3}, {"r", 4, "", 5, 2}},
        // a text alone keeps an entry of count 0
        {{"t", 0, "new", 0, 1}, {"t", 0, "", 0, 0}},
        // negative counts count 0 (were 4294967295 when summed as unsigned)
        {{"a", -1, "", 0, 1}, {"b", 2, "", 2, 2}},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        BadgeCounts badge;
        for (const Step& s : cases[i]) {
            EXPECT_EQ(badge.Set(s.ref, s.count, s.text), s.sum) << "case " << i << " ref " << s.ref;
            EXPECT_EQ(badge.Size(), s.entries) << "case " << i << " ref " << s.ref;
        }
    }
}

TEST(DesktopCommands, InjectedInputOfTheProtocolsCodes) {
    EXPECT_EQ(key_input(0, true).keysym, 0x61u /* a */);
    EXPECT_EQ(key_input(36, true).keysym, 0xff0du /* Return */);
    EXPECT_EQ(key_input(55, true).keysym, 0xffebu /* Super_L */);
    EXPECT_EQ(key_input(96, true).keysym, unsigned(keysym_f(5)));
    EXPECT_EQ(key_input(126, false).keysym, 0xff52u /* Up */);
    EXPECT_EQ(key_input(0x10000 + 1, true).keysym, 0x73u /* s */); // 16 bits of the code
    EXPECT_EQ(key_input(10, true).keysym, 0u);
    EXPECT_EQ(key_input(500, true).keysym, 0u);
    EXPECT_EQ(mouse_input(5, 6, true, true).button, 3);
    EXPECT_EQ(mouse_input(5, 6, false, false).button, 1);
    EXPECT_EQ(wheel_input(true).button, 5);
    EXPECT_EQ(wheel_input(false).button, 4);
    EXPECT_EQ(wheel_input(false).clicks, 3);
}

// The away checks on the shell's timers, with the test clock (5 s runs in 5 ms) and an idle time
// the test sets.
class AwayLoop {
public:
    AwayLoop()
        : watch(
              timers, [this] { return idle; }, [this](bool away) { reports.push_back(away); },
              [this](const std::string& l) { lines.push_back(l); }) {}
    // Runs the loop until n timers were asked for.
    bool RunUntilDelays(size_t n) {
        const auto deadline = g_get_monotonic_time() + int64_t(kolt_test::kWaitLimitMs) * 1000;
        while (clock.AllDelays().size() < n && g_get_monotonic_time() < deadline) queue.Iterate(true);
        return clock.AllDelays().size() >= n;
    }
    MainQueue queue;
    GLibShellTimers timers{queue};
    ShellTestClock clock{timers, 1, 1000, 100000};
    int64_t idle = 0;
    std::vector<bool> reports;
    std::vector<std::string> lines;
    AwayWatch watch;
};

TEST(DesktopCommands, AwayStateReportsOnceAndChecksEveryFiveSeconds) {
    AwayLoop loop;
    loop.idle = 60; // equal to offlineAfter: still active
    loop.watch.SetOffline(60000);
    loop.watch.SetOffline(60000); // the same value keeps the running timer
    ASSERT_TRUE(loop.RunUntilDelays(2));
    EXPECT_TRUE(loop.reports.empty());
    loop.idle = 61;
    ASSERT_TRUE(loop.RunUntilDelays(4));
    EXPECT_EQ(loop.reports, std::vector<bool>{true});
    EXPECT_TRUE(loop.watch.Away());
    loop.idle = 0;
    ASSERT_TRUE(loop.RunUntilDelays(5));
    EXPECT_EQ(loop.reports, (std::vector<bool>{true, false}));
    const std::vector<unsigned> delays(loop.clock.AllDelays().begin(), loop.clock.AllDelays().begin() + 5);
    EXPECT_EQ(delays, (std::vector<unsigned>{60000, 60000, 5000, 5000, 60000}));
}

TEST(DesktopCommands, AwayChecksTakeAtLeastASecondAndSwitchingOffReportsBack) {
    AwayLoop loop;
    loop.idle = 10;
    loop.watch.SetOffline(500); // was an interval of 0 s: a busy loop
    ASSERT_TRUE(loop.RunUntilDelays(2));
    EXPECT_EQ(loop.clock.AllDelays()[0], 1000u);
    EXPECT_EQ(loop.reports, std::vector<bool>{true});
    loop.watch.SetOffline(0); // switched off while away: the core hears the user is back
    EXPECT_EQ(loop.reports, (std::vector<bool>{true, false}));
    EXPECT_FALSE(loop.watch.Away());
    loop.watch.SetOffline(0);
    EXPECT_EQ(loop.reports.size(), 2u);
    // a changed value restarts the timer at once
    loop.watch.SetOffline(7000);
    loop.watch.SetOffline(9000);
    const std::vector<unsigned>& all = loop.clock.AllDelays();
    EXPECT_EQ(std::vector<unsigned>(all.end() - 2, all.end()), (std::vector<unsigned>{7000, 9000}));
}

} // namespace desktop_commands_test
