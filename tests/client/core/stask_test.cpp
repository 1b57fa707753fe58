/*
 * Tests tasks whose work runs on worker threads while their user hears of progress and of the end
 * on the loop's thread. A typical test sets up a TaskLoop, a PoolContext on it and a Recorder,
 * starts its tasks and calls Run(), which comes back once the Recorder has counted the expected
 * ends and stopped the loop. Values written by the work are compared after that. Latches force the
 * thread orders that matter, so the tests do not depend on sleeping.
 */
#include "client/core/stask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/core/stask_threads.h"
#include "tests/support/task_loop.h"

namespace {

// Runs a function as its work; the function ends the task.
class FnTask : public STask {
public:
    // SStart() does not end the task itself. The function must call Complete() or Failed(), or the
    // Recorder never stops the loop and Run() does not return.
    FnTask(STaskContext* context, std::function<void(FnTask*)> work) : STask(context), work(std::move(work)) {}
    void SStart() override {
        // Written on the worker; the tests read it after Run() has returned.
        ranOn = std::this_thread::get_id();
        work(this);
    }
    std::function<void(FnTask*)> work;
    std::thread::id ranOn;
};

// Records what the loop thread hears, and on which thread.
class Recorder : public UTask {
public:
    // The parameter ends is the number of tasks that must complete or fail before the loop is
    // stopped. If it is too high the loop keeps running; if too low, Run() returns before all
    // results are in.
    explicit Recorder(TaskLoop& loop, int ends = 1) : loop(loop), endsLeft(ends) {}
    void TaskComplete(ITask*) override { end("complete"); }
    void TaskFailed(ITask*) override { end("failed"); }
    void TaskProgress(ITask*, unsigned progress) override {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        events.push_back("progress " + std::to_string(progress));
    }
    void end(const std::string& what) {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        events.push_back(what);
        // Runs before the count goes down, so the hook can start a further task while the loop is
        // still going.
        if (onEnd) onEnd();
        if (--endsLeft == 0) loop.Stop();
    }

    TaskLoop& loop;
    int endsLeft;
    std::vector<std::string> events;
    std::function<void()> onEnd;
    // Takes the constructing thread as the loop thread, so a Recorder must be created on the
    // thread that calls Run().
    std::thread::id loopThread = std::this_thread::get_id();
};

TEST(STask, CompletesAndFailsOnTheLoopThread) {
    TaskLoop loop;
    PoolContext context(loop.get());
    Recorder user(loop, 2);
    FnTask good(&context, [](FnTask* t) { t->Complete(); });
    FnTask bad(&context, [](FnTask* t) { t->Failed(); });
    good.Start(&user);
    bad.Start(&user);
    loop.Run();
    ASSERT_EQ(user.events.size(), 2u);
    // The two tasks run on different workers and may end in either order, so only the presence of
    // each event is checked.
    EXPECT_NE(std::find(user.events.begin(), user.events.end(), "complete"), user.events.end());
    EXPECT_NE(std::find(user.events.begin(), user.events.end(), "failed"), user.events.end());
    EXPECT_NE(good.ranOn, std::this_thread::get_id());
    EXPECT_EQ(context.BusyCount(), 0u);
}

TEST(STask, SecondTaskRunsOnTheIdleThread) {
    TaskLoop loop;
    PoolContext context(loop.get());
    Recorder user(loop, 2);
    FnTask first(&context, [](FnTask* t) { t->Complete(); });
    FnTask second(&context, [](FnTask* t) { t->Complete(); });
    // Runs inside the callback for the first end. The worker must already count as idle by then,
    // and Start() must move it from idle to busy at once, without waiting for the loop.
    user.onEnd = [&] {
        if (user.events.size() == 1) {
            EXPECT_EQ(context.IdleCount(), 1u);
            second.Start(&user);
            EXPECT_EQ(context.IdleCount(), 0u);
            EXPECT_EQ(context.BusyCount(), 1u);
        }
    };
    first.Start(&user);
    loop.Run();
    EXPECT_EQ(user.events, (std::vector<std::string>{"complete", "complete"}));
    // Equal thread ids and one idle worker at the end show that no second thread was started.
    EXPECT_EQ(first.ranOn, second.ranOn);
    EXPECT_EQ(context.IdleCount(), 1u);
}

TEST(STask, TasksAtTheSameTimeUseTwoThreads) {
    TaskLoop loop;
    PoolContext context(loop.get());
    Recorder user(loop, 2);
    std::latch bothRunning(2); // each work waits for the other: only two threads can finish
    auto work = [&](FnTask* t) {
        bothRunning.arrive_and_wait();
        t->Complete();
    };
    FnTask a(&context, work), b(&context, work);
    a.Start(&user);
    b.Start(&user);
    // The loop has not run yet: a worker counts as busy from Start() on.
    EXPECT_EQ(context.BusyCount(), 2u);
    loop.Run();
    EXPECT_EQ(user.events.size(), 2u);
    EXPECT_NE(a.ranOn, b.ranOn);
    EXPECT_EQ(context.IdleCount(), 2u);
    EXPECT_EQ(context.BusyCount(), 0u);
}

TEST(STask, ProgressArrivesInOrderBeforeCompletion) {
    TaskLoop loop;
    PoolContext context(loop.get());
    Recorder user(loop);
    FnTask task(&context, [](FnTask* t) {
        // Sends 0, 7, 14 and so on up to 63. The values differ, so a notice that is lost, merged
        // or out of order shows up in the comparison below.
        for (unsigned i = 0; i < 10; ++i) t->Progress(i * 7);
        t->Complete();
    });
    task.Start(&user);
    loop.Run();
    std::vector<std::string> expected;
    for (unsigned i = 0; i < 10; ++i) expected.push_back("progress " + std::to_string(i * 7));
    expected.push_back("complete");
    EXPECT_EQ(user.events, expected);
}

// The work waits for commands from the loop thread on its worker's signal.
class PingTask : public STask {
public:
    using STask::STask;
    // Called on the loop thread while the work is running, to release the wait() in SStart().
    void Signal() { thread->signal(); }
    void SStart() override {
        // Each round reports first and then waits, because the signal is the answer to the report.
        // The answer may arrive before wait() is entered, so a signal must be kept until it is
        // taken; if it were lost, the work would hang.
        for (unsigned i = 1; i <= 3; ++i) {
            Progress(i);
            thread->wait();
        }
        Complete();
    }
};

TEST(STask, WorkWaitsForSignalsFromTheLoop) {
    TaskLoop loop;
    PoolContext context(loop.get());
    struct Pinger : Recorder {
        using Recorder::Recorder;
        PingTask* task = nullptr;
        void TaskProgress(ITask* t, unsigned progress) override {
            Recorder::TaskProgress(t, progress);
            // Answers each notice with one signal, so three notices release the three waits.
            task->Signal();
        }
    } user(loop);
    PingTask task(&context);
    user.task = &task;
    task.Start(&user);
    loop.Run();
    EXPECT_EQ(user.events, (std::vector<std::string>{"progress 1", "progress 2", "progress 3", "complete"}));
}

// A signal that reaches the worker after the work has taken its last one (a second answer to a
// progress notice, a stop sent while the block was already on its way) must not run the ended
// task a second time: its user may already have deleted it.
TEST(STask, LateSignalDoesNotRunTheEndedTaskAgain) {
    TaskLoop loop;
    // Held by pointer so that the test can choose when the worker is joined, or give up the
    // context without joining it.
    auto context = std::make_unique<PoolContext>(loop.get());
    std::latch lateSignalSent(1);
    // Atomic because the worker increments it while the test reads it on the loop thread.
    std::atomic<int> runs{0};
    struct LateTask : PingTask {
        using PingTask::PingTask;
        std::latch* lateSignalSent;
        std::atomic<int>* runs;
        // The first notice is answered by a signal that wait() takes. The second is answered too,
        // but nothing waits for that signal, so it is still pending on the worker when Complete()
        // is called. A worker that took it for a new start would run the task again and raise runs
        // to 2.
        void SStart() override {
            ++*runs;
            Progress(1);
            thread->wait();
            Progress(2);
            lateSignalSent->wait(); // the work ends only after the late signal
            Complete();
        }
    } task(context.get());
    task.lateSignalSent = &lateSignalSent;
    task.runs = &runs;
    struct Answerer : Recorder {
        using Recorder::Recorder;
        LateTask* task = nullptr;
        std::latch* lateSignalSent = nullptr;
        void TaskProgress(ITask* t, unsigned progress) override {
            Recorder::TaskProgress(t, progress);
            // No signal goes to a task that has already reported its end.
            if (done) return;
            task->Signal();
            // Must follow Signal(). In the opposite order the work could end before the late
            // signal was sent, and the case under test would not arise.
            if (progress == 2) lateSignalSent->count_down();
        }
        void TaskComplete(ITask* t) override {
            done = true;
            Recorder::TaskComplete(t);
        }
        bool done = false;
    } user(loop);
    user.task = &task;
    user.lateSignalSent = &lateSignalSent;
    task.Start(&user);
    loop.Run();
    EXPECT_EQ(user.events, (std::vector<std::string>{"progress 1", "progress 2", "complete"}));
    if (runs != 1) {
        ADD_FAILURE() << "the ended task ran again";
        context.release(); // its worker waits inside the second run and could not be joined
        return;
    }
    context.reset(); // joins the worker while the task still exists
    // The count is final only after the join, since a second run could still have started after
    // the check above.
    EXPECT_EQ(runs, 1);
}

TEST(STask, UserMayDeleteTheTaskInItsCallback) {
    TaskLoop loop;
    PoolContext context(loop.get());
    struct Deleter : UTask {
        TaskLoop* loop;
        void TaskComplete(ITask* t) override {
            // The object is an FnTask deleted through its ITask base, which requires a virtual
            // destructor. Whoever makes this callback must not touch the task afterwards.
            delete t;
            loop->Stop();
        }
        void TaskFailed(ITask*) override { ADD_FAILURE(); }
    } user;
    user.loop = &loop;
    auto* task = new FnTask(&context, [](FnTask* t) { t->Complete(); });
    task->Start(&user);
    loop.Run();
    // The worker is idle again although its task is gone, so its return to the pool must not
    // depend on the task object.
    EXPECT_EQ(context.IdleCount(), 1u);
}

// A worker thread that cannot be started must not leave its task hanging.
class NoThreadContext : public PoolContext {
public:
    using PoolContext::PoolContext;
    bool giveObject = true; // a thread object whose launch fails, or none at all

protected:
    // Reports failure from launch() without starting anything, so the work cannot run.
    struct FailingThread : STaskLinuxThread {
        bool launch(STask*) override { return false; }
    };
    STaskThread* CreateThread() override { return giveObject ? new FailingThread() : nullptr; }
};

TEST(STask, WorkerThatCannotBeCreatedFailsTheTask) {
    // Both kinds of failure must look the same to the user: one "failed", delivered by the loop.
    for (bool giveObject : {true, false}) {
        TaskLoop loop;
        NoThreadContext context(loop.get());
        context.giveObject = giveObject;
        Recorder user(loop);
        std::atomic<bool> ran{false};
        FnTask task(&context, [&](FnTask* t) {
            ran = true;
            t->Complete();
        });
        task.Start(&user);
        EXPECT_TRUE(user.events.empty()) << "the failure is reported through the loop, not from Start";
        loop.Run();
        EXPECT_EQ(user.events, std::vector<std::string>{"failed"});
        EXPECT_FALSE(ran);
        // A worker that did not start must be left in neither count; a leftover busy one would
        // trip the check made when the context is destroyed.
        EXPECT_EQ(context.BusyCount(), 0u);
        EXPECT_EQ(context.IdleCount(), 0u);
    }
}

// Start() is not called, so the task has no user to notify. Failed() must cope with that and still
// set both flags, and Stop() records the request even though the task is already done.
TEST(ITask, FailedWithoutUserMarksFailedAndDone) {
    struct Plain : ITask {
        void Start(UTask* u) override { user = u; }
    } task;
    task.Failed();
    EXPECT_TRUE(task.failed);
    EXPECT_TRUE(task.done);
    task.Stop();
    EXPECT_TRUE(task.stopRequested);
}

// The statement of EXPECT_DEATH runs in a child process, so the worker left blocked in its work
// disappears with that process. The latch is never counted down, which keeps the worker busy when
// the context is deleted.
TEST(STaskDeathTest, ContextDestroyedWhileBusyAsserts) {
    EXPECT_DEATH(
        {
            TaskLoop loop;
            auto* context = new PoolContext(loop.get());
            std::latch never(1);
            FnTask task(context, [&](FnTask*) { never.wait(); });
            Recorder user(loop);
            task.Start(&user);
            delete context;
        },
        "STaskContext still busy threads");
}

TEST(STaskDeathTest, TaskDeletedWhileRunningAsserts) {
    EXPECT_DEATH(
        {
            TaskLoop loop;
            PoolContext context(loop.get());
            std::latch started(1);
            std::latch never(1);
            auto* task = new FnTask(&context, [&](FnTask*) {
                // Tells the test that the worker is now inside the work, which is the state the
                // delete below needs.
                started.count_down();
                // Keeps the task from ending, so the destructor is sure to find it still running.
                never.wait();
            });
            Recorder user(loop);
            task->Start(&user);
            // Deleted before the worker reached the work, the thread would call into a half
            // destroyed object instead of the work blocking.
            started.wait();
            delete task;
        },
        "STask::~STask deleted without waiting for complete or failed");
}

} // namespace
