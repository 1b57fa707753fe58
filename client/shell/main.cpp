// The program tabulo: the shell starts the client core on its own thread, serves the core's
// messages and its control socket on the main thread until the core's event loop has ended
// (SIGINT and SIGTERM end it in order), then runs the stop handshake.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "client/app/coremain.h"
#include "client/audio/ringer_start.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/shell/bridge/ios_forms_core.h"
#include "client/shell/headless_shell.h"
#include "client/shell/instance_lock.h"
#include "client/shell/ios_debug.h"
#include "client/shell/ios_main.h"
#include "client/shell/update_installer.h"
#include "client/signaling/signaling_start.h"

namespace {

// The core thread's body: the platform adapter and the forms bridge's root first, then the client.
int shell_core_body(IIoMux* iomux, int argc, char** argv) {
    ios_main platform(iomux);
    ios_forms forms;
    ios_main::WriteTraceHeader();
    return client_core_run(iomux, argc, argv);
}

// Does nothing: the signal neither ends the program nor carries over to the programs it starts, as an
// ignored disposition would.
void unused_signal(int) {}

} // namespace

int main(int argc, char** argv) {
    // SIGUSR2 and SIGALRM mean nothing to the program; by their default action they would end it with
    // its sockets left in the data folder.
    struct sigaction nothing {};
    nothing.sa_handler = unused_signal;
    nothing.sa_flags = SA_RESTART;
    sigemptyset(&nothing.sa_mask);
    sigaction(SIGUSR2, &nothing, nullptr);
    sigaction(SIGALRM, &nothing, nullptr);
    // SIGINT and SIGTERM stay blocked in every thread but the core's while its event loop runs:
    // one that comes before the loop waits for it, one that comes after it has ended is moot, and
    // neither ends the process by its default action with ports and the plug-in socket left open.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ios_debug_register();
    ringer_register_start_step();
    signaling_register_start_step();
    const std::string dataDir = tabulo_data_dir();
    // Before any socket of the folder is made: a second program would take them over.
    InstanceLock lock;
    switch (lock.Take(dataDir)) {
    case InstanceLock::Result::Locked:
        break;
    case InstanceLock::Result::HeldByOther:
        if (lock.Holder() > 0)
            std::fprintf(stderr, "tabulo: already running for the data folder %s (process %d)\n", dataDir.c_str(),
                         static_cast<int>(lock.Holder()));
        else
            std::fprintf(stderr, "tabulo: already running for the data folder %s\n", dataDir.c_str());
        return 1;
    case InstanceLock::Result::Failed:
        // Its sockets and files live there: without the folder nothing can run.
        std::fprintf(stderr, "tabulo: cannot use the data folder %s: %s\n", dataDir.c_str(),
                     std::strerror(lock.Error()));
        return 1;
    }
    HeadlessShell shell(dataDir);
    if (!shell.Open() && debug) debug->printf("shell: no control socket at %s", shell.SocketPath().c_str());
    std::vector<std::string> extra(argv + 1, argv + argc);
    // updates only where the file beside the program allows them
    const UpdateSettings updates = update_settings_read(update_program_folder());
    shell.SetInstallCommand(updates.installCommand);
    if (!updates.enabled) extra.push_back("--no-update-service");
    if (!StartCoreThread(core_command_line(dataDir, extra), HeadlessShell::CoreEnded, shell_core_body)) return 1;
    shell.Run();
    return StopClientCore();
}
