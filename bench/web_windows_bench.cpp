// The pop-up benchmark of the web windows. Without arguments it runs the measurement
// (web_windows_bench.py), which starts its own X server and runs this program again as the host:
//   bench_web_windows <url>   the main window on the url, every window its pages open as the shell
//                             opens them; ends on SIGTERM.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "client/shell/bridge/main_queue.h"
#include "client/shell/gtk/web_view_controller.h"

namespace {

class BenchHost : public WebShellHost {
public:
    explicit BenchHost(std::string url) : url(std::move(url)), queue(-1, g_main_context_default()), timers(queue) {}

    std::string UrlToLoad() override { return url; }
    webshell::PbxAddresses ConnInfo() override { return {}; }
    void OpenPermalink(const std::string&) override {}
    void ShowToast(const std::string&) override {}
    bool HideApplication() override { return false; }
    bool LogBrowser() override { return false; }
    void Log(const std::string&) override {}
    ShellTimers& Timers() override { return timers; }

private:
    std::string url;
    MainQueue queue;
    GLibShellTimers timers;
};

// The layout lives for the run only.
class RunStore : public LayoutStore {
public:
    std::optional<std::string> Read() override { return text; }
    void Write(const std::string& t) override { text = t; }

private:
    std::optional<std::string> text;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, self, static_cast<char*>(nullptr));
        std::perror("bench_web_windows: python3");
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_web_windows: no display\n");
        return 2;
    }
    BenchHost host(argv[1]);
    RunStore store;
    std::unique_ptr<WebViewController> main = WebViewController::CreateMain(host, store);
    // the main window at the left, as the anchor's; pop-ups go right of it
    gtk_window_move(main->Window(), 0, 0);
    gtk_window_resize(main->Window(), 600, 800);
    main->LoadStartPage();
    main->ShowWindows();
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    main.reset();
    return 0;
}
