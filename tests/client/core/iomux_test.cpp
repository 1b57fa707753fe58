/*
 * Runs a single-threaded event loop through its timers, posted callbacks, polled descriptors,
 * signals and shutdown. A typical test creates a loop, attaches callbacks that capture local
 * variables by reference, seeds it with a post, a timer or a ready descriptor, and calls Run,
 * which blocks until something asks for Shutdown. The callbacks record what happened, and most
 * checks compare that record after Run has returned. Callback objects are declared after their
 * loop so that they are destroyed before it. Where another thread is involved, a watchdog keeps a
 * missed wake-up from hanging the test.
 */
#include "client/core/iomux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/client/core/loop_helpers.h"
#include "tests/support/stderr_capture.h"

using namespace looptest;

namespace {

// Looks for the text anywhere within a line, so callers can pass just the stable part of a log
// message.
bool contains_line(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// ---- timers ------------------------------------------------------------------------------------

TEST(IoMuxTimers, EqualExpiriesFireInStartOrder) {
    // Started from a timeout callback (no clock reading: equal expiries) and from posted work.
    for (bool fromTimer : {true, false}) {
        SCOPED_TRACE(fromTimer ? "from a timer" : "from posted work");
        auto mux = make_loop();
        std::vector<std::string> order;
        std::vector<uint32_t> clocks;
        // Name and loop clock are pushed together, so clocks[i] belongs to order[i].
        auto fire = [&](const char* name) {
            order.push_back(name);
            clocks.push_back(mux->LoopClock());
        };
        Timer x(mux.get(), [&] { fire("x"); });
        Timer a(mux.get(), [&] { fire("a"); });
        Timer b(mux.get(), [&] { fire("b"); });
        Timer m(mux.get(), [&] { fire("m"); });
        Timer c(mux.get(), [&] { fire("c"); });
        Timer d(mux.get(), [&] {
            fire("d");
            mux->Shutdown();
        });
        // Of the 20 ms timers x, a, m, b and d, two are cancelled, which leaves a, b, d in start
        // order; c is started late but falls due at 5 ms and comes first. d is started last
        // because its callback ends the loop.
        auto startAll = [&] {
            x.timer.Start(20);
            a.timer.Start(20);
            m.timer.Start(20);
            b.timer.Start(20);
            x.timer.Cancel(); // the first of an expiry stands for it in the tree
            m.timer.Cancel(); // one in the middle
            c.timer.Start(5); // later but shorter
            d.timer.Start(20);
        };
        Timer kick(mux.get(), startAll);
        Exec post([&](void*) { startAll(); });
        if (fromTimer)
            kick.timer.Start(1);
        else
            mux->SetExec(&post, nullptr);
        mux->Run();
        ASSERT_EQ(order, (std::vector<std::string>{"c", "a", "b", "d"}));
        // Exact times are compared only for starts made from a timer, where all starts count from
        // one clock value. The loop clock then reads each timer's own expiry: 20 - 5 = 15 between
        // c and a, however late the process was scheduled.
        if (fromTimer) {
            EXPECT_EQ(clocks[1], clocks[2]);
            EXPECT_EQ(clocks[2], clocks[3]);
            EXPECT_EQ(clocks[1] - clocks[0], 15u);
        }
        EXPECT_FALSE(x.timer.IsRunning());
    }
}

TEST(IoMuxTimers, PeriodicTimerKeepsItsPhase) {
    constexpr unsigned period = 4;
    constexpr int firings = 12;
    auto mux = make_loop();
    std::vector<uint32_t> clocks;
    uint32_t origin = 0;
    Timer periodic(mux.get());
    // Restarting from its own callback counts from the expiry being served, not from the current
    // time. That keeps the rhythm: with origin t, the third firing at t + 12 spins for another 12
    // ms, and the fourth must still report t + 16.
    periodic.fn = [&] {
        clocks.push_back(mux->LoopClock());
        if (clocks.size() == 3) {
            // a slow callback: the next expiries are overdue and must not shift
            int64_t until = mono_ms() + 3 * period;
            while (mono_ms() < until) {
            }
        }
        if (clocks.size() < firings)
            periodic.timer.Start(period);
        else
            mux->Shutdown();
    };
    // The first start also happens inside a timer callback, so origin is exactly the value the
    // periodic timer counts from.
    Timer kick(mux.get(), [&] {
        origin = mux->LoopClock();
        periodic.timer.Start(period);
    });
    kick.timer.Start(1);
    mux->Run();
    ASSERT_EQ(clocks.size(), size_t(firings));
    // The first firing is due at origin + 4 and the last at origin + 48. Any drift from the slow
    // callback would show from the fourth firing on.
    for (int i = 0; i < firings; i++) EXPECT_EQ(clocks[i], origin + (i + 1) * period) << "firing " << i;
}

TEST(IoMuxTimers, TooLongDelaysAreLowered) {
    auto mux = make_loop();
    Timer outside(mux.get()), inside(mux.get());
    Timer kick(mux.get(), [&] {
        // Started inside a timeout callback, this one must be lowered to exactly 0x7FFFFFFF. The
        // one started from posted work may end up to 999 ms below that, which is why the two are
        // checked differently.
        inside.timer.Start(0x90000000u);
        mux->Shutdown();
    });
    Exec post([&](void*) {
        outside.timer.Start(0x90000000u);
        kick.timer.Start(1);
    });
    StderrCapture capture;
    mux->SetExec(&post, nullptr);
    mux->Run();
    auto lines = capture.Lines();
    std::vector<std::string> lowered;
    // Keeps only messages that start with this text. The post runs before the kick timer it
    // starts, so entry 0 belongs to outside and entry 1 to inside.
    for (const auto& l : lines)
        if (l.find("IoMux::TimerStart timer:") == 0) lowered.push_back(l);
    ASSERT_EQ(lowered.size(), 2u);
    // The timer address is matched by %*p but not stored, so a full match counts three values, not
    // four.
    unsigned requested = 0, value = 0, caller = 0;
    ASSERT_EQ(std::sscanf(lowered[0].c_str(),
                          "IoMux::TimerStart timer:%*p started with a very high value:%u, lowering "
                          "value to:%u (caller:%x)",
                          &requested, &value, &caller),
              3)
        << lowered[0];
    EXPECT_EQ(requested, 0x90000000u);
    EXPECT_LE(value, 0x7FFFFFFFu);
    EXPECT_GT(value, 0x7FFFFFFFu - 1000);
    EXPECT_NE(lowered[1].find("lowering value to:2147483647 (caller:"), std::string::npos) << lowered[1];
    // Lowering must not drop the timer: both are still pending when Run returns, with some 24 days
    // to go.
    EXPECT_TRUE(outside.timer.IsRunning());
    EXPECT_TRUE(inside.timer.IsRunning());
}

TEST(IoMuxTimers, RestartAndDeleteFromOwnCallback) {
    auto mux = make_loop();
    std::vector<std::string> order;
    auto doomed = std::make_unique<Timer>(mux.get());
    Timer zero(mux.get());
    Timer again(mux.get());
    int againCount = 0;
    doomed->fn = [&] {
        order.push_back("doomed");
        // This deletes the timer together with the function object that is running, so it has to
        // stay the last statement: nothing captured may be used after it.
        doomed.reset(); // a fired timer is detached: its owner may delete it
    };
    again.fn = [&] {
        order.push_back("again");
        if (++againCount == 1) {
            // Both are due at once and queue behind each other in start order, so again fires
            // before zero. The second firing of again asks for the shutdown, and zero still fires
            // since the cycle is finished first.
            again.timer.Start(0); // due at once, after the timers already due
            zero.timer.Start(0);
        } else {
            mux->Shutdown();
        }
    };
    zero.fn = [&] { order.push_back("zero"); };
    doomed->timer.Start(3);
    again.timer.Start(3);
    mux->Run();
    EXPECT_EQ(order, (std::vector<std::string>{"doomed", "again", "again", "zero"}));
}

// ---- posted work -------------------------------------------------------------------------------

TEST(IoMuxExec, PostsRunOncePerPostInOrder) {
    auto mux = make_loop();
    std::vector<std::string> order;
    // The context pointer carries a plain number. It belongs to the post and not to the item, so
    // one item queued several times gets a different value each time.
    Exec item([&](void* c) { order.push_back("item" + std::to_string(reinterpret_cast<intptr_t>(c))); });
    Exec cancelled([&](void*) { order.push_back("cancelled"); });
    auto destroyed = std::make_unique<Exec>([&](void*) { order.push_back("destroyed"); });
    int repost = 0;
    Exec self([&](void*) {
        order.push_back("self");
        if (++repost < 3)
            mux->SetExec(&self, nullptr); // runs in the next cycle
        else
            mux->Shutdown();
    });
    for (intptr_t c = 1; c <= 3; c++) mux->SetExec(&item, reinterpret_cast<void*>(c));
    mux->SetExec(&cancelled, nullptr);
    mux->SetExec(&cancelled, nullptr);
    mux->SetExec(destroyed.get(), nullptr);
    mux->SetExec(destroyed.get(), nullptr);
    mux->SetExec(&self, nullptr);
    mux->SetExec(&item, reinterpret_cast<void*>(4));
    // One cancel removes both posts of the item while those around it keep their order.
    mux->CancelExec(&cancelled);
    // Destroying an item that is still queued must take its posts out as well, or the loop would
    // call into freed memory.
    destroyed.reset();
    mux->Run();
    EXPECT_EQ(order, (std::vector<std::string>{"item1", "item2", "item3", "self", "item4", "self", "self"}));
}

TEST(IoMuxExec, CancelOfLaterPostsFromAnEarlierCallback) {
    auto mux = make_loop();
    std::vector<int> order;
    Exec victim([&](void* c) { order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(c))); });
    Exec killer([&](void*) {
        order.push_back(0);
        // The batch holds victim 1, killer, victim 2 and victim 3. The first has already run when
        // the killer cancels, so the record is 1 and then 0, the killer's own mark.
        mux->CancelExec(&victim); // removes its posts from the running batch too
        mux->Shutdown();
    });
    mux->SetExec(&victim, reinterpret_cast<void*>(1));
    mux->SetExec(&killer, nullptr);
    mux->SetExec(&victim, reinterpret_cast<void*>(2));
    mux->SetExec(&victim, reinterpret_cast<void*>(3));
    mux->Run();
    EXPECT_EQ(order, (std::vector<int>{1, 0}));
}

TEST(IoMuxExec, PostsFromSeveralThreadsEachRunOnceInProducerOrder) {
    constexpr int producers = 4, perProducer = 5000;
    auto mux = make_loop();
    // The record and the counter are touched only by callbacks on the loop thread and read after
    // Run, so they need no lock although four threads are posting.
    std::vector<std::vector<int>> received(producers);
    int total = 0;
    // One shared item: most posts find it queued and travel as extra nodes.
    Exec item([&](void* c) {
        // The producer number sits above bit 24 and the sequence number in the 24 bits below,
        // which is ample for 5000 posts. Producer 2's post 7 arrives as 0x2000007.
        auto v = reinterpret_cast<uintptr_t>(c);
        received[v >> 24].push_back(static_cast<int>(v & 0xFFFFFF));
        // The loop ends only when all 20000 posts have arrived, so a lost post shows up as a
        // watchdog timeout.
        if (++total == producers * perProducer) mux->Shutdown();
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; i++)
                mux->SetExecLocked(&item, reinterpret_cast<void*>((uintptr_t(p) << 24) | uintptr_t(i)));
        });
    }
    Watchdog watchdog(mux.get(), 30000);
    mux->Run();
    watchdog.Finish();
    // A producer may still be returning from its last post when Run ends, so all are joined while
    // the loop object exists.
    for (auto& t : threads) t.join();
    EXPECT_FALSE(watchdog.fired);
    for (int p = 0; p < producers; p++) {
        ASSERT_EQ(received[p].size(), size_t(perProducer)) << "producer " << p;
        for (int i = 0; i < perProducer; i++) ASSERT_EQ(received[p][i], i) << "producer " << p;
    }
}

// Empty types that only tell the two posted-work bases apart and select the matching IoExec
// overload.
struct TagA {};
struct TagB {};
// Distinct timer types with nothing of their own: the type alone decides which TimerOnTimeout
// overload is called.
class TimerA : public ITimer {
    using ITimer::ITimer;
};
class TimerB : public ITimer {
    using ITimer::ITimer;
};

// One object that receives two kinds of posted work and two kinds of timers, each through its own
// base class and told apart by the pointer type of the first argument.
class MultiHandler : public UIoExecSubclass<TagA>,
                     public UIoExecSubclass<TagB>,
                     public UTimerSubclass<TimerA>,
                     public UTimerSubclass<TimerB> {
public:
    // Each timer is given its own base as target; the casts name which of the two timer bases is
    // meant.
    explicit MultiHandler(IoMux* mux)
        : mux(mux), ta(mux, static_cast<UTimerSubclass<TimerA>*>(this)),
          tb(mux, static_cast<UTimerSubclass<TimerB>*>(this)) {}
    void IoExec(TagA*, void* c) override {
        log.push_back("execA" + std::to_string(reinterpret_cast<intptr_t>(c)));
        // Delays of 1 and 2 ms fix the order of the timer callbacks, and the second one ends the
        // loop.
        ta.Start(1);
        tb.Start(2);
    }
    void IoExec(TagB*, void* c) override { log.push_back("execB" + std::to_string(reinterpret_cast<intptr_t>(c))); }
    // The argument must be the very timer that fired. A pointer adjusted for the wrong base would
    // log the variant with the question mark and fail the comparison.
    void TimerOnTimeout(TimerA* t) override { log.push_back(t == &ta ? "timerA" : "timerA?"); }
    void TimerOnTimeout(TimerB* t) override {
        log.push_back(t == &tb ? "timerB" : "timerB?");
        mux->Shutdown();
    }
    IoMux* mux;
    TimerA ta;
    TimerB tb;
    std::vector<std::string> log;
};

TEST(IoMuxExec, SubclassTemplatesReachTheirOwnHandlers) {
    auto mux = make_loop();
    MultiHandler h(mux.get());
    // The object has two bases that can be posted, so the cast chooses the one to queue. B goes
    // first to show that the order comes from the posts and not from the order of the bases.
    mux->SetExec(static_cast<UIoExecSubclass<TagB>*>(&h), reinterpret_cast<void*>(2));
    mux->SetExec(static_cast<UIoExecSubclass<TagA>*>(&h), reinterpret_cast<void*>(1));
    mux->Run();
    EXPECT_EQ(h.log, (std::vector<std::string>{"execB2", "execA1", "timerA", "timerB"}));
}

// ---- descriptors -------------------------------------------------------------------------------

TEST(IoMuxDescriptors, RemovedByEarlierCallbackGetsNoneNewOnePolledNextCycle) {
    auto mux = make_loop();
    Pipe p1, p2, p3;
    // All three pipes are readable before the loop starts, so a and b are reported ready by the
    // same poll.
    ASSERT_EQ(write(p1.w, "x", 1), 1);
    ASSERT_EQ(write(p2.w, "x", 1), 1);
    ASSERT_EQ(write(p3.w, "x", 1), 1);
    std::vector<std::string> order;
    int firstPosition = 0;
    // Held by pointer so that a's callback can destroy it while its event is still waiting to be
    // delivered; the loop must not touch it afterwards.
    auto b = std::make_unique<Context>([&](bool, bool, int) { order.push_back("b"); });
    Context c([&](bool read, bool, int) {
        order.push_back("c");
        EXPECT_TRUE(read);
        mux->FDUnregister(&c);
        mux->Shutdown();
    });
    Exec marker([&](void*) { order.push_back("exec"); });
    Context a([&](bool read, bool, int position) {
        order.push_back("a");
        EXPECT_TRUE(read);
        firstPosition = position;
        mux->FDUnregister(&a);
        mux->FDUnregister(b.get()); // b is ready in this very cycle, after a
        b.reset();
        mux->FDRegister(p3.r, &c, false); // ready as well, but polled from the next cycle
        // The marker shows where the cycle ends: posted work runs after the descriptor callbacks.
        // With c logged behind it, c cannot have been served in the cycle that registered it.
        mux->SetExec(&marker, nullptr);
    });
    mux->FDRegister(p1.r, &a, false);
    mux->FDRegister(p2.r, b.get(), false);
    mux->Run();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "exec", "c"}));
    EXPECT_EQ(firstPosition, 2); // after the wake-up pipe
}

TEST(IoMuxDescriptors, WritableDescriptorIsReportedEightTimesUntilOtherActivity) {
    auto mux = make_loop();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int writes = 0;
    // Does nothing when run; posting it merely counts as activity in the loop.
    Exec marker;
    std::vector<int> seen;
    Context w;
    Timer t2(mux.get(), [&] {
        // Records the count while the loop is quiet. t1 must see 8, and t2, started at the
        // twentieth report, must still see 20.
        seen.push_back(writes);
        mux->FDClose(&w);
        mux->Shutdown();
    });
    Timer t1(mux.get(), [&] { seen.push_back(writes); });
    // The timers start from the bursts themselves, so a loaded machine that is slow to begin
    // the loop cannot let a timer fall due in the middle of a burst.
    w.fn = [&](bool, bool write, int) {
        // The callback never writes to the socket, so it stays writable and only the loop's own
        // credit limits the number of reports.
        if (!write) return;
        ++writes;
        // After 8 reports the loop falls silent until t1 is due, which grants 8 more. At report 12
        // four of those are left, but the post sets the credit back to 8, so the second burst ends
        // at 20 instead of 16.
        if (writes == 8) t1.timer.Start(20); // a due timer re-arms
        // a post in the middle of the second burst re-arms the credit again
        if (writes == 12) mux->SetExec(&marker, nullptr);
        if (writes == 20) t2.timer.Start(20);
    };
    mux->FDRegister(sv[0], &w, true);
    mux->Run();
    // FDClose in the callback has already closed sv[0], so only the other end is left.
    close(sv[1]);
    // 8 while idle; a due timer re-arms: 8 more, but the post at 12 re-arms again: 8 after it.
    EXPECT_EQ(seen, (std::vector<int>{8, 20}));
}

TEST(IoMuxDescriptors, OneShotEventsFireOnce) {
    auto mux = make_loop();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int writes = 0;
    Context w([&](bool, bool write, int) {
        // Adds one for a write report and nothing for any other event.
        writes += write;
        if (writes == 2) {
            mux->FDClose(&w);
            mux->Shutdown();
        }
    });
    int seen = -1;
    Timer t1(mux.get(), [&] {
        seen = writes; // the always writable socket was reported once only
        // A one-shot request is used up by its first report and has to be made again. The second
        // report closes the socket and ends the loop, so the total is exactly 2.
        mux->FDSetEvents(&w, false, true);
    });
    mux->FDRegister(sv[0], &w, false);
    mux->FDSetEvents(&w, false, true);
    t1.timer.Start(10);
    mux->Run();
    close(sv[1]);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(writes, 2);
}

TEST(IoMuxDescriptors, HangupAndErrorAreFlagged) {
    auto mux = make_loop();
    StderrCapture capture; // holds descriptors of its own: before the closed number is taken
    Pipe hup, bad;
    close(hup.w);
    // After the close this number can be given out again, so the pipe object must no longer hold
    // it.
    hup.w = -1;
    int closedFd = bad.r;
    close(bad.r);
    bad.r = -1;
    Context h, e;
    // The two events may come in either order; whichever is handled last ends the loop.
    int pending = 2;
    h.fn = [&](bool, bool, int) {
        EXPECT_TRUE(h.isHangup);
        EXPECT_FALSE(h.isError);
        mux->FDUnregister(&h);
        if (--pending == 0) mux->Shutdown();
    };
    e.fn = [&](bool read, bool write, int) {
        EXPECT_TRUE(e.isError);
        EXPECT_FALSE(read || write);
        mux->FDUnregister(&e);
        if (--pending == 0) mux->Shutdown();
    };
    mux->FDRegister(hup.r, &h, false);
    // Registering a number that is not open is accepted; the fault only appears when the loop
    // polls it, and then as isError with neither read nor write set.
    mux->FDRegister(closedFd, &e, false);
    mux->Run();
    auto lines = capture.Lines();
    EXPECT_TRUE(contains_line(lines, "IoMux::Run poll error:00000020!"));
    EXPECT_FALSE(contains_line(lines, "poll error:00000010"));
}

TEST(IoMuxDescriptors, CanAcceptFdRefusesAtTheLimit) {
    auto mux = make_loop();
    std::vector<std::unique_ptr<Pipe>> pipes;
    std::vector<std::unique_ptr<Context>> contexts;
    // 249 pipes give 498 descriptors, which together with the loop's own two reach the limit of
    // 500 exactly. After 497 one place is left: 500 - 497 - 2 = 1.
    for (int i = 0; i < 249; i++) {
        pipes.push_back(std::make_unique<Pipe>());
        for (int fd : {pipes.back()->r, pipes.back()->w}) {
            contexts.push_back(std::make_unique<Context>());
            ASSERT_TRUE(mux->FDRegister(fd, contexts.back().get(), false));
            if (contexts.size() == 497) {
                EXPECT_TRUE(mux->CanAcceptFD());
                EXPECT_EQ(mux->FDRoom(), 500 - 497 - 2); // and the two of the loop itself
            }
        }
    }
    StderrCapture capture;
    EXPECT_FALSE(mux->CanAcceptFD());
    EXPECT_EQ(capture.Stop(), "IoMux::CanAcceptFD out of FDs cur:500!\n");
    EXPECT_EQ(mux->FDRoom(), 0);
    // The room depends on what is registered, not on what is open: the descriptor stays open here,
    // yet its place is free again.
    mux->FDUnregister(contexts.back().get());
    EXPECT_TRUE(mux->CanAcceptFD());
    EXPECT_EQ(mux->FDRoom(), 1);
    // The last context is unregistered for the second time here, which the loop has to accept.
    for (auto& c : contexts) mux->FDUnregister(c.get());
}

// The descriptors the process may still open: each one opened is one fewer.
TEST(IoMuxDescriptors, FreeDescriptorsCountWhatIsOpen) {
    const long before = free_descriptors();
    // The pipe below needs two descriptors, so without this check a process near its limit would
    // fail for a different reason.
    ASSERT_GT(before, 2);
    {
        Pipe pipe;
        EXPECT_EQ(free_descriptors(), before - 2);
    }
    EXPECT_EQ(free_descriptors(), before);
}

TEST(IoMuxDescriptors, ConfiguredLimitAndTableCapacity) {
    // The value asked for, the limit that results and the first log line. 300 is raised to 500,
    // 1000 becomes 990, 5000 is held at 2000, and 0 keeps the default without a log line.
    struct Case {
        int config;
        int maxFd;
        const char* log;
    };
    const Case cases[] = {{0, 500, nullptr},
                          {300, 500, "IoMux::SetConfig maxFd:500"},
                          {1000, 990, "IoMux::SetConfig maxFd:990"},
                          {5000, 2000, "IoMux::SetConfig maxFd:2000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        auto mux = make_loop(c.config);
        Exec stop([&](void*) { mux->Shutdown(); });
        mux->SetExec(&stop, nullptr);
        StderrCapture capture;
        mux->Run();
        auto lines = capture.Lines();
        EXPECT_EQ(mux->MaxFd(), c.maxFd);
        if (c.log)
            EXPECT_EQ(lines.at(0), c.log);
        else
            EXPECT_FALSE(contains_line(lines, "SetConfig"));
    }

    // The table never takes more than its capacity, whatever the callers check.
    auto mux = make_loop(5000);
    Pipe p;
    std::vector<std::unique_ptr<Context>> contexts;
    int notified = 0;
    // All contexts share one descriptor: the table counts entries, not distinct numbers, so it can
    // be filled without opening thousands of files. One entry is already taken before the first
    // context registers, hence the minus one.
    for (int i = 0; i < IoMux::TABLE_CAPACITY - 1; i++) {
        contexts.push_back(std::make_unique<Context>([&](bool, bool, int) { notified++; }));
        ASSERT_TRUE(mux->FDRegister(p.r, contexts.back().get(), false)) << i;
    }
    Context refused;
    StderrCapture capture;
    EXPECT_FALSE(mux->FDRegister(p.r, &refused, false));
    EXPECT_FALSE(refused.registered);
    EXPECT_NE(capture.Stop().find("IoMux::FDRegister #ERROR poll table full"), std::string::npos);
    // a full table still polls every entry
    ASSERT_EQ(write(p.w, "x", 1), 1);
    Exec stop([&](void*) { mux->Shutdown(); });
    // The timer lets the loop poll before the stop is posted. No callback reads the byte, so the
    // pipe stays readable and each poll reports all contexts.
    Timer t(mux.get(), [&] { mux->SetExec(&stop, nullptr); });
    t.timer.Start(1);
    mux->Run();
    EXPECT_GE(notified, IoMux::TABLE_CAPACITY - 1);
    // A whole multiple of the number of contexts means that no cycle served just a part of the
    // table.
    EXPECT_EQ(notified % (IoMux::TABLE_CAPACITY - 1), 0);
    for (auto& c : contexts) mux->FDUnregister(c.get());
}

// The soft descriptor limit after a loop was created in a child process that started with these
// limits; -1 when the child could not set them or report.
long soft_limit_after_loop_start(rlim_t soft, rlim_t hard) {
    int report[2];
    if (pipe(report) != 0) return -1;
    // The limits are changed in a child because an ordinary process cannot raise a hard limit
    // again once it is lowered, and the tests that follow need theirs.
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        rlimit limit{soft, hard};
        long result = -1;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            // Creating the loop is all it takes to adjust the limit; Run is not needed.
            delete IIoMux::Create(0);
            if (getrlimit(RLIMIT_NOFILE, &limit) == 0) result = static_cast<long>(limit.rlim_cur);
        }
        ssize_t n = write(report[1], &result, sizeof(result));
        // _exit leaves at once, without the exit handlers and buffered output that the child
        // inherited from the test program.
        _exit(n == sizeof(result) ? 0 : 1);
    }
    // The parent's copy of the write end has to go first, or the read below would wait forever if
    // the child died without reporting.
    close(report[1]);
    long result = -1;
    if (pid < 0 || read(report[0], &result, sizeof(result)) != sizeof(result)) result = -1;
    close(report[0]);
    // Collects the child so that no zombie process stays behind.
    if (pid > 0) waitpid(pid, nullptr, 0);
    return result;
}

TEST(IoMuxDescriptors, StartRaisesTheSoftDescriptorLimitToTheTableAsFarAsTheHardLimitAllows) {
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    // The cases set hard limits up to 4096, which an ordinary process can do only if its own hard
    // limit is at least that high.
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max < 4096) GTEST_SKIP() << "skipped: hard limit below 4096";
    struct Case {
        rlim_t soft, hard;
        long expected;
    };
    const Case cases[] = {
        {256, 4096, IoMux::TABLE_CAPACITY}, // the usual case: raised to the table
        {256, 1500, 1500},                  // the hard limit caps it
        {3000, 4096, 3000},                 // a higher limit is never lowered
        {256, 256, 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(soft_limit_after_loop_start(c.soft, c.hard), c.expected) << c.soft << "/" << c.hard;
}

TEST(IoMuxDescriptors, CloseTwiceNeverReachesAReusedDescriptor) {
    auto mux = make_loop();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Context ctx;
    mux->FDRegister(fds[0], &ctx, false);
    mux->FDClose(&ctx);
    EXPECT_FALSE(ctx.registered);
    // Clearing the number is what keeps the second FDClose from closing whatever holds that number
    // by then.
    EXPECT_EQ(ctx.fd, -1);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1); // closed
    int reused = dup(fds[1]);
    ASSERT_EQ(reused, fds[0]); // the lowest free number comes back at once
    mux->FDClose(&ctx);
    EXPECT_NE(fcntl(reused, F_GETFD), -1) << "the second close hit the new owner";
    close(reused);
    close(fds[1]);
}

// ---- shutdown ----------------------------------------------------------------------------------

class Handler : public IShutdownHandler {
public:
    // Both must be set before the loop can call them, as calling an empty std::function throws.
    std::function<void()> onShutdown, onTimeout;
    void Shutdown() override { onShutdown(); }
    void ShutdownTimeout() override { onTimeout(); }
};

TEST(IoMuxShutdown, RunEndsOnlyAfterBothHandlersUnregistered) {
    for (bool viaTimeout : {false, true}) {
        SCOPED_TRACE(viaTimeout ? "second cut short by ShutdownTimeout" : "second finishes by itself");
        auto mux = make_loop();
        std::vector<std::string> events;
        Handler h1, h2;
        Timer finish(mux.get(), [&] {
            events.push_back("h2 done");
            // Until this call the loop has to keep running although Shutdown was already
            // requested; otherwise the 5 ms timer would never fire.
            mux->UnregisterShutdownHandler(&h2);
        });
        Exec timeout([&](void*) { mux->ShutdownTimeout(); });
        h1.onShutdown = [&] {
            events.push_back("h1");
            // Unregisters from inside the handler's own Shutdown call, so the loop must cope with
            // its list of handlers changing while it notifies them; h2 still has to be told.
            mux->UnregisterShutdownHandler(&h1);
        };
        // h1 is gone from the list when ShutdownTimeout is called, so this entry must not appear
        // in the record.
        h1.onTimeout = [&] { events.push_back("h1 timeout"); };
        h2.onShutdown = [&] {
            events.push_back("h2");
            // The timeout is posted rather than called on the spot, so it arrives after the round
            // of Shutdown calls is over.
            if (viaTimeout)
                mux->SetExec(&timeout, nullptr);
            else
                finish.timer.Start(5);
        };
        h2.onTimeout = [&] {
            events.push_back("h2 timeout");
            mux->UnregisterShutdownHandler(&h2);
        };
        mux->RegisterShutdownHandler(&h1);
        mux->RegisterShutdownHandler(&h2);
        Exec start([&](void*) { mux->Shutdown(); });
        mux->SetExec(&start, nullptr);
        StderrCapture capture;
        mux->Run();
        auto lines = capture.Lines();
        EXPECT_TRUE(contains_line(lines, "IoMux::OnShutdown e=0"));
        if (viaTimeout)
            EXPECT_EQ(events, (std::vector<std::string>{"h1", "h2", "h2 timeout"}));
        else
            EXPECT_EQ(events, (std::vector<std::string>{"h1", "h2", "h2 done"}));
    }
}

TEST(IoMuxShutdown, WithoutHandlersRunEndsAfterTheCycle) {
    auto mux = make_loop();
    std::vector<std::string> events;
    Exec later([&](void*) { events.push_back("later"); });
    Exec sameCycle([&](void*) { events.push_back("same cycle"); });
    Exec stop([&](void*) {
        events.push_back("stop");
        mux->Shutdown();
        // sameCycle was queued before the loop started and belongs to the running batch, so it
        // still runs. This post comes after the shutdown request and is dropped.
        mux->SetExec(&later, nullptr); // for a next cycle that never comes
    });
    mux->SetExec(&stop, nullptr);
    mux->SetExec(&sameCycle, nullptr);
    StderrCapture capture;
    mux->Run();
    // With no handler registered the message says e=1; the tests that register handlers see e=0.
    EXPECT_TRUE(contains_line(capture.Lines(), "IoMux::OnShutdown e=1"));
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "same cycle"}));
}

// ---- signals -----------------------------------------------------------------------------------

class Listener : public UIoSignalHandler {
public:
    // Filled on the loop thread in order of arrival.
    std::vector<int> signals;
    void IoSignal(int signal) override { signals.push_back(signal); }
};

// One signal and what the loop should do with it: end by itself, or only log and pass it on.
struct SignalCase {
    int signal;
    bool shutdown;
    const char* log; // CheckSignals line, or null
};

// Sends the signal to the process from another thread while the loop sleeps without a timeout.
void run_signal_case(const SignalCase& c) {
    auto mux = make_loop();
    Listener listener;
    mux->RegisterSignalHandler(&listener);
    // Atomic because the sending thread polls it while the loop thread counts.
    std::atomic<int> cycles{0};
    Extension ext([&](int timeout) {
        // No timer is running, so the loop must be about to sleep without limit. Only the signal
        // can wake it then.
        EXPECT_EQ(timeout, -1);
        int n = ++cycles;
        if (c.shutdown) return; // the signal alone must end the loop
        // A signal that lands on the loop thread interrupts poll(); its byte is read a cycle later.
        bool handled = c.signal == SIGPIPE ? n >= 2 : !listener.signals.empty();
        if (handled) mux->Shutdown();
    });
    mux->SetMainLoopExtension(&ext);
    std::thread sender([&] {
        while (cycles.load() == 0) std::this_thread::yield();
        // Sent only after the first cycle has begun, when Run has its handlers in place. Earlier,
        // the default action would end the test process.
        kill(getpid(), c.signal);
    });
    Watchdog watchdog(mux.get(), 10000);
    StderrCapture capture;
    mux->Run();
    watchdog.Finish();
    sender.join();
    auto lines = capture.Lines();
    EXPECT_FALSE(watchdog.fired) << "the signal did not wake the loop";
    EXPECT_EQ(contains_line(lines, "IoMux::CheckSignals shutdown"), c.shutdown);
    EXPECT_GE(cycles.load(), c.shutdown ? 1 : 2);
    if (c.log) {
        EXPECT_TRUE(contains_line(lines, c.log));
    }
    // Only these two reach the listener, exactly once each. The signals that end the loop and
    // SIGPIPE leave its record empty.
    if (c.signal == SIGHUP || c.signal == SIGUSR1)
        EXPECT_EQ(listener.signals, std::vector<int>{c.signal});
    else
        EXPECT_TRUE(listener.signals.empty());
    if (c.signal == SIGPIPE) {
        EXPECT_FALSE(contains_line(lines, "IoMux::CheckSignals"));
    }

    struct sigaction current;
    // With a null new action this call only reads the current disposition.
    sigaction(c.signal, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "disposition restored when Run returns";
}

TEST(IoMuxSignals, SignalsFromOutsideWakeTheLoop) {
    const SignalCase cases[] = {
        {SIGTERM, true, "IoMux::CheckSignals shutdown"},
        {SIGINT, true, "IoMux::CheckSignals shutdown"},
        {SIGHUP, false, "IoMux::CheckSignals SIGHUP"},
        {SIGUSR1, false, "IoMux::CheckSignals SIGUSR1"},
        {SIGPIPE, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        run_signal_case(c);
    }
}

TEST(IoMuxSignals, RaisedSigtermTakesTheShutdownPath) {
    auto mux = make_loop();
    Handler h;
    bool asked = false;
    h.onShutdown = [&] {
        asked = true;
        mux->UnregisterShutdownHandler(&h);
    };
    h.onTimeout = [] {};
    mux->RegisterShutdownHandler(&h);
    // raise runs the handler on the loop thread itself, in the middle of a timer callback. The
    // request must be noted there and acted on later, through the registered shutdown handler and
    // not by ending the process.
    Timer t(mux.get(), [] { raise(SIGTERM); });
    t.timer.Start(1);
    StderrCapture capture;
    mux->Run();
    auto lines = capture.Lines();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(contains_line(lines, "IoMux::CheckSignals shutdown"));
    EXPECT_TRUE(contains_line(lines, "IoMux::OnShutdown e=0"));
}

bool blocked_here(int signal) {
    sigset_t now;
    // A null set changes nothing and returns the calling thread's current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, signal) == 1;
}

// A program blocks SIGTERM until its loop runs: one sent during start-up waits, and the loop takes
// it when it starts, by the shutdown path; afterwards the thread blocks it again.
TEST(IoMuxSignals, SigtermPendingBeforeRunEndsTheLoopInOrder) {
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Must happen before the signal is sent, or SIGTERM would take its default action and end the
    // test program. The old mask is kept for the end.
    pthread_sigmask(SIG_BLOCK, &term, &saved);
    {
        auto mux = make_loop();
        Handler h;
        bool asked = false;
        h.onShutdown = [&] {
            asked = true;
            mux->UnregisterShutdownHandler(&h);
        };
        h.onTimeout = [] {};
        mux->RegisterShutdownHandler(&h);
        pthread_kill(pthread_self(), SIGTERM); // pending on this thread only
        Watchdog watchdog(mux.get(), 10000);
        StderrCapture capture;
        mux->Run();
        watchdog.Finish();
        EXPECT_FALSE(watchdog.fired) << "the pending signal never reached the loop";
        EXPECT_TRUE(asked);
        EXPECT_TRUE(contains_line(capture.Lines(), "IoMux::CheckSignals shutdown"));
        EXPECT_TRUE(blocked_here(SIGTERM)) << "the thread's mask is restored when Run returns";
    }
    // The loop has to have consumed the signal by now: if it were still pending, unblocking it
    // here would end the process.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

TEST(IoMuxSignals, WorkersStartedUnderTheGuardLeaveTheSignalsToTheLoop) {
    std::vector<int> blockedInWorker;
    {
        LoopSignalsBlocked guard;
        // A new thread inherits the mask of the thread that creates it, so the guard has to be
        // alive at this line. Joining before the check also makes reading the vector free of a
        // race.
        std::thread worker([&] {
            for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1})
                if (blocked_here(s)) blockedInWorker.push_back(s);
        });
        worker.join();
    }
    EXPECT_EQ(blockedInWorker, (std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1}));
    EXPECT_FALSE(blocked_here(SIGTERM)) << "the guard restores the creating thread's mask";
}

// ---- other threads -----------------------------------------------------------------------------

TEST(IoMuxThreads, StartLockedWakesASleepingLoop) {
    auto mux = make_loop();
    bool fired = false;
    Timer t(mux.get(), [&] {
        fired = true;
        mux->Shutdown();
    });
    // Shared with the starter thread, hence atomic. fired needs no such care, as Run executes the
    // callback on the thread that reads it later.
    std::atomic<bool> asleep{false};
    Extension ext([&](int timeout) {
        // A timeout of -1 means the loop is going to sleep without limit, so a timer started from
        // now on takes effect only if StartLocked also wakes the poll.
        if (timeout == -1) asleep = true;
    });
    mux->SetMainLoopExtension(&ext);
    std::thread starter([&] {
        while (!asleep.load()) std::this_thread::yield();
        t.timer.StartLocked(1); // the loop polls without a timeout right now
    });
    Watchdog watchdog(mux.get(), 10000);
    mux->Run();
    watchdog.Finish();
    starter.join();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(watchdog.fired) << "the timer only fired because the watchdog woke the loop";
}

// ---- clock functions ---------------------------------------------------------------------------

TEST(ClockFunctions, WallClockAndBrokenDownTime) {
    int64_t ms = get_time_ms();
    int64_t sys =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The two readings are taken one after the other, so they are allowed to differ by up to a
    // second.
    EXPECT_LE(std::llabs(sys - ms), 1000);

    // Fields as in struct tm: years since 1900, months and days of the year from 0, and Sunday as
    // weekday 0. So 123, 10, 14 is 14 November 2023, and day 59 in the last case is 29 February
    // 2000.
    struct Case {
        int64_t ms;
        int year, mon, mday, hour, min, sec, wday, yday;
    };
    const Case cases[] = {
        {0, 70, 0, 1, 0, 0, 0, 4, 0},
        {1700000000123, 123, 10, 14, 22, 13, 20, 2, 317},
        {-1500, 69, 11, 31, 23, 59, 59, 3, 364}, // truncated toward zero: -1 s
        {951782400000, 100, 1, 29, 0, 0, 0, 2, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        struct tm t;
        std::memset(&t, 0, sizeof(t));
        t.tm_gmtoff = 12345; // beyond the nine standard fields: untouched
        time_ms_to_tm(c.ms, &t);
        EXPECT_EQ(t.tm_year, c.year);
        EXPECT_EQ(t.tm_mon, c.mon);
        EXPECT_EQ(t.tm_mday, c.mday);
        EXPECT_EQ(t.tm_hour, c.hour);
        EXPECT_EQ(t.tm_min, c.min);
        EXPECT_EQ(t.tm_sec, c.sec);
        EXPECT_EQ(t.tm_wday, c.wday);
        EXPECT_EQ(t.tm_yday, c.yday);
        EXPECT_EQ(t.tm_isdst, 0);
        EXPECT_EQ(t.tm_gmtoff, 12345);
    }
}

TEST(ClockFunctions, TmToTimeReadsLocalTime) {
    const char* old = getenv("TZ");
    // Copied, since the setenv calls below may invalidate the pointer from getenv; later old only
    // tells whether the variable was set.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm t;
    // The broken-down time has no field for milliseconds, so the 999 are lost and the way back
    // gives a whole second.
    time_ms_to_tm(1700000000999, &t);
    EXPECT_EQ(tm_to_time_ms(&t), 1700000000000);
    setenv("TZ", "CET-1", 1); // one hour east of UTC, no daylight saving
    tzset();
    // The same fields now mean local time one hour ahead of UTC, so the instant they name is an
    // hour earlier.
    EXPECT_EQ(tm_to_time_ms(&t), 1700000000000 - 3600 * 1000);
    struct tm bad;
    std::memset(&bad, 0, sizeof(bad));
    // A year and a month this large exceed what the conversion can represent, and the result is
    // then 0 and not a negative time.
    bad.tm_year = 0x7FFFFFFF;
    bad.tm_mon = 0x7FFFFFFF;
    EXPECT_EQ(tm_to_time_ms(&bad), 0);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
