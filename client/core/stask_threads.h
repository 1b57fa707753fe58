#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/core/stask.h"

// A worker thread on POSIX threads. Its mutex and condition variable exist before the thread
// runs; the thread runs its first task at once and then sleeps until it is handed the next one
// or destroyed (only while idle).
class STaskLinuxThread : public STaskThread {
public:
    STaskLinuxThread() = default;
    ~STaskLinuxThread() override;

    bool launch(STask* task) override;
    void startTask(STask* task) override;
    void wait() override;
    void signal() override;

private:
    void Main();

    std::thread thread;
    std::mutex mutex;
    std::condition_variable cond;
    STask* task = nullptr;
    bool go = false;
    // A task was handed over and has not run yet. Separate from `go`, which the work's own
    // wait() shares: a signal that comes after the work took its last one must not run the
    // ended task again.
    bool pending = false;
    bool stop = false;
};
