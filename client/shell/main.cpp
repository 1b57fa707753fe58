// The program tabulo: on a display, the desktop application (one per user session: a second start
// hands its links to the first and ends); without a display or with --headless, the headless shell
// of tabulo-headless.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/app/coremain.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/shell/control_client.h"
#include "client/shell/crash/crash_handler.h"
#include "client/shell/crash/crash_report.h"
#include "client/shell/desktop/desktop_shell.h"
#include "client/shell/desktop/restart.h"
#include "client/shell/instance_lock.h"
#include "client/shell/ios_main.h"
#include "client/shell/shell_program.h"
#include "client/shell/trace/trace_files.h"

#ifdef __SANITIZE_ADDRESS__
// GTK, WebKit, fontconfig and GLib keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\n"
           "leak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libsoup-3.0.so\nleak:libcairo.so\nleak:libX11.so\nleak:libgdk_pixbuf\n"
           "leak:librsvg\nleak:libatk\nleak:libepoxy\nleak:__vasprintf_internal\n";
}
#endif

#ifdef __SANITIZE_THREAD__
// GLib, GTK, WebKit and the sound and address-book libraries synchronise with futexes and atomics of
// their own, uninstrumented: their inner accesses are left unchecked; ours still are.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace {

constexpr const char* APP_ID = "com.quorvalinde.tabulo";

Restarter restarter;
// SIGTERM and SIGINT of the desktop program: the handler's byte for the main loop.
std::atomic<int> stopFd{-1};

void on_stop_signal(int) {
    const int saved = errno;
    uint64_t one = 1;
    if (stopFd >= 0) (void)!write(stopFd, &one, sizeof(one));
    errno = saved;
}

// On the core thread at its loop's first pass, after the loop took its signals: the stop signals go
// the shell's way (through "CPU/SHUTDOWN" and the watchdog) instead.
void take_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Runs in the signal context of a crashed thread, after the raw report was written.
void crash_signal_callback() {
    crash::WriteLine("==============CrashCallBack");
    ios_log_crash_collect();
    restarter.RestartFromSignal(ios_log_saved_stderr());
}

int desktop_core_body(IIoMux* iomux, int argc, char** argv) {
    crash::EnableThread();
    return shell_core_body(iomux, argc, argv);
}

bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// Links among the arguments (a scheme before ":"), for the first instance.
std::vector<std::string> links_of(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const std::string& a : args) {
        const size_t colon = a.find(':');
        if (a.empty() || a[0] == '-' || colon == std::string::npos || colon == 0) continue;
        if (a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") < colon) continue;
        links.push_back(a);
    }
    return links;
}

void on_start_call(GSimpleAction*, GVariant* parameter, gpointer data) {
    const char* target = nullptr;
    gint32 type = 0, capability = 0;
    g_variant_get(parameter, "(&sii)", &target, &type, &capability);
    static_cast<DesktopShell*>(data)->StartCall(target, type, capability);
    static_cast<DesktopShell*>(data)->Activate();
}

int run_desktop(GtkApplication* app, std::vector<std::string> args) {
    shell_prepare_process();
    const std::string dataDir = tabulo_data_dir();
    InstanceLock lock;
    if (!shell_take_instance_lock(lock, dataDir)) {
        // Another program runs first for the folder (tabulo-headless): the links are its to take.
        const std::vector<std::string> links = links_of(args);
        if (!links.empty() && shell_control::OpenLinks(dataDir, links, [](const std::string& line) {
                                  std::fprintf(stderr, "tabulo: %s\n", line.c_str());
                              }) == shell_control::Handed::All)
            std::fprintf(stderr, "tabulo: links handed to the program that runs for the data folder\n");
        return 1;
    }
    // Everything said from here on reaches the trace files.
    ios_log_capture_start();
    ios_log_set_folder(dataDir);
    // A report of the last run before this run may crash.
    crash::HandlePending(dataDir, time(nullptr),
                         [](const std::string& line) { std::fprintf(stderr, "tabulo: %s\n", line.c_str()); });
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer reports the faults it handles itself; one told to leave them
    // (ASAN_OPTIONS=handle_segv=0) leaves them to ours.
    struct sigaction fault {};
    if (sigaction(SIGSEGV, nullptr, &fault) == 0 && fault.sa_handler != SIG_DFL)
        std::fprintf(stderr, "tabulo: crash reporter off in a sanitizer build\n");
    else
#endif
        if (!crash::Install(dataDir, crash_signal_callback))
        std::fprintf(stderr, "tabulo: Warning: Could not enable crash reporter: %s\n", std::strerror(errno));

    DesktopShell shell(DesktopPlaces::Current(dataDir), app);
    shell.Launch();
    if (!shell.Open() && debug) debug->printf("shell: no control socket at %s", shell.SocketPath().c_str());
    g_signal_connect(app, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<DesktopShell*>(data)->Activate(); }),
                     &shell);
    g_signal_connect(app, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
                         // an accepted link brings the window forward; a refused one does not
                         for (gint i = 0; i < count; i++) {
                             char* uri = g_file_get_uri(files[i]);
                             static_cast<DesktopShell*>(data)->OpenLink(uri);
                             g_free(uri);
                         }
                     }),
                     &shell);
    // A call request of the desktop (tabulo_intents --call): target, handle type, capability.
    GSimpleAction* startCall = g_simple_action_new("start-call", G_VARIANT_TYPE("(sii)"));
    g_signal_connect(startCall, "activate", G_CALLBACK(on_start_call), &shell);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(startCall));
    g_object_unref(startCall);
    // The session ends: the same way as a quit.
    g_object_set(app, "register-session", TRUE, nullptr);
    g_signal_connect(app, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                         static_cast<DesktopShell*>(data)->ApplicationShouldTerminate();
                     }),
                     &shell);
    for (const std::string& link : links_of(args)) shell.OpenLink(link);

    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const guint stopWatch = g_unix_fd_add(
        stopFd, G_IO_IN,
        +[](gint fd, GIOCondition, gpointer data) {
            uint64_t count;
            (void)!read(fd, &count, sizeof(count));
            static_cast<DesktopShell*>(data)->ApplicationShouldTerminate();
            return gboolean(G_SOURCE_CONTINUE);
        },
        &shell);
    ios_main::SetLoopStartHook(take_stop_signals);

    std::string installCommand;
    const std::vector<std::string> arguments = shell_core_arguments(dataDir, args, &installCommand);
    shell.SetInstallCommand(installCommand);
    if (!StartCoreThread(arguments, HeadlessShell::CoreEnded, desktop_core_body)) return 1;
    shell.CoreStarted();
    const DesktopShell::Outcome outcome = shell.RunDesktop();
    g_source_remove(stopWatch);
    g_action_map_remove_action(G_ACTION_MAP(app), "start-call");

    if (outcome == DesktopShell::Outcome::Watchdog) {
        // The core thread hangs: nothing waits for it. The trace keeps what was said.
        ios_log_collect();
        ios_log_capture_stop();
        std::fflush(stdout);
        _exit(0);
    }
    const int status = StopClientCore();
    ios_log_collect();
    ios_log_capture_stop();
    // A core that ended on its own after a failure: the program comes back (not more than once a
    // minute). One that ended in order had been asked to by a stop signal.
    if (!shell.IsShutdown() && status != 0) {
        std::fprintf(stderr, "tabulo: the core ended on its own (status %d): restarting\n", status);
        if (!restarter.Restart()) std::fprintf(stderr, "tabulo: no restart within a minute of the last one\n");
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = shell_check_command_line(argc, argv, true)) return *status;
    restarter.Prepare(argc, argv);
    std::vector<std::string> args;
    bool headless = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--headless") == 0)
            headless = true;
        else
            args.emplace_back(argv[i]);
    }
    if (!headless && has_display() && gtk_init_check(nullptr, nullptr)) {
        GtkApplication* app = gtk_application_new(APP_ID, G_APPLICATION_HANDLES_OPEN);
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
            // Without a session bus the program still runs, as the only one it knows of.
            std::fprintf(stderr, "tabulo: no single-instance check: %s\n", error ? error->message : "");
            g_clear_error(&error);
        } else if (g_application_get_is_remote(G_APPLICATION(app))) {
            // The first instance takes the links, or comes forward.
            const std::vector<std::string> links = links_of(args);
            if (links.empty()) {
                g_application_activate(G_APPLICATION(app));
            } else {
                std::vector<GFile*> files;
                for (const std::string& link : links) files.push_back(g_file_new_for_uri(link.c_str()));
                g_application_open(G_APPLICATION(app), files.data(), gint(files.size()), "");
                for (GFile* f : files) g_object_unref(f);
            }
            GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
            if (bus) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(app);
            return 0;
        }
        const int status = run_desktop(app, args);
        g_object_unref(app);
        return status;
    }
    // run_headless reads the program's own options from argv: --headless is not one of them.
    std::vector<char*> rest = {argv[0]};
    for (std::string& a : args) rest.push_back(a.data());
    rest.push_back(nullptr);
    return run_headless(int(rest.size() - 1), rest.data());
}
