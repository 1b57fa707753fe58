// KOLTSDK: the headset call-control service. The orchestrator's constructor starts the whole service;
// the main thread then only waits for the end.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "sdk/common/common_utilities.h"
#include "sdk/orchestrator/instance_lock.h"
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

bool IsEndSignal(int signal) {
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

} // namespace

int main() {
    // One service per root, before anything of the service exists: a second one would take over the
    // first one's shared-memory segment and sockets. It only says so and ends. A lock that cannot be
    // had at all (a data folder the service cannot open) stops no start: the service then runs on its
    // defaults as before.
    kolt_sdk::InstanceLock instance(kolt_sdk::common_utils::CCommonUtilities::getSDKPath());
    if (instance.OtherRuns()) {
        std::cerr << "KOLTSDK not started: " << instance.Why() << std::endl;
        return 1;
    }
    if (!instance.Held()) std::cerr << "KOLTSDK runs without its one-instance lock: " << instance.Why() << std::endl;

    // Blocked before the first thread exists, so every thread inherits the mask and these signals reach
    // only the waiter below. SIGHUP (the terminal that started the service went away) stops it in order
    // as SIGINT and SIGTERM do; SIGUSR1, SIGUSR2 and SIGALRM mean nothing to the service and are
    // ignored instead of ending it.
    sigset_t waitedSignals;
    sigemptyset(&waitedSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&waitedSignals, signal);
    pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);

    // The waiter runs from before the start-up, which may hang (on a log FIFO nobody reads, on a stuck
    // device). A start-up about to finish is let finish, so that the service goes down in order; one
    // that does not finish soon is not waited for: the signal then ends the process.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    int endSignal = 0;
    std::thread waiter([&] {
        int signal = 0;
        while (sigwait(&waitedSignals, &signal) != 0 || !IsEndSignal(signal)) {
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
