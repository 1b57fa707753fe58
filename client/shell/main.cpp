// The program tabulo: the shell starts the client core on its own thread and waits until the
// core's event loop has ended (SIGINT and SIGTERM end it in order), then runs the stop handshake.

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <vector>

#include "client/app/coremain.h"
#include "client/shell/ios_debug.h"
#include "client/signaling/signaling_start.h"

namespace {

sem_t coreEnded;

// Runs on the core thread when its event loop has ended.
void ios_reset_notify() {
    sem_post(&coreEnded);
}

} // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM stay blocked in every thread but the core's while its event loop runs:
    // one that comes before the loop waits for it, one that comes after it has ended is moot, and
    // neither ends the process by its default action with ports and the plug-in socket left open.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ios_debug_register();
    signaling_register_start_step();
    sem_init(&coreEnded, 0, 0);
    if (!StartClientCore(std::vector<std::string>(argv + 1, argv + argc), ios_reset_notify)) return 1;
    while (sem_wait(&coreEnded) != 0 && errno == EINTR) {
    }
    return StopClientCore();
}
