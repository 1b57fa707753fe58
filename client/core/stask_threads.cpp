/*
 * One worker thread that sleeps on a condition variable between tasks. launch or startTask stores
 * a task and raises pending; Main takes it, drops the lock and runs SStart. Once the thread runs,
 * the flags change only under the mutex, and the destructor raises stop and joins.
 */
#include "client/core/stask_threads.h"

#include <system_error>

#include "client/core/debug.h"
#include "client/core/iomux.h"

bool STaskLinuxThread::launch(STask* first) {
    if (!first) RAISE_ASSERT("STaskLinuxThread::STaskLinuxThread no user");
    task = first;
    go = true;
    pending = true;
    stop = false;
    try {
        // A new thread inherits the signal mask of its creator, so this object must exist before
        // the thread is made.
        LoopSignalsBlocked signalsStayWithTheLoop;
        thread = std::thread(&STaskLinuxThread::Main, this);
    } catch (const std::system_error& e) {
        if (debug) debug->printf("STaskLinuxThread::launch #ERROR thread not created (%s)", e.what());
        return false;
    }
    return true;
}

STaskLinuxThread::~STaskLinuxThread() {
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
            stop = true;
        }
        cond.notify_one();
        thread.join();
    }
}

void STaskLinuxThread::startTask(STask* next) {
    if (!next) RAISE_ASSERT("STaskLinuxThread::startTask no user");
    {
        std::lock_guard<std::mutex> lock(mutex);
        task = next;
        go = true;
        pending = true;
    }
    cond.notify_one();
}

void STaskLinuxThread::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return go; });
    go = false;
}

void STaskLinuxThread::signal() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    cond.notify_one();
}

void STaskLinuxThread::Main() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        cond.wait(lock, [this] { return pending || stop; });
        if (stop) break;
        pending = false;
        // Otherwise the work's first wait() would take the handover itself for a signal and return
        // at once.
        go = false;
        STask* current = task;
        // The work may call wait() and signal(), which lock the same mutex. During SStart a
        // startTask may also replace task, hence the local copy; pending then makes the loop run
        // the next task without sleeping.
        lock.unlock();
        current->SStart();
        lock.lock();
    }
}
