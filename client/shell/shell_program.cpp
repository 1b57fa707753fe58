#include "client/shell/shell_program.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "client/app/appclientmain.h"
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

constexpr const char HELP[] =
    "Options:\n"
    "  --http=PORT                  the local webserver's HTTP port (10008)\n"
    "  --https=PORT                 its HTTPS port (10009)\n"
    "  --http-hostname=NAME         the name of the local webserver in its addresses\n"
    "  --no-plain-http              the start page over HTTPS only\n"
    "  --password-file=FILE         the service password, from a file only the user can read\n"
    "  --https-cert-file=FILE       the webserver's certificate and key, from such a file\n"
    "  --server=ADDRESS             the PBX whose web user interface is loaded\n"
    "  --tls-profile=fast|strict    the TLS settings of connections\n"
    "  --log-flags=MASK             the trace categories (decimal, 0x hexadecimal)\n"
    "  --log-size=BYTES             the size of the trace in memory\n"
    "  --disable-hexdumps           no hexadecimal dumps in the trace\n"
    "  --no-update-service          no software updates\n"
    "  --no-appproxy                no app proxy\n"
    "  --no-platform-audio          a silent audio device in place of the sound server's\n"
    "  --turn-only                  media through TURN relays only\n"
    "  --ice-no-host                no host candidates offered\n"
    "  --hd-video                   high-definition video\n"
    "  --record-rtp-stream          recording of the RTP streams\n"
    "  --phoneload                  sharing channels answer on their own (load tests)\n"
    "  --media-drop-packets-tx=N    drops sent media packets (tests)\n"
    "  --media-drop-packets-rx=N    drops received media packets (tests)\n"
    "  --appsharing-bitrate=KBITS   the bit rate of application sharing (500)\n"
    "  --appsharing-capture-timer=MS             the capture period (100)\n"
    "  --appsharing-wait-milliseconds-ack=MS     the wait for an acknowledgement (200)\n"
    "  --appsharing-num-updates=N   updates per tile (32)\n"
    "  --appsharing-jpeg-quality=Q  the JPEG quality (65)\n"
    "  --appsharing-update-sum=BYTES             update bytes per tile (5000)\n"
    "  --exec-interval=MS           the period of the core's deferred work (160)\n"
    "  --autostart-settings-app=PROGRAM          the program started for the autostart settings\n"
    "  --webserver=PATH             the webserver's plug-in socket (\"w\" in the data folder)\n"
    "  --apirelay=PATH              the API relay's socket (\"a\" in the data folder)\n"
    "  --help                       this text\n"
    "The data folder is $TABULO_DATA_DIR, else $XDG_DATA_HOME/tabulo.\n";

} // namespace

std::optional<int> shell_check_command_line(int argc, char** argv, bool desktop) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const char* slash = std::strrchr(argv[0], '/');
    const char* program = slash ? slash + 1 : argv[0];
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::printf("usage: %s [option]...%s\n%s%s", program, desktop ? " [link]..." : "",
                        desktop ? "  --headless                   without a window, as on a server\n" : "", HELP);
            std::fflush(stdout);
            return 0;
        }
    }
    for (const std::string& a : args) {
        if (a.empty() || a[0] != '-' || (desktop && a == "--headless") || AppClientOptions::Known(a.c_str())) continue;
        std::fprintf(stderr, "tabulo: unknown option %s (see --help)\n", a.c_str());
        return 2;
    }
    return std::nullopt;
}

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
