// KOLTSDK: the headset call-control service. The orchestrator's constructor starts the whole service;
// the main thread then only waits for the end.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "sdk/orchestrator/orchestrator.h"

namespace {

// How long an end signal that comes during the start-up waits for it to finish.
constexpr std::chrono::milliseconds kStartUpGrace{1000};

// Ends the process the way the signal's default action would.
[[noreturn]] void EndBySignal(int signal) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    _exit(128 + signal);
}

} // namespace

int main() {
    // Blocked before the first thread exists, so every thread inherits the mask and SIGINT and SIGTERM
    // reach only the waiter below.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    // The waiter runs from before the start-up, which may hang (on a log FIFO nobody reads, on a stuck
    // device). A start-up about to finish is let finish, so that the service goes down in order; one
    // that does not finish soon is not waited for: the signal then ends the process.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    int endSignal = 0;
    std::thread waiter([&] {
        int signal = 0;
        while (sigwait(&endSignals, &signal) != 0) {
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kStartUpGrace, [&] { return started; })) EndBySignal(signal);
        endSignal = signal;
        changed.notify_all();
    });

    std::unique_ptr<kolt_sdk::IOrchestrator> orchestrator(new kolt_sdk::COrchestrator());
    {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return endSignal != 0; });
    }
    waiter.join();
    // The device library's threads must be stopped before the process tears down its statics.
    orchestrator->ResetOrchestrator();
    orchestrator.reset();
    return 0;
}
