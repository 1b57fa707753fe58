/*
 * Connects the program to desktop services, mostly over D-Bus: logind for sleep and idle, the
 * screen saver, the launcher badge, and the portal for global shortcuts. It also handles the
 * autostart entry, starting other programs and storing the push password. The D-Bus classes hold
 * their own reference to the connection, and their methods do nothing or report failure when there
 * is none. Most calls wait for their answer; the portal's are asynchronous, with each request's
 * handler kept under an object path until a signal or an error settles it.
 */
#include "client/shell/desktop/desktop_bus.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gunixfdlist.h>
#include <libsecret/secret.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <unistd.h>
#include <vector>

#include "client/core/fileio.h"

extern char** environ;

namespace desktop {

namespace {

constexpr const char* LOGIN1 = "org.freedesktop.login1";
constexpr const char* LOGIN1_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIN1_MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* LOGIN1_SESSION = "org.freedesktop.login1.Session";
// logind's alias for the caller's session, so no session id has to be looked up.
constexpr const char* OWN_SESSION = "/org/freedesktop/login1/session/auto";
// In milliseconds. A synchronous call can hold up its thread for this long when the service does
// not answer.
constexpr int CALL_MS = 5000;

// Takes over the error and frees it. The caller's pointer is not reset, so it must not be used
// afterwards.
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// The caller owns the returned value and must unref it; null when the call failed.
GVariant* session_property(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, LOGIN1, OWN_SESSION, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", LOGIN1_SESSION, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, CALL_MS, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Takes the value out of its variant wrapper with a reference of its own, so it outlives the
    // reply.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

} // namespace

Logind::Logind(GDBusConnection* system, Log logger)
    : bus(system ? G_DBUS_CONNECTION(g_object_ref(system)) : nullptr), log(std::move(logger)) {}

Logind::~Logind() {
    // Unsubscribed while the connection is still held, because the subscription carries this
    // object as its data.
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Closing the descriptor is what gives the lock back to logind.
    if (delayFd >= 0) close(delayFd);
    if (blockFd >= 0) close(blockFd);
    if (bus) g_object_unref(bus);
}

// The lock lasts as long as the returned descriptor is open, and the caller must close it. -1
// means no lock was obtained.
int Logind::Inhibit(const char* what, const char* why, const char* mode) {
    if (!bus) return -1;
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, LOGIN1, LOGIN1_PATH, LOGIN1_MANAGER, "Inhibit", g_variant_new("(ssss)", what, "tabulo", why, mode),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, CALL_MS, nullptr, &fds, nullptr, &error);
    if (!reply) {
        log(std::string("logind Inhibit ") + what + " failed: " + error_text(error));
        return -1;
    }
    // The reply holds an index into the list of passed descriptors, not a descriptor itself.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The list hands out a duplicate, so it can be released below while fd stays open.
    const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
    return fd;
}

void Logind::WatchSleep() {
    // A second call changes nothing; a second subscription would deliver each sleep message twice.
    if (!bus || subscription) return;
    subscription =
        g_dbus_connection_signal_subscribe(bus, LOGIN1, LOGIN1_MANAGER, "PrepareForSleep", LOGIN1_PATH, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &Logind::OnPrepareForSleep, this, nullptr);
    // A delay lock holds a suspend back for a limited time until it is closed, which leaves room
    // to react to the signal. The subscription is made first, so a sleep announced while the lock
    // is being taken is not missed.
    delayFd = Inhibit("sleep", "Tells the phone of sleep and wake-up", "delay");
    log(delayFd >= 0 ? "IORegisterForSystemPower OK! Root domain: " + std::to_string(delayFd)
                     : std::string("IORegisterForSystemPower failed"));
}

// logind sends true before the machine sleeps and false after it has woken up.
void Logind::OnPrepareForSleep(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
                               gpointer data) {
    auto* self = static_cast<Logind*>(data);
    gboolean start = FALSE;
    // Unpacking arguments of another type would be a GLib usage error, so the signal is dropped.
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(args, "(b)", &start);
    if (start) {
        self->log("kIOMessageSystemWillSleep message.");
        // the delay lock going is what lets the machine sleep
        if (self->delayFd >= 0) close(self->delayFd);
        // Marks the lock as gone, so the destructor does not close the number again and the
        // wake-up takes a new lock.
        self->delayFd = -1;
    } else {
        self->log("kIOMessageSystemHasPoweredOn");
        // The lock was given up for the last sleep and has to be taken again, or the next one
        // would not wait. When one is still held, it is kept.
        if (self->delayFd < 0) self->delayFd = self->Inhibit("sleep", "Tells the phone of sleep and wake-up", "delay");
    }
}

bool Logind::TakeIdleBlock() {
    // Idle sleep only: a suspend the user asks for goes ahead.
    if (blockFd < 0) blockFd = Inhibit("idle", "Disable screen saver", "block");
    // True also when an earlier call already took the lock, since one descriptor serves repeated
    // calls.
    return blockFd >= 0;
}

void Logind::DropIdleBlock() {
    if (blockFd >= 0) close(blockFd);
    blockFd = -1;
}

// Gives -1 when logind cannot be asked, 0 while the session is in use, otherwise whole seconds
// since it became idle.
int64_t Logind::IdleSeconds() {
    if (!bus) return -1;
    GVariant* hint = session_property(bus, "IdleHint");
    if (!hint) return -1;
    const bool idle = g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(hint);
    g_variant_unref(hint);
    if (!idle) return 0;
    GVariant* since = session_property(bus, "IdleSinceHint");
    if (!since) return -1;
    const uint64_t at = g_variant_is_of_type(since, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(since) : 0;
    g_variant_unref(since);
    // The hint is in microseconds since the epoch, the same clock as this one, so the two can be
    // subtracted.
    const int64_t now = g_get_real_time();
    // A start in the future, as after the clock was set back, counts as not idle instead of giving
    // a negative time.
    if (at == 0 || int64_t(at) > now) return 0;
    // A difference of 90,500,000 microseconds gives 90.
    return (now - int64_t(at)) / G_USEC_PER_SEC;
}

ScreenSaver::ScreenSaver(GDBusConnection* session, Log logger)
    : bus(session ? G_DBUS_CONNECTION(g_object_ref(session)) : nullptr), log(std::move(logger)) {}

ScreenSaver::~ScreenSaver() {
    if (bus) g_object_unref(bus);
}

// The returned cookie is what UnInhibit needs later; 0 means the request failed.
uint32_t ScreenSaver::Inhibit(const char* reason) {
    if (!bus) return 0;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Inhibit",
        g_variant_new("(ss)", "com.quorvalinde.tabulo", reason), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_MS,
        nullptr, &error);
    if (!reply) {
        log("ScreenSaver Inhibit failed: " + error_text(error));
        return 0;
    }
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    return cookie;
}

void ScreenSaver::UnInhibit(uint32_t cookie) {
    if (!bus) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "UnInhibit",
        g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_MS, nullptr, &error);
    // Success has no result to unpack, so the reply is only released.
    if (reply)
        g_variant_unref(reply);
    else
        log("ScreenSaver UnInhibit failed: " + error_text(error));
}

uint32_t DesktopSleepBlock::Take() {
    // Both locks are asked for, each independent of the other's result, and one of them is enough
    // for a non-zero id. The field holds one cookie, so a Take is to be paired with a Drop before
    // the next.
    cookie = saver.Inhibit("Disable screen saver");
    const bool blocked = logind.TakeIdleBlock();
    // the id the log shows: the screen saver's cookie, else 1 for logind's lock alone
    return cookie ? cookie : blocked ? 1 : 0;
}

// The id is ignored because it may be the 1 that stands for logind's lock alone, which is no
// cookie of the screen saver. The stored cookie decides.
void DesktopSleepBlock::Drop(uint32_t) {
    if (cookie) saver.UnInhibit(cookie);
    // Makes a second Drop harmless.
    cookie = 0;
    logind.DropIdleBlock();
}

LauncherBadge::~LauncherBadge() {
    if (bus) g_object_unref(bus);
}

void LauncherBadge::Show(uint32_t sum) {
    if (!bus) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(sum));
    // A sum of 0 hides the badge instead of showing a zero.
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(sum != 0));
    // Sent as a signal without a destination, so any launcher that listens can show the badge and
    // no answer is expected.
    g_dbus_connection_emit_signal(bus, nullptr, "/com/quorvalinde/tabulo/LauncherEntry",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", APP_URI, &properties), nullptr);
    // Waits until the signal has left the process, so it is not lost when the program ends right
    // afterwards.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

std::string autostart_path() {
    // read each time: the folder may change while the program runs (and does in tests)
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like a missing one. With /tmp/c the entry lands in
    // /tmp/c/autostart, otherwise in .config/autostart of the home folder.
    std::string base = config && *config == '/' ? config : std::string(g_get_home_dir()) + "/.config";
    return base + "/autostart/com.quorvalinde.tabulo.desktop";
}

bool set_autostart(bool on, const std::string& program, const Log& log) {
    log("formsSetAutostart " + std::to_string(int(on)));
    const std::string path = autostart_path();
    if (!on) {
        // An entry that is not there is success: autostart is already off.
        if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        log("autostart: cannot remove " + path + ": " + std::strerror(errno));
        return false;
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    // The program's path quoted as desktop entries quote arguments.
    std::string exec = "\"";
    for (char c : program) {
        // These characters keep a special meaning inside double quotes, so each gets a backslash
        // in front.
        if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
        exec += c;
    }
    exec += "\"";
    const std::string entry = "[Desktop Entry]\nType=Application\nName=tabulo\nExec=" + exec +
                              "\nIcon=com.quorvalinde.tabulo\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
    // The folder may not exist yet in a new home, so it is made first; if that fails, the write is
    // not tried.
    if (!fileio::make_dirs(folder.c_str(), 0700) || !fileio::write_file_atomically(path, entry, 0644)) {
        log("autostart: cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// Tries three readings of app in turn: an address with a host goes to its default handler, then a
// desktop entry of that name, then a program in PATH. An empty app does nothing, and param is not
// used for an address.
void start_external_app(const std::string& app, const std::string& param, const Log& log,
                        const std::function<void(pid_t)>& started) {
    if (app.empty()) return;
    GError* error = nullptr;
    if (GUri* uri = g_uri_parse(app.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        // A host is required, so a text such as "mailto:someone", which has a scheme but no host,
        // is not opened here and goes on to the look-ups below.
        const bool address = g_uri_get_scheme(uri) && g_uri_get_host(uri) && *g_uri_get_host(uri);
        g_uri_unref(uri);
        if (address) {
            if (!g_app_info_launch_default_for_uri(app.c_str(), nullptr, &error))
                log("formsStartExternalApp app=" + app + " error=" + error_text(error));
            return;
        }
    }
    // The text logged as the error when the start succeeded.
    std::string result = "(null)";
    // "editor" becomes "editor.desktop", while a name that already has the ending is used as it
    // is.
    const std::string id = app.size() > 8 && app.compare(app.size() - 8, 8, ".desktop") == 0 ? app : app + ".desktop";
    if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) {
        // the parameter as the entry's one argument
        GList* uris = param.empty() ? nullptr : g_list_append(nullptr, const_cast<char*>(param.c_str()));
        if (!g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error)) result = error_text(error);
        // Frees only the list's nodes; the text in it belongs to param.
        g_list_free(uris);
        g_object_unref(info);
    } else if (gchar* path = g_find_program_in_path(app.c_str())) {
        // no shell in between: the parameter is the program's one argument, whatever it holds
        std::string program = path;
        g_free(path);
        // argv wants writable text, so the program and the argument are local copies that live
        // until the spawn has returned.
        std::string argument = param;
        std::vector<char*> argv = {program.data()};
        // An empty param means no argument at all, not an empty one.
        if (!argument.empty()) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // Returns the error number itself instead of setting errno. Nothing here waits for the
        // child; its pid is handed to started.
        const int e = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        if (e == 0)
            started(pid);
        else
            result = std::strerror(e);
    } else {
        result = "no such application";
    }
    log("formsStartExternalApp app=" + app + " param=" + param + " error=" + result);
}

bool store_push_password(const std::string& password, const Log& log) {
    // Static because it is a fixed description of how the secret is filed; the pair of nulls ends
    // the list of attributes.
    static const SecretSchema schema = {
        "com.quorvalinde.tabulo.PushPassword",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    GError* error = nullptr;
    // The attributes follow as name and value pairs and must end with a null. Since they are the
    // same each time, a new password replaces the stored one. The call blocks, possibly while the
    // user unlocks the keyring.
    if (!secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "tabulo push password", password.c_str(),
                                    nullptr, &error, "account", "pushPassword", nullptr)) {
        log("push password not stored: " + error_text(error));
        return false;
    }
    return true;
}

} // namespace desktop

namespace desktop {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
// Indexed by slot number, as is SLOT_TEXTS. Both need an entry for each of the
// HotkeyController::SLOTS slots, in the same order.
const char* const SLOT_IDS[] = {"dial", "accept", "reject", "applink0", "applink1", "applink2"};
const char* const SLOT_TEXTS[] = {"Dial the selected number", "Accept the call",         "Reject the call",
                                  "Open application link 1",  "Open application link 2", "Open application link 3"};

} // namespace

// The version can only be read where the portal offers the shortcuts interface, so an answer of
// any value is enough.
bool PortalShortcuts::Available(GDBusConnection* session) {
    if (!session) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(session, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", SHORTCUTS, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, CALL_MS, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

std::string PortalShortcuts::Trigger(const HotkeyCombo& combo) {
    std::string text;
    if (combo.modifiers & MOD_CONTROL) text += "CTRL+";
    if (combo.modifiers & MOD_ALT) text += "ALT+";
    if (combo.modifiers & MOD_SHIFT) text += "SHIFT+";
    if (combo.modifiers & MOD_SUPER) text += "LOGO+";
    // Counts from the keysym of F1, so the combination must be a function key. Control and Shift
    // with a keysym four above F1 gives "CTRL+SHIFT+F5".
    return text + "F" + std::to_string(combo.keysym - keysym_f(1) + 1);
}

PortalShortcuts::PortalShortcuts(GDBusConnection* session, Log logger)
    : bus(session ? G_DBUS_CONNECTION(g_object_ref(session)) : nullptr), log(std::move(logger)) {
    if (!bus) return;
    // Subscribed before the first request, so its answer cannot slip by. No interface, signal name
    // or path is given, so that one handler gets both Response and Activated.
    subscription =
        g_dbus_connection_signal_subscribe(bus, PORTAL, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &PortalShortcuts::OnSignal, this, nullptr);
    sessionPending = true;
    // The process id and a counter make each token unique; it becomes the last part of the
    // request's object path, which allows only letters, digits and underscores.
    const std::string token = "tabulo" + std::to_string(getpid()) + "_" + std::to_string(++tokens);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    // Runs when the portal answers, long after the constructor has returned. Code 0 is success;
    // any other value or a missing handle leaves the session unset, and later grabs then stay
    // unsent.
    Request("CreateSession", g_variant_new("(a{sv})", &options), token, [this](uint32_t code, GVariant* results) {
        sessionPending = false;
        const char* handle = nullptr;
        // a text in the portal's description, an object path in some portals
        if (code == 0 && results && !g_variant_lookup(results, "session_handle", "&s", &handle))
            g_variant_lookup(results, "session_handle", "&o", &handle);
        if (code != 0 || !handle) {
            log("GlobalShortcuts CreateSession refused (" + std::to_string(code) + ")");
            return;
        }
        // Copied, because handle points into results, which is released after this handler.
        sessionHandle = handle;
        // Sends the shortcuts that were grabbed while the session was still being made.
        if (bindWanted) Bind();
    });
}

// Calls still under way share the alive flag. Clearing it first lets their late replies see that
// the object is gone and leave it untouched.
PortalShortcuts::~PortalShortcuts() {
    *alive = false;
    for (auto& [path, response] : early) g_variant_unref(response);
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Tells the portal to end the session and its shortcuts, without waiting for an answer.
    if (bus && !sessionHandle.empty())
        g_dbus_connection_call(bus, PORTAL, sessionHandle.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                               nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_MS, nullptr, nullptr, nullptr);
    if (bus) g_object_unref(bus);
}

void PortalShortcuts::Request(const char* method, GVariant* args, const std::string& token,
                              std::function<void(uint32_t, GVariant*)> done) {
    // The request's path as the portal makes it: known before the call, so no answer is missed.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    // A connection named ":1.42" has lost its colon above and becomes "1_42" here, because dots
    // are not allowed in an object path.
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string predicted = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
    // Stored before the call is sent: the Response signal may arrive before the call's own reply.
    requests[predicted] = std::move(done);
    // What the reply needs, allocated per call. It holds its own share of the alive flag, so the
    // flag can still be read after the object is gone.
    struct Call {
        PortalShortcuts* self;
        std::shared_ptr<bool> alive;
        std::string predicted;
    };
    g_dbus_connection_call(
        bus, PORTAL, PORTAL_PATH, SHORTCUTS, method, args, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, CALL_MS,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership, so the record is freed on every way out.
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Has to come before any use of self, which may point to a destroyed object.
            if (!*call->alive) {
                if (reply) g_variant_unref(reply);
                g_clear_error(&error);
                return;
            }
            PortalShortcuts* self = call->self;
            auto it = self->requests.find(call->predicted);
            // OnSignal has already run the handler and removed the entry, so the reply has nothing
            // more to tell.
            if (it == self->requests.end()) { // answered already
                if (reply) g_variant_unref(reply);
                g_clear_error(&error);
                return;
            }
            // Moved out and erased before it runs, because a handler may make a new request and so
            // change the map, as the session's handler does through Bind.
            auto handler = std::move(it->second);
            self->requests.erase(it);
            if (!reply) {
                self->log("GlobalShortcuts: " + error_text(error));
                // The call itself failed and no Response will come. Handlers must therefore accept
                // null results along with a non-zero code.
                handler(2, nullptr);
                return;
            }
            const char* handle = nullptr;
            g_variant_get(reply, "(&o)", &handle);
            // Copied before the reply that it points into is released.
            const std::string path = handle;
            g_variant_unref(reply);
            // an older portal names its own path: its answer may be here already
            auto early = self->early.find(path);
            if (early != self->early.end()) {
                // The reference kept by OnSignal passes to this function, which releases it after
                // the handler has run.
                GVariant* response = early->second;
                self->early.erase(early);
                guint32 code = 2;
                GVariant* results = nullptr;
                g_variant_get(response, "(u@a{sv})", &code, &results);
                handler(code, results);
                g_variant_unref(results);
                g_variant_unref(response);
                return;
            }
            // The usual case: the answer is still to come, so the handler waits under the path the
            // portal returned, which is the predicted one again when both agree.
            self->requests[path] = std::move(handler);
        },
        new Call{this, alive, predicted});
}

// Serves both signals: a Response settles a request by its path, and an Activated reports a
// pressed shortcut.
void PortalShortcuts::OnSignal(GDBusConnection*, const char*, const char* path, const char*, const char* name,
                               GVariant* args, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    if (std::strcmp(name, "Response") == 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(ua{sv})"))) {
        auto it = self->requests.find(path);
        if (it == self->requests.end()) {
            // No handler is known under this path. It may be the answer to a request whose path
            // has not been returned yet, so it is kept for the reply to find.
            auto& slot = self->early[path];
            if (slot) g_variant_unref(slot);
            // The arguments belong to the caller of this handler, so keeping them takes a
            // reference.
            slot = g_variant_ref(args);
            return;
        }
        auto handler = std::move(it->second);
        self->requests.erase(it);
        guint32 code = 2;
        GVariant* results = nullptr;
        g_variant_get(args, "(u@a{sv})", &code, &results);
        handler(code, results);
        g_variant_unref(results);
    } else if (std::strcmp(name, "Activated") == 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(osta{sv})"))) {
        const char *session = nullptr, *id = nullptr;
        g_variant_get(args, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        // Ignores shortcuts of other sessions.
        if (self->sessionHandle != session) return;
        // Translates the portal's id back to the slot number; an id that is not in the table does
        // nothing.
        for (int slot = 0; slot < HotkeyController::SLOTS; slot++)
            if (std::strcmp(id, SLOT_IDS[slot]) == 0 && self->pressed) self->pressed(slot);
    }
}

// True means only that the wish was noted. The portal decides later, and a refusal appears in the
// log alone. A second grab of the same slot replaces its combination.
bool PortalShortcuts::Grab(int id, const HotkeyCombo& combo) {
    if (!bus || id < 0 || id >= HotkeyController::SLOTS) return false;
    bound[id] = combo;
    Bind();
    return true;
}

void PortalShortcuts::Release(int id) {
    // Releasing a slot that was not bound sends nothing.
    if (bound.erase(id)) Bind();
}

void PortalShortcuts::Bind() {
    if (!bus) return;
    if (sessionHandle.empty()) {
        // Several grabs before the session exists end in one request, made when its handle
        // arrives.
        bindWanted = true;
        return;
    }
    bindWanted = false;
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    // The whole set goes out each time, not just the change, so a released slot is simply missing
    // from it.
    for (const auto& [slot, combo] : bound) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(SLOT_TEXTS[slot]));
        // A suggestion to the portal, which may give the shortcut another key.
        g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(Trigger(combo).c_str()));
        g_variant_builder_add(&shortcuts, "(sa{sv})", SLOT_IDS[slot], &props);
    }
    const std::string token = "tabulo" + std::to_string(getpid()) + "_" + std::to_string(++tokens);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // Copied for the log line, since bound may have changed by the time the answer comes.
    const size_t count = bound.size();
    Request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", sessionHandle.c_str(), &shortcuts, "", &options),
            token, [this, count](uint32_t code, GVariant*) {
                log(code == 0 ? "GlobalShortcuts: " + std::to_string(count) + " bound"
                              : "GlobalShortcuts BindShortcuts refused (" + std::to_string(code) + ")");
            });
}

} // namespace desktop
