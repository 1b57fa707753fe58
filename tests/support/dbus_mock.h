#pragma once

// Buses of a test's own and python3-dbusmock's services on them: connecting to a bus by address,
// waiting for a name's owner, calling methods (a failed call fails the test), and a private system bus
// with one of dbusmock's templates on it, ended with the object.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/glib_wait.h"
#include "tests/support/peer_process.h"

namespace dbus_mock {

inline GDBusConnection* Connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

// The process's session bus; without it the test fails with GIO's reason.
inline GDBusConnection* SessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << "no session bus: " << (error ? error->message : "");
        g_clear_error(&error);
    }
    return bus;
}

inline bool NameOwned(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

inline GVariant* Call(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
                      GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  -1, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// A dbus-daemon of the test's as the system bus, with dbusmock's template serving name on it.
class TemplateSystemBus {
public:
    TemplateSystemBus(const std::string& templateName, const char* name) {
        daemon.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        address = daemon.ReadLine();
        mock.Start({"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + address, "/usr/bin/python3", "-m", "dbusmock",
                    "--template", templateName});
        bus = Connect(address);
        ok = bus && RunUntil([this, name] { return NameOwned(bus, name); });
    }
    ~TemplateSystemBus() {
        if (bus) g_object_unref(bus);
        mock.Stop();
        daemon.Stop();
    }
    TemplateSystemBus(const TemplateSystemBus&) = delete;
    TemplateSystemBus& operator=(const TemplateSystemBus&) = delete;

    PeerProcess daemon, mock;
    std::string address;
    GDBusConnection* bus = nullptr;
    bool ok = false;
};

} // namespace dbus_mock
