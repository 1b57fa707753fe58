/*
 * Supplies the pieces that tests of the I/O loop share: adapters that pass the loop's callbacks on
 * to std::function members, a pipe that closes its own ends, and a watchdog. A test states its
 * reaction as a lambda, and Exec, Timer and Context do nothing while theirs is empty. The watchdog
 * waits on a second thread and acts on the loop by posting an Exec to it.
 */
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "client/core/iomux.h"

namespace looptest {

// The cast is unchecked and relies on Create() returning an IoMux. The caller owns the result.
inline std::unique_ptr<IoMux> make_loop(int config = 0) {
    return std::unique_ptr<IoMux>(static_cast<IoMux*>(IIoMux::Create(config)));
}

// The monotonic clock does not jump when the system time is set. 2 s and 345678901 ns give 2345.
inline int64_t mono_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Exec : public UIoExec {
public:
    explicit Exec(std::function<void(void*)> fn = {}) : fn(std::move(fn)) {}
    void IoExec(void* context) override {
        if (fn) fn(context);
    }
    std::function<void(void*)> fn;
};

// A timer with its own owner calling a function.
class Timer : public UTimer {
public:
    Timer(IIoMux* mux, std::function<void()> fn = {}) : timer(mux, this), fn(std::move(fn)) {}
    void TimerOnTimeout(ITimer*) override {
        if (fn) fn();
    }
    ITimer timer;
    std::function<void()> fn;
};

class Context : public UIoContext {
public:
    explicit Context(std::function<void(bool, bool, int)> fn = {}) : fn(std::move(fn)) {}
    void IoContextNotify(bool read, bool write, int position) override {
        if (fn) fn(read, write, position);
    }
    std::function<void(bool, bool, int)> fn;
};

class Extension : public IIoMainLoopExtension {
public:
    explicit Extension(std::function<void(int)> fn) : fn(std::move(fn)) {}
    // Has no check for an empty function, which would throw std::bad_function_call, so the
    // constructor offers no default.
    void BeforePoll(int timeout) override { fn(timeout); }
    std::function<void(int)> fn;
};

// An end that is -1 is not closed. A test that closes an end itself must set it to -1, or the
// destructor closes that number again.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe() {
        if (r >= 0) close(r);
        if (w >= 0) close(w);
    }
};

// Ends a loop that hangs (a fault under test) instead of blocking the suite: after `limit` ms
// without Finish() it posts a stop and records that it had to.
class Watchdog {
public:
    Watchdog(IoMux* mux, int limitMs)
        : stopper([mux, this](void*) {
              // Set from the posted call, so read it after Run() has returned.
              fired = true;
              mux->Shutdown();
          }) {
        thread = std::thread([this, mux, limitMs] {
            std::unique_lock<std::mutex> lock(m);
            // Testing done covers spurious wakeups and a Finish() that comes before this wait
            // begins.
            if (!cv.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return done; }))
                mux->SetExecLocked(&stopper, nullptr);
        });
    }
    ~Watchdog() { Finish(); }
    // Call after Run() returned.
    void Finish() {
        {
            // The lock must be released before the join, since the thread needs the mutex to leave
            // its wait.
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        // The destructor calls Finish() again, when there is nothing left to join. Joining there
        // keeps the thread from using members that are already destroyed.
        if (thread.joinable()) thread.join();
    }
    bool fired = false;

private:
    Exec stopper;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};

} // namespace looptest
