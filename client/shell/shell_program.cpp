#include "client/shell/shell_program.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "client/app/coremain.h"
#include "client/audio/ringer_start.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/shell/bridge/ios_forms_core.h"
#include "client/shell/headless_shell.h"
#include "client/shell/instance_lock.h"
#include "client/shell/ios_debug.h"
#include "client/shell/ios_main.h"
#include "client/shell/trace/trace_files.h"
#include "client/shell/update_installer.h"
#include "client/signaling/signaling_start.h"

namespace {

// Does nothing: the signal neither ends the program nor carries over to the programs it starts, as an
// ignored disposition would.
void unused_signal(int) {}

} // namespace

void shell_prepare_process() {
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
}

int shell_core_body(IIoMux* iomux, int argc, char** argv) {
    ios_main platform(iomux);
    ios_forms forms;
    ios_main::WriteTraceHeader();
    return client_core_run(iomux, argc, argv);
}

std::vector<std::string> shell_core_arguments(const std::string& dataDir, const std::vector<std::string>& extra,
                                              std::string* installCommand) {
    std::vector<std::string> options = extra;
    const UpdateSettings updates = update_settings_read(update_program_folder());
    if (installCommand) *installCommand = updates.installCommand;
    if (!updates.enabled) options.push_back("--no-update-service");
    return core_command_line(dataDir, options);
}

bool shell_take_instance_lock(InstanceLock& lock, const std::string& dataDir) {
    switch (lock.Take(dataDir)) {
    case InstanceLock::Result::Locked:
        return true;
    case InstanceLock::Result::HeldByOther:
        if (lock.Holder() > 0)
            std::fprintf(stderr, "tabulo: already running for the data folder %s (process %d)\n", dataDir.c_str(),
                         static_cast<int>(lock.Holder()));
        else
            std::fprintf(stderr, "tabulo: already running for the data folder %s\n", dataDir.c_str());
        return false;
    case InstanceLock::Result::Failed:
        // Its sockets and files live there: without the folder nothing can run.
        std::fprintf(stderr, "tabulo: cannot use the data folder %s: %s\n", dataDir.c_str(),
                     std::strerror(lock.Error()));
        return false;
    }
    return false;
}

int run_headless(int argc, char** argv) {
    shell_prepare_process();
    const std::string dataDir = tabulo_data_dir();
    // Before any socket of the folder is made: a second program would take them over.
    InstanceLock lock;
    if (!shell_take_instance_lock(lock, dataDir)) return 1;
    // The trace files, which the log download offers, as the desktop program keeps them; the capture
    // runs while a log switch is on (the shell's save-log passes), so that standard error stays
    // direct otherwise.
    ios_log_set_folder(dataDir);
    HeadlessShell shell(dataDir);
    if (!shell.Open() && debug) debug->printf("shell: no control socket at %s", shell.SocketPath().c_str());
    std::string installCommand;
    const std::vector<std::string> arguments =
        shell_core_arguments(dataDir, std::vector<std::string>(argv + 1, argv + argc), &installCommand);
    shell.SetInstallCommand(installCommand);
    if (!StartCoreThread(arguments, HeadlessShell::CoreEnded, shell_core_body)) return 1;
    shell.Run();
    const int status = StopClientCore();
    if (ios_log_capture_on()) {
        ios_log_collect();
        ios_log_capture_stop();
    }
    return status;
}
