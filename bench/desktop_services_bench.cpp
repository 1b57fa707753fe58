// The desktop's hotkeys and injected input on a virtual X server of its own (with a window manager):
//  - a hotkey press posted by XTEST to event 34 on the ring to the core: p50 and p99 over 2000 presses
//    (goal: p99 <= 5 ms);
//  - keystrokes injected per second into a window that records them (python3-gi), beside
//    `xdotool type` into the same window (goal: >= 1.0x).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/shell/desktop/desktop_commands.h"
#include "client/shell/desktop/x_desktop.h"
#include "tests/support/gtk_session.h"
#include "tests/support/peer_process.h"
#include "tests/support/queued_events.h"

namespace {

using Clock = std::chrono::steady_clock;

// A line of scripts/bench's table of what users feel.
void TableLine(const char* figure, double ours, double anchor, const char* ratio) {
    const char* path = std::getenv("BENCH_TABLE");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%.0f\t%.0f\t%s\n", figure, ours, anchor, ratio);
        std::fclose(f);
    }
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Presses of the grabbed combination, each timed from the fake press to its event on the ring.
void HotkeyLatency() {
    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    desktop::XDesktop x(nullptr, nullptr, [](const std::string&) {});
    desktop::HotkeyController hotkeys(x, [](const std::string&) {});
    x.SetPressed([&](int id) { events.Enqueue(34, id, std::nullopt); });
    hotkeys.Register(1, "ctrl+f5");
    Display* other = XOpenDisplay(nullptr);
    const KeyCode control = XKeysymToKeycode(other, XK_Control_L), f5 = XKeysymToKeycode(other, XK_F5);
    std::vector<double> us;
    for (int i = 0; i < 2100; i++) {
        const Clock::time_point start = Clock::now();
        XTestFakeKeyEvent(other, control, True, CurrentTime);
        XTestFakeKeyEvent(other, f5, True, CurrentTime);
        XTestFakeKeyEvent(other, f5, False, CurrentTime);
        XTestFakeKeyEvent(other, control, False, CurrentTime);
        XFlush(other);
        size_t got = 0;
        while (got == 0) {
            g_main_context_iteration(nullptr, TRUE);
            got = queued_events(ring).size();
        }
        if (i >= 100) us.push_back(Micros(Clock::now() - start)); // the first ones warm up
    }
    XCloseDisplay(other);
    std::sort(us.begin(), us.end());
    std::printf("hotkey press to event 34: p50 %.0f us, p99 %.0f us over %zu presses (goal p99 <= 5000 us)\n",
                us[us.size() / 2], us[us.size() * 99 / 100], us.size());
    TableLine("hotkey press to event 34, p99 (us; goal <= 5000)", us[us.size() * 99 / 100], 5000, "-");
}

// Starts the recording window; the time from the first key to the last key's line, for count keys.
template <typename Send>
double KeysPerSecond(int count, Send send) {
    PeerProcess window;
    window.Start({"/usr/bin/python3", INPUT_WINDOW});
    if (window.WaitFor("ready") != "ready") return 0;
    const Clock::time_point start = Clock::now();
    send();
    int ups = 0;
    std::string line;
    while (ups < count && window.ReadLine(line, std::chrono::seconds(60)))
        if (line == "key a up") ups++;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ups == count ? count / seconds : 0;
}

void InjectionRate() {
    constexpr int KEYS = 2000;
    desktop::XDesktop x(nullptr, nullptr, [](const std::string&) {});
    const double ours = KeysPerSecond(KEYS, [&] {
        for (int i = 0; i < KEYS; i++) {
            x.Inject(desktop::key_input(0, true));
            x.Inject(desktop::key_input(0, false));
        }
    });
    const double xdotool = KeysPerSecond(KEYS, [&] {
        PeerProcess type;
        type.Start({"/usr/bin/xdotool", "type", "--delay", "0", std::string(KEYS, 'a')});
        type.Wait(std::chrono::seconds(120));
    });
    std::printf("keystrokes into a window: %.0f/s injected, %.0f/s by xdotool type: %.2fx (goal >= 1.0x)\n", ours,
                xdotool, xdotool > 0 ? ours / xdotool : 0);
    char ratio[32];
    std::snprintf(ratio, sizeof(ratio), "%.2fx", xdotool > 0 ? ours / xdotool : 0);
    TableLine("keystrokes per second into a window (vs xdotool type)", ours, xdotool, ratio);
}

} // namespace

int main() {
    if (!GtkSession::Get().Ok()) {
        std::fprintf(stderr, "bench_desktop_services: no virtual desktop\n");
        return 1;
    }
    HotkeyLatency();
    InjectionRate();
    return 0;
}
