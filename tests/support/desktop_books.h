#pragma once

// The desktop's address books in the test process: a private home with XDG folders, a session bus of
// its own (dbus-daemon, activating nothing) with Debian's Evolution Data Server on it (the source
// registry and the address-book service), and the tests' hand in it (desktop_books.py) to add and
// remove people. One per process, started on first use and never stopped by the test: the client
// library keeps the session bus for the process and ends the process when that bus goes, so the bus
// and its services end with the process (they get SIGTERM when it dies).

#include <gio/gio.h>
#include <stdlib.h>

#include <cstdlib>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

class DesktopBooks {
public:
    static DesktopBooks& Get() {
        static DesktopBooks* books = [] {
            auto* b = new DesktopBooks(); // lives as long as the process
            // its home goes with the process (the services, ended after it, write nothing that matters)
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(Get().home, ignored);
            });
            return b;
        }();
        return *books;
    }
    bool Ok() const { return ok; }
    const std::string& Home() const { return home; }

    // Adds people (vCard texts) to the personal book; their uids, in order.
    std::vector<std::string> Add(const std::vector<std::string>& vcards) {
        nlohmann::json uids = Ask({{"add", vcards}});
        return uids.is_array() ? uids.get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    // The same into another book.
    std::vector<std::string> AddTo(const std::string& book, const std::vector<std::string>& vcards) {
        nlohmann::json uids = Ask({{"add", vcards}, {"book", book}});
        return uids.is_array() ? uids.get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    void Remove(const std::vector<std::string>& uids) { Ask({{"remove", uids}}); }
    // A new local address book, enabled; its uid.
    std::string NewBook(const std::string& name) {
        nlohmann::json uid = Ask({{"newbook", name}});
        return uid.is_string() ? uid.get<std::string>() : std::string();
    }
    void Enable(const std::string& book, bool on) { Ask({{"enable", book}, {"on", on}}); }
    // Every person of every book goes.
    void Clear() { Ask({{"clear", true}}); }
    // The registry stops answering (SIGSTOP) or answers again.
    void HoldRegistry(bool hold) { kill(registry.Pid(), hold ? SIGSTOP : SIGCONT); }

    // Makes a private home and a bus without services for this process: a desktop without the data
    // server. For a process of its own (a death test's child), before anything used the session bus.
    // home: the private home, for the caller to remove.
    static std::string BareBus(PeerProcess& bus, std::string* home) {
        *home = MakeHome();
        return StartBus(bus, *home);
    }

private:
    DesktopBooks() {
        home = MakeHome();
        const std::string address = StartBus(bus, home);
        if (address.empty()) return;
        const std::vector<std::string> env = {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + address,
                                              "GSETTINGS_BACKEND=memory"};
        auto with_env = [&](const std::string& program, std::vector<std::string> args) {
            std::vector<std::string> argv = env;
            argv.push_back(program);
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
        };
        registry.Start(with_env("/usr/libexec/evolution-source-registry", {}));
        factory.Start(with_env("/usr/libexec/evolution-addressbook-factory", {"--keep-running"}));
        if (!AwaitNames(address)) return;
        hand.Start(with_env("/usr/bin/python3", {DESKTOP_BOOKS_SCRIPT}));
        ok = hand.ReadLine() == "ready";
    }

    static std::string MakeHome() {
        char pattern[] = "/tmp/tabulo-books-XXXXXX";
        const std::string dir = mkdtemp(pattern);
        namespace fs = std::filesystem;
        for (const char* d : {".config", ".local/share", ".cache", "runtime"}) fs::create_directories(dir + "/" + d);
        fs::permissions(dir + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/.cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
        return dir;
    }

    // A bus that activates no services; its address, also the process's session bus from now on.
    static std::string StartBus(PeerProcess& daemon, const std::string& dir) {
        std::ofstream(dir + "/bus.conf")
            << "<busconfig><type>session</type><listen>unix:dir=" << dir << "/runtime"
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon.Start({"/usr/bin/dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"});
        const std::string address = daemon.ReadLine();
        if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return address;
    }

    // Waits until both services own their names, on a connection and a main context of its own.
    static bool AwaitNames(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* c =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        int owned = 0;
        bool expired = false;
        std::vector<guint> watches;
        if (c)
            for (const char* name :
                 {"org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.AddressBook10"})
                watches.push_back(g_bus_watch_name_on_connection(
                    c, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                    [](GDBusConnection*, const char*, const char*, gpointer n) { ++*static_cast<int*>(n); }, nullptr,
                    &owned, nullptr));
        GSource* timer = g_timeout_source_new(guint(kolt_test::kWaitLimitMs));
        g_source_set_callback(
            timer,
            [](gpointer e) {
                *static_cast<bool*>(e) = true;
                return gboolean(G_SOURCE_REMOVE);
            },
            &expired, nullptr);
        g_source_attach(timer, context);
        while (c && owned < 2 && !expired) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        for (guint w : watches) g_bus_unwatch_name(w);
        if (c) g_object_unref(c);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return owned == 2;
    }

    nlohmann::json Ask(const nlohmann::json& command) {
        hand.Write(command.dump() + "\n");
        const std::string line = hand.ReadLine();
        return nlohmann::json::parse(line, nullptr, false);
    }

    std::string home;
    PeerProcess bus, registry, factory, hand;
    bool ok = false;
};
