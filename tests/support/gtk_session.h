#pragma once

// The desktop of the web window tests, in the test process: a private home and XDG folders, a
// virtual X server (Xvfb), a D-Bus session bus of its own and a window manager (openbox), all
// ended with the process. The desktop's handler of mailto, tel, sip, im, http and https is a script
// that appends each address it is given to <home>/opened.txt.

#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

class GtkSession {
public:
    // The one session of this process (started on first use).
    static GtkSession& Get() {
        static GtkSession session;
        return session;
    }
    const std::filesystem::path& Home() const { return home; }
    std::filesystem::path Downloads() const { return home / "Downloads"; }
    std::filesystem::path Opened() const { return home / "opened.txt"; }
    std::filesystem::path SettingsFile() const { return home / ".config/glib-2.0/settings/keyfile"; }
    const std::string& Display() const { return display; }
    bool Ok() const { return ok; }

    // The Secret Service (gnome-keyring, its login keyring unlocked) on the session bus; true once it
    // owns its name there.
    bool StartKeyring() {
        if (keyring.Started()) return true;
        if (!keyring.Start({"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}))
            return false;
        keyring.Write("test-password");
        keyring.CloseInput();
        bool appeared = false;
        guint watch = g_bus_watch_name(
            G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; },
            nullptr, &appeared, nullptr);
        bool expired = false;
        guint timer = g_timeout_add(
            60000,
            +[](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return gboolean(G_SOURCE_REMOVE);
            },
            &expired);
        while (!appeared && !expired) g_main_context_iteration(nullptr, TRUE);
        if (!expired) g_source_remove(timer);
        g_bus_unwatch_name(watch);
        return appeared;
    }

    ~GtkSession() {
        keyring.Stop();
        wm.Stop();
        bus.Stop();
        xvfb.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

private:
    GtkSession() {
        char pattern[] = "/tmp/tabulo-gtk-XXXXXX";
        home = mkdtemp(pattern);
        namespace fs = std::filesystem;
        for (const char* dir : {".config", ".local/share/applications", ".cache", "Downloads", "runtime"})
            fs::create_directories(home / dir);
        fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::string h = home.string();
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (h + "/runtime").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("GSETTINGS_SCHEMA_DIR", TABULO_SCHEMA_DIR, 1);
        // Software rendering on the virtual screen.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        std::ofstream handler(home / "handler.sh");
        handler << "#!/bin/sh\necho \"$1\" >> \"" << (home / "opened.txt").string() << "\"\n";
        handler.close();
        fs::permissions(home / "handler.sh", fs::perms::owner_all);
        std::ofstream(home / ".local/share/applications/tabulo-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << (home / "handler.sh").string()
            << " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/tel;x-scheme-handler/sip;x-scheme-handler/im;"
               "x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream mime(home / ".config/mimeapps.list");
        mime << "[Default Applications]\n";
        for (const char* s : {"mailto", "tel", "sip", "im", "http", "https"})
            mime << "x-scheme-handler/" << s << "=tabulo-test-handler.desktop\n";
        mime.close();

        xvfb.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp", "-noreset"});
        std::string number = xvfb.ReadLine();
        if (number.empty()) return;
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        // A bus that activates no services: nothing of the desktop (accessibility bus) outlives the test.
        std::ofstream(home / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:dir=" << (home / "runtime").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        bus.Start(
            {"/usr/bin/dbus-daemon", "--config-file=" + (home / "bus.conf").string(), "--nofork", "--print-address=1"});
        std::string address = bus.ReadLine();
        if (address.empty()) return;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        wm.Start({"/usr/bin/openbox", "--sm-disable"});
        if (!gtk_init_check(nullptr, nullptr)) return;
        ok = AwaitWindowManager();
    }

    // The window manager's check window on the root, which openbox names once it redirects the
    // screen's windows: a window shown while it is still starting may never get the focus.
    static bool AwaitWindowManager() {
        GdkWindow* root = gdk_get_default_root_window();
        gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        const GdkAtom check = gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK");
        auto named = [&] {
            GdkAtom type;
            gint format = 0, length = 0;
            guchar* data = nullptr;
            const bool found =
                gdk_property_get(root, check, GDK_NONE, 0, 1, FALSE, &type, &format, &length, &data) && length > 0;
            g_free(data);
            return found;
        };
        bool expired = false;
        guint timer = g_timeout_add(
            kolt_test::kWaitLimitMs,
            +[](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return gboolean(G_SOURCE_REMOVE);
            },
            &expired);
        bool found;
        while (!(found = named()) && !expired) g_main_context_iteration(nullptr, TRUE);
        if (!expired) g_source_remove(timer);
        return found;
    }

    std::filesystem::path home;
    std::string display;
    PeerProcess xvfb, bus, wm, keyring;
    bool ok = false;
};
