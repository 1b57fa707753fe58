/*
 * Checks the main loop's queue: functions posted from another thread, wake-ups that drain the
 * core-to-UI ring, timers on a test clock and callbacks on a descriptor. The callbacks run on the
 * test's own thread, which turns the loop through run_until, so the vectors and flags they change
 * need no lock. Where a second thread posts, it is joined before the loop is turned, which makes
 * the expected order and counts exact.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/main_queue.h"
#include "tests/support/shell_test_clock.h"

namespace {

// Runs the loop until done() holds; false when a minute passes first.
template <class Done>
bool run_until(MainQueue& queue, Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        // The limit is looked at between passes only; it does not cut a running pass short.
        if (std::chrono::steady_clock::now() > limit) return false;
        queue.Iterate(true);
    }
    return true;
}

TEST(MainQueueTest, PostedFunctionsRunOnTheMainThreadInOrder) {
    MainQueue queue;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::thread other([&] {
        for (int i = 0; i < 1000; i++)
            queue.Post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    });
    other.join();
    ASSERT_TRUE(run_until(queue, [&] { return ran.size() == 1000; }));
    for (int i = 0; i < 1000; i++) ASSERT_EQ(ran[size_t(i)], i);
    for (std::thread::id id : threads) ASSERT_EQ(id, std::this_thread::get_id());
}

// Receiver and signal in one: it answers each id with itself, so messages for any id reach
// Receive, which takes one integer from each. That fits FORMS_SET_OFFLINE, whose arguments are the
// id and one integer.
class Counter : public IOSFormsReceiver, public IOSIosAsyncSignal {
public:
    IOSFormsReceiver* IosAsyncGetIdObj(int32_t) override { return this; }
    void Receive(uint32_t, IOSIosAsync& q) override { values.push_back(q.GetInt()); }
    std::vector<int> values;
};

// One wake-up from the core thread takes every queued message off.
TEST(MainQueueTest, AWakeUpTakesEveryMessageOff) {
    SlotRing ring;
    ios_async core(ring);
    Counter counter;
    IOSIosAsync ui(&counter, ring);
    MainQueue queue;
    int wakes = 0;
    queue.SetWakeHandler([&] {
        wakes++;
        ui.DequeueAll();
    });
    std::thread coreThread([&] {
        // Ten posts but a single Wake after them, so the handler finds the whole batch in the
        // ring.
        for (int i = 0; i < 10; i++) core.Put(FORMS_SET_OFFLINE, {0, i});
        queue.Wake();
    });
    coreThread.join();
    ASSERT_TRUE(run_until(queue, [&] { return counter.values.size() == 10; }));
    EXPECT_EQ(wakes, 1);
}

TEST(MainQueueTest, TimersRunOnceOnTheTestClockAndCancelledOnesNever) {
    MainQueue queue;
    GLibShellTimers timers(queue);
    ShellTestClock clock(timers, 1000, 100);
    std::vector<std::string> fired;
    timers.Start(3000, [&] { fired.push_back("3s"); }); // 30 ms on the clock
    const ShellTimers::Id cancelled = timers.Start(10, [&] { fired.push_back("cancelled"); });
    timers.Start(20, [&] { fired.push_back("20ms"); });
    timers.Cancel(cancelled);
    timers.Cancel(12345); // unknown: ignored
    ASSERT_TRUE(run_until(queue, [&] { return fired.size() == 2; }));
    // Both are due within 10 ms of real time: a loaded machine may find them due in one pass, which runs them in
    // the order they were started.
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<std::string>{"20ms", "3s"}));
    // The clock lists the delays as asked for, in the order of the Start calls, the cancelled
    // timer's 10 included.
    EXPECT_EQ(clock.AllDelays(), (std::vector<unsigned>{3000, 10, 20}));
    EXPECT_EQ(timers.Pending(), 0u);
}

TEST(MainQueueTest, DescriptorSourcesRunUntilTheyEnd) {
    MainQueue queue;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    std::string got;
    bool closed = false;
    queue.AddFd(fds[0], [&] {
        char buffer[16];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n > 0) got.append(buffer, size_t(n));
        if (n == 0) closed = true;
        // The result decides whether the source stays: only a read of 0, the end of the stream,
        // ends it. A read of -1 on the non-blocking socket keeps it.
        return n != 0;
    });
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    ASSERT_TRUE(run_until(queue, [&] { return got == "abc"; }));
    // Closing the peer makes the next read return 0. The watched end is closed only after the
    // callback has seen that and ended its source.
    close(fds[1]);
    ASSERT_TRUE(run_until(queue, [&] { return closed; }));
    close(fds[0]);
}

} // namespace
