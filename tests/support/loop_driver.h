#pragma once

// Runs an event loop on the test thread while a script drives it from a second thread (where it
// may block on peers): the script runs code on the loop and waits for conditions checked there,
// so the objects under test are touched on the loop thread only.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "client/core/iomux.h"
#include "tests/support/wait_limit.h"

class LoopDriver : public UIoExec, public UTimer {
public:
    explicit LoopDriver(IIoMux* mux) : mux(mux), watchdog(mux, this) {}

    // Runs the loop until the script has returned and `until` holds on the loop, then ends the
    // loop. A loop on which no call of the script has run for limitMs is ended with a failure: a
    // script of many steps may take long on a loaded machine, a hang is what stops its steps.
    void Play(
        std::function<void()> script, std::function<bool()> until = [] { return true; },
        int limitMs = kolt_test::kWaitLimitMs) {
        finalCheck = std::move(until);
        limit = static_cast<unsigned>(limitMs);
        watchdog.Start(limit);
        std::thread driver([&] {
            script();
            std::lock_guard<std::mutex> lock(m);
            scriptDone = true;
        });
        poll = std::make_unique<ITimer>(mux, this);
        poll->Start(5);
        mux->Run();
        driver.join();
        poll.reset();
        watchdog.Cancel();
    }

    // From the script: runs fn on the loop thread and returns once it has run; false (fn not run)
    // when the loop has ended.
    bool OnLoop(std::function<void()> fn) {
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> lock(m);
            ticket = ++posted;
            calls.push_back(std::move(fn));
        }
        // Not under our lock: posting takes the loop's mutex, which the loop holds while it runs
        // the calls under ours.
        mux->SetExecLocked(this, nullptr);
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ran >= ticket || ended; });
        return ran >= ticket;
    }

    // From the script: waits until pred holds on the loop thread; false after timeoutMs.
    bool Await(std::function<bool()> pred, int timeoutMs = kolt_test::kWaitLimitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            bool holds = false;
            if (!OnLoop([&] { holds = pred(); })) return false; // the loop has ended: nothing will change
            if (holds) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }

    void IoExec(void*) override {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(m);
                if (calls.empty()) return;
                fn = std::move(calls.front());
                calls.pop_front();
            }
            fn();
            {
                std::lock_guard<std::mutex> lock(m);
                ran++;
            }
            cv.notify_all();
            watchdog.Start(limit); // the script is making progress
        }
    }

    void TimerOnTimeout(ITimer* timer) override {
        if (timer == &watchdog) {
            ADD_FAILURE() << "the loop did not finish in time";
            End();
            return;
        }
        bool done;
        {
            std::lock_guard<std::mutex> lock(m);
            done = scriptDone;
        }
        if (done && finalCheck()) {
            End();
            return;
        }
        poll->Start(5);
    }

private:
    void End() {
        {
            std::lock_guard<std::mutex> lock(m);
            ended = true;
        }
        cv.notify_all();
        if (poll) poll->Cancel();
        mux->Shutdown();
    }

    IIoMux* mux;
    ITimer watchdog;
    std::unique_ptr<ITimer> poll;
    std::function<bool()> finalCheck;
    unsigned limit = kolt_test::kWaitLimitMs;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> calls;
    uint64_t posted = 0;
    uint64_t ran = 0;
    bool scriptDone = false;
    bool ended = false;
};
