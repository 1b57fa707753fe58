#pragma once

// The test clock of the shell's main-loop timers (client/shell/bridge/main_queue.h), as
// test_clock.h is for the event loop: records every delay asked for and runs those from
// `threshold` up to `ceiling` ms `factor` times faster. Main thread only.

#include <vector>

#include "client/shell/bridge/main_queue.h"

class ShellTestClock : public ShellClockHook {
public:
    ShellTestClock(GLibShellTimers& timers, unsigned threshold, unsigned factor, unsigned ceiling = 40000)
        : timers(timers), threshold(threshold), factor(factor), ceiling(ceiling) {
        timers.SetClockHook(this);
    }
    ~ShellTestClock() { timers.SetClockHook(nullptr); }
    ShellTestClock(const ShellTestClock&) = delete;
    ShellTestClock& operator=(const ShellTestClock&) = delete;

    unsigned TimerDelay(unsigned ms) override {
        delays.push_back(ms);
        return ms >= threshold && ms <= ceiling ? ms / factor : ms;
    }
    const std::vector<unsigned>& AllDelays() const { return delays; }

private:
    GLibShellTimers& timers;
    unsigned threshold, factor, ceiling;
    std::vector<unsigned> delays;
};
