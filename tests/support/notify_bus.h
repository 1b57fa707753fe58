/*
 * Runs a notification server on a session bus for one test and gives the test both ends of it. The
 * constructor starts the processes, connects, and returns only once the server owns its bus name.
 * Signals go out through the server's mock interface, and recorded calls come back through it as
 * GVariants that are unpacked into plain C++ values. Everything shares one connection and one
 * private main context. Callbacks bound to that context run only while it is iterated, as Await
 * does, so a test that emits a signal must then wait for its effect.
 */
#pragma once

// A private session bus (dbus-daemon) with python3-dbusmock's notification server on it, both started
// and ended by the test by their pids; the test plays the user with the server's EmitSignal and reads
// what went out with GetMethodCalls.

#include <gio/gio.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

namespace desktop_test {

const char* const kDefaultCaps = "body actions";

// One call of Notify as the server saw it.
struct Notified {
    // Filled from arguments 1 to 6 of the call; the application name (0) and the timeout (7) are
    // not kept.
    uint32_t replacesId = 0;
    std::string appIcon, summary, body;
    // The flat list as sent, in which keys and labels alternate: one action makes two entries.
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints; // values as GVariant text
};

// Construct and destroy it on the same thread, since the context is pushed as that thread's
// default and has to be popped there.
class Bus {
public:
    // onBus: the address of a bus that runs already (none: a bus of its own).
    explicit Bus(const std::string& caps, const char* onBus = nullptr) {
        if (onBus) {
            address = onBus;
        } else {
            // Without forking, the daemon stays the very process that was started, so stopping
            // that process ends the bus. It prints its address to stdout, where the next line
            // reads it.
            daemon.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
            address = daemon.ReadLine();
        }
        if (address.empty()) throw std::runtime_error("no bus address");
        // The text goes into the JSON unescaped, so caps must hold no quote or backslash.
        std::string params = "{\"capabilities\": \"" + caps + "\"}";
        // The address is set through env for the server alone; the test's own environment stays as
        // it was.
        server.Start({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + address, "/usr/bin/python3", "-m", "dbusmock",
                      "--template", "notification_daemon", "-p", params});
        context = g_main_context_new();
        // Pushed before connecting and watching, because GDBus delivers signal and name callbacks
        // to the context that is the thread's default at subscription. Otherwise Await would
        // iterate a context on which nothing arrives.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        connection =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (!connection) throw std::runtime_error(error->message);
        bool owned = false;
        // The watch also reports a name that is owned already, so it doesn't matter whether the
        // server came up before or after this call.
        guint watch = g_bus_watch_name_on_connection(
            connection, "org.freedesktop.Notifications", G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, gpointer p) { *static_cast<bool*>(p) = true; }, nullptr,
            &owned, nullptr);
        bool ok = Await([&] { return owned; });
        // The callback writes to the local variable owned, so the watch has to end before the
        // constructor does.
        g_bus_unwatch_name(watch);
        if (!ok) throw std::runtime_error("notification server did not start");
    }
    ~Bus() {
        g_object_unref(connection);
        g_main_context_pop_thread_default(context);
        // What the connection's last callbacks hold goes with them.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
        server.Stop();
        daemon.Stop();
    }

    // Runs the context until pred holds; false after the wait limit.
    template <typename Pred>
    bool Await(Pred pred, int limitMs = kolt_test::kWaitLimitMs) {
        bool expired = false;
        // The iteration below blocks until some source is ready. This timer guarantees a wake-up
        // on a silent bus, and pred is checked again only after such a wake-up.
        GSource* timer = g_timeout_source_new(guint(limitMs));
        g_source_set_callback(
            timer,
            [](gpointer p) {
                *static_cast<bool*>(p) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer, context);
        while (!pred() && !expired) g_main_context_iteration(context, TRUE);
        // When pred held first, the timer is still attached and would later write to expired,
        // which is gone by then. If it has fired, our own reference keeps this call valid.
        g_source_destroy(timer);
        g_source_unref(timer);
        // Asked once more, so a condition met in the same iteration as the timeout still counts.
        // pred must therefore stand being called repeatedly.
        return pred();
    }

    // Returns once the bus daemon has handled what this connection sent before, a signal subscription's
    // match rule among them: the daemon takes one connection's messages in order, but a signal another
    // program sends may overtake a match rule not yet confirmed.
    void Sync() {
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }

    // Calls the server's mock interface and blocks for the reply, which the caller must unref. A
    // floating params is consumed; an error reply throws.
    GVariant* Mock(const char* method, GVariant* params) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
            method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) throw std::runtime_error(error->message);
        return reply;
    }

    // Plays the user at the server: a signal of org.freedesktop.Notifications.
    void Emit(const char* name, const char* signature, GVariant* args) {
        // The signature must describe the values boxed in args: "us" is a uint32 followed by a
        // string. args is floating and is taken over by the new tuple, so callers free nothing.
        g_variant_unref(
            Mock("EmitSignal", g_variant_new("(sss@av)", "org.freedesktop.Notifications", name, signature, args)));
    }
    void Action(uint32_t id, const char* key) {
        GVariant* args[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                            g_variant_new_variant(g_variant_new_string(key))};
        Emit("ActionInvoked", "us", g_variant_new_array(G_VARIANT_TYPE_VARIANT, args, 2));
    }
    void Replied(uint32_t id, const char* text) {
        GVariant* args[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                            g_variant_new_variant(g_variant_new_string(text))};
        Emit("NotificationReplied", "us", g_variant_new_array(G_VARIANT_TYPE_VARIANT, args, 2));
    }
    void Closed(uint32_t id, uint32_t reason) {
        GVariant* args[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                            g_variant_new_variant(g_variant_new_uint32(reason))};
        Emit("NotificationClosed", "uu", g_variant_new_array(G_VARIANT_TYPE_VARIANT, args, 2));
    }

    // The arguments of every call of a method so far.
    std::vector<GVariant*> Calls(const char* method) {
        // The reply is a tuple whose only child is the list of calls, each a pair of timestamp and
        // argument array; child 1 picks the arguments. The caller owns each returned GVariant.
        GVariant* reply = Mock("GetMethodCalls", g_variant_new("(s)", method));
        std::vector<GVariant*> calls;
        GVariant* list = g_variant_get_child_value(reply, 0);
        for (gsize i = 0; i < g_variant_n_children(list); i++) {
            GVariant* call = g_variant_get_child_value(list, i);
            calls.push_back(g_variant_get_child_value(call, 1));
            g_variant_unref(call);
        }
        g_variant_unref(list);
        g_variant_unref(reply);
        return calls;
    }
    std::vector<Notified> Notifies() {
        std::vector<Notified> out;
        for (GVariant* args : Calls("Notify")) {
            // Each argument is boxed in a variant. This unwraps argument i and returns a reference
            // of its own, which outlives the box and is unreffed after each use.
            auto arg = [args](gsize i) {
                GVariant* boxed = g_variant_get_child_value(args, i);
                GVariant* v = g_variant_get_variant(boxed);
                g_variant_unref(boxed);
                return v;
            };
            Notified n;
            GVariant* v = arg(1);
            n.replacesId = g_variant_get_uint32(v);
            g_variant_unref(v);
            v = arg(2);
            n.appIcon = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
            v = arg(3);
            n.summary = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
            v = arg(4);
            n.body = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
            v = arg(5);
            for (gsize i = 0; i < g_variant_n_children(v); i++) {
                GVariant* s = g_variant_get_child_value(v, i);
                n.actions.emplace_back(g_variant_get_string(s, nullptr));
                g_variant_unref(s);
            }
            g_variant_unref(v);
            v = arg(6);
            GVariantIter iter;
            g_variant_iter_init(&iter, v);
            const char* key = nullptr;
            GVariant* value = nullptr;
            // The key is borrowed from the dictionary and copied by the map, while value is a new
            // reference on each round and must be released.
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                // Printed without type annotations, so a string keeps its quotes: the hint value
                // abc is stored as 'abc', and a boolean as true.
                gchar* text = g_variant_print(value, FALSE);
                n.hints[key] = text;
                g_free(text);
                g_variant_unref(value);
            }
            g_variant_unref(v);
            g_variant_unref(args);
            out.push_back(n);
        }
        return out;
    }
    // Ids in the order the calls were recorded, repeats included.
    std::vector<uint32_t> ClosedIds() {
        std::vector<uint32_t> ids;
        for (GVariant* args : Calls("CloseNotification")) {
            GVariant* boxed = g_variant_get_child_value(args, 0);
            GVariant* v = g_variant_get_variant(boxed);
            // The server declares the id as a signed integer.
            ids.push_back(g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) ? uint32_t(g_variant_get_int32(v))
                                                                        : g_variant_get_uint32(v));
            g_variant_unref(v);
            g_variant_unref(boxed);
            g_variant_unref(args);
        }
        return ids;
    }

    // The daemon is started only when no address was passed in. The server depends on the bus and
    // is stopped first.
    PeerProcess daemon, server;
    std::string address;
    GMainContext* context = nullptr;
    GDBusConnection* connection = nullptr;
};

} // namespace desktop_test
