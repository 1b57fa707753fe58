// The web windows on Wayland, in a program of their own (GTK picks its display once per process):
// a headless weston with a private home and runtime folder. No window places itself there: a
// stored layout gives the main window its size, its position and docking are only logged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/client/shell/gtk/gtk_test_support.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace wayland_test {

namespace fs = std::filesystem;

// weston's headless compositor, its socket in the private runtime folder; GTK initialised on it.
class WaylandSession {
public:
    // The one session of this process (started on first use).
    static WaylandSession& Get() {
        static WaylandSession session;
        return session;
    }
    bool Ok() const { return ok; }

private:
    WaylandSession() {
        char pattern[] = "/tmp/tabulo-wayland-XXXXXX";
        home = mkdtemp(pattern);
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const std::string h = home.string();
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (h + "/runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv("GDK_BACKEND", "wayland", 1);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        unsetenv("DISPLAY");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!fs::exists("/usr/bin/weston")) return;
        // The compositor has its socket once it launches its shell client.
        weston.Start({"/usr/bin/weston", "--backend=headless-backend.so", "--socket=tabulo-test-0", "--idle-time=0",
                      "--log=/dev/stdout"});
        std::string line;
        while (weston.ReadLine(line, std::chrono::milliseconds(kolt_test::kWaitLimitMs))) {
            if (line.find("weston-desktop-shell") == std::string::npos) continue;
            setenv("WAYLAND_DISPLAY", "tabulo-test-0", 1);
            ok = gtk_init_check(nullptr, nullptr);
            break;
        }
    }
    ~WaylandSession() {
        // GTK lets go of the compositor before it ends (a lost display ends a dispatching process).
        if (ok) gdk_display_close(gdk_display_get_default());
        weston.Stop();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }

    fs::path home;
    PeerProcess weston;
    bool ok = false;
};

TEST(WebWindowsOnWayland, StoredSizeRestoredPositionAndDockingOnlyLogged) {
    if (!WaylandSession::Get().Ok()) GTEST_SKIP() << "no weston here (scripts/bootstrap installs it)";
#ifdef GDK_WINDOWING_WAYLAND
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
#endif
    TestHost host;
    host.urlToLoad = "data:text/html,<title>Wayland</title>";
    MemoryStore store;
    store.text = R"({"apps":[{"title":"quorvalinde tabulo","locX":"100","locY":"50","sizeX":"333","sizeY":"444"}]})";
    std::unique_ptr<WebViewController> main = WebViewController::CreateMain(host, store);
    main->LoadStartPage();
    main->ShowWindows();
    GtkWindow* w = main->Window();
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
    int width = 0, height = 0;
    ASSERT_TRUE(RunUntil([&] {
        gtk_window_get_size(w, &width, &height);
        return width == 333 && height == 444;
    })) << width
        << "x" << height;
    EXPECT_TRUE(host.Logged("Position 100.000000,50.000000 not applied on Wayland")) << host.All();
    main->SetDocking(1);
    EXPECT_TRUE(host.Logged("setDocking 1 not applied on Wayland")) << host.All();
    EXPECT_TRUE(gtk_window_get_decorated(w));
    gtk_window_get_size(w, &width, &height);
    EXPECT_EQ(width, 333);
    EXPECT_EQ(height, 444);
    ASSERT_TRUE(RunUntil([&] { return std::string(gtk_window_get_title(w) ?: "") == "Wayland"; }));
    main.reset();
}

} // namespace wayland_test
