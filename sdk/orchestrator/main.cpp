// KOLTSDK: the headset call-control service. The orchestrator's constructor starts the whole service;
// the main thread then only waits for the end.

#include <signal.h>

#include <memory>

#include "sdk/orchestrator/orchestrator.h"

int main() {
    // Blocked before the first thread exists, so every thread inherits the mask and SIGINT and SIGTERM
    // reach only the sigwait below.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    std::unique_ptr<kolt_sdk::IOrchestrator> orchestrator(new kolt_sdk::COrchestrator());

    int signal = 0;
    while (sigwait(&endSignals, &signal) != 0) {
    }
    // The device library's threads must be stopped before the process tears down its statics.
    orchestrator->ResetOrchestrator();
    orchestrator.reset();
    return 0;
}
