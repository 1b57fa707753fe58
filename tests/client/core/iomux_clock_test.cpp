// The loop must measure with a clock that setting the wall clock does not move. This binary
// replaces the wall clock of the process with one the test can set.
#include <sys/time.h>

#include <atomic>
#include <gtest/gtest.h>
#include <time.h>

#include "client/core/iomux.h"
#include "tests/client/core/loop_helpers.h"

namespace {
std::atomic<int64_t> wallOffsetMs{0};
}

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t us = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + wallOffsetMs.load() * 1000;
    tv->tv_sec = us / 1000000;
    tv->tv_usec = us % 1000000;
    return 0;
}

using namespace looptest;

namespace {

TEST(IoMuxClock, SettingTheWallClockMovesNoTimer) {
    int64_t before = get_time_ms();
    wallOffsetMs = 3600 * 1000;
    EXPECT_GE(get_time_ms() - before, 3600 * 1000 - 1000) << "the wall clock replacement is not in effect";
    wallOffsetMs = 0;

    for (int64_t jump : {int64_t(3600) * 1000, int64_t(-7200) * 1000}) {
        SCOPED_TRACE(jump);
        auto mux = make_loop();
        int64_t started = 0, fastFired = 0, slowFired = 0;
        Timer fast(mux.get(), [&] { fastFired = mono_ms(); });
        Timer slow(mux.get(), [&] {
            slowFired = mono_ms();
            mux->Shutdown();
        });
        Exec start([&](void*) {
            // Read first: a thread preempted after the starts would read a late origin.
            started = mono_ms();
            fast.timer.Start(20);
            slow.timer.Start(200);
            wallOffsetMs += jump; // the clock is set while the timers run
        });
        mux->SetExec(&start, nullptr);
        Watchdog watchdog(mux.get(), 5000);
        mux->Run();
        watchdog.Finish();
        EXPECT_FALSE(watchdog.fired) << "the timers stalled";
        EXPECT_GE(fastFired - started, 19);
        EXPECT_GE(slowFired - started, 199) << "the timer fired early";
    }
    wallOffsetMs = 0;
}

} // namespace
