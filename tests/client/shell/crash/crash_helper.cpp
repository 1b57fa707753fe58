// The crash tests' program, built without the sanitizers (they own SIGSEGV): it installs our crash
// reporter with the desktop program's callback (log line, trace flush, restart) and crashes in a
// named function.
//   shell_crash_helper <folder> segv|abort [restart]
// Each start appends "started" to <folder>/events.txt, each crash "restarted" or "not restarted".

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/shell/crash/crash_handler.h"
#include "client/shell/desktop/restart.h"
#include "client/shell/trace/trace_files.h"

namespace {

Restarter restarter;
bool restart = false;
int eventsFd = -1;

void callback() {
    crash::WriteLine("==============CrashCallBack");
    ios_log_crash_collect();
    const bool restarted = restart && restarter.RestartFromSignal(ios_log_saved_stderr());
    const char* line = restarted ? "restarted\n" : "not restarted\n";
    (void)!write(eventsFd, line, strlen(line));
}

} // namespace

extern "C" __attribute__((noinline)) void tabulo_crash_in_named_function(volatile int* where) {
    *where = 1;
}

extern "C" __attribute__((noinline)) void tabulo_abort_in_named_function() {
    std::abort();
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    restarter.Prepare(argc, argv);
    restart = argc > 3 && std::strcmp(argv[3], "restart") == 0;
    // The test checks the signal of the end; no core file is left behind.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    const std::string folder = argv[1];
    eventsFd = open((folder + "/events.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    (void)!write(eventsFd, "started\n", 8);
    ios_log_capture_start();
    ios_log_set_folder(folder);
    if (!crash::Install(folder, callback)) return 3;
    std::fprintf(stderr, "helper about to crash\n");
    if (std::strcmp(argv[2], "segv") == 0) {
        tabulo_crash_in_named_function(static_cast<volatile int*>(nullptr));
    } else {
        tabulo_abort_in_named_function();
    }
    return 0;
}
