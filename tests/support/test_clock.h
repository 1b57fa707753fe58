#pragma once

// A test clock for the event loop: records every timer start with the delay asked for, and runs
// delays from `threshold` up to `ceiling` ms `factor` times faster, so timers of many seconds take
// a test moments while the delays the code chose can still be checked. Longer delays (the test's
// own watchdogs, keep-alives) keep real time. Chosen delays can instead be stretched (Stretch), so
// a short retry does not race a real peer's answer on a loaded machine; the record keeps the delay
// asked for. Loop thread only.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "client/core/iomux.h"

class TestClock : public IIoClockHook {
public:
    TestClock(IIoMux* mux, unsigned threshold, unsigned factor, unsigned ceiling = 40000)
        : mux(static_cast<IoMux*>(mux)), threshold(threshold), factor(factor), ceiling(ceiling) {
        this->mux->SetClockHook(this);
    }
    ~TestClock() { mux->SetClockHook(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    unsigned TimerDelay(ITimer* timer, unsigned ms) override {
        starts.push_back({timer, ms});
        auto stretched = stretch.find(ms);
        if (stretched != stretch.end()) return stretched->second;
        return ms >= threshold && ms <= ceiling ? ms / factor : ms;
    }

    // From now on every delay of exactly `ms` runs as `real` ms.
    void Stretch(unsigned ms, unsigned real) { stretch[ms] = real; }

    // The delays asked for by one timer, in order.
    std::vector<unsigned> Delays(const ITimer* timer) const {
        std::vector<unsigned> out;
        for (const Start& s : starts)
            if (s.timer == timer) out.push_back(s.ms);
        return out;
    }
    // The delays asked for by every timer, in order, that lie within [low, high].
    std::vector<unsigned> DelaysWithin(unsigned low, unsigned high) const {
        std::vector<unsigned> out;
        for (const Start& s : starts)
            if (s.ms >= low && s.ms <= high) out.push_back(s.ms);
        return out;
    }
    // Every delay asked for, in order (for timers the test cannot name).
    std::vector<unsigned> AllDelays() const {
        std::vector<unsigned> out;
        for (const Start& s : starts) out.push_back(s.ms);
        return out;
    }
    // Every start in order: the timer and the delay asked for.
    std::vector<std::pair<const ITimer*, unsigned>> Starts() const {
        std::vector<std::pair<const ITimer*, unsigned>> out;
        for (const Start& s : starts) out.emplace_back(s.timer, s.ms);
        return out;
    }
    void Clear() { starts.clear(); }

private:
    struct Start {
        const ITimer* timer;
        unsigned ms;
    };
    IoMux* mux;
    unsigned threshold;
    unsigned factor;
    unsigned ceiling;
    std::vector<Start> starts;
    std::map<unsigned, unsigned> stretch;
};
