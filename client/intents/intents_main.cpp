// tabulo_intents: the desktop's handler of tel:, sip: and im: links (address books' and browsers' call
// links) and of call requests. It keeps nothing and does nothing itself: every request goes on to
// tabulo on the session bus, which starts tabulo when it does not run, and the helper ends.
//
//   tabulo_intents <link>...                  the links, as tabulo's Open
//   tabulo_intents --call <target> [--video]  tabulo's action "start-call" (target, handle type,
//                                             capability: 1 audio, 2 video)
//   tabulo_intents --gapplication-service     as started by D-Bus activation (name
//                                             com.quorvalinde.tabulo.Intents): its Open goes on
//
// The request goes to the program that holds the data folder: tabulo on the bus, else (no bus, or
// tabulo-headless holds the folder, or the tabulo the bus started ended as another holds it) each
// link as "open <link>" on the folder's control socket ("shell"). Nobody took it: status 1.

#include <gio/gio.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/core/datadir.h"
#include "client/shell/control_client.h"
#include "platform/callui/call_interface.h"

namespace {

constexpr const char* APP_ID = "com.quorvalinde.tabulo.Intents";
constexpr const char* CLIENT_ID = "com.quorvalinde.tabulo";
constexpr const char* CLIENT_PATH = "/com/quorvalinde/tabulo";
constexpr const char* APPLICATION = "org.freedesktop.Application";
constexpr int CAPABILITY_AUDIO = 1, CAPABILITY_VIDEO = 2;

void say(const std::string& line) {
    std::fprintf(stderr, "tabulo_intents: %s\n", line.c_str());
}

GVariant* no_platform_data() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

GDBusConnection* session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        say(std::string("no session bus: ") + error->message);
        g_error_free(error);
    }
    return bus;
}

// One request for tabulo: a call of its application interface, and the links that stand for it on the
// headless control socket.
struct Request {
    std::string method;
    GVariant* body; // owned
    std::vector<std::string> links;
    std::function<void(bool)> done;
};

Request open_request(const std::vector<std::string>& links) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& link : links) g_variant_builder_add(&uris, "s", link.c_str());
    return {"Open", g_variant_ref_sink(g_variant_new("(as@a{sv})", &uris, no_platform_data())), links, nullptr};
}

// The handle type of a call target: a phone number, an e-mail address, or generic (a SIP address, a
// name).
Request call_request(const std::string& target, bool video) {
    const int32_t type = callui::call_handle(target.c_str()).type;
    const int32_t capability = video ? CAPABILITY_VIDEO : CAPABILITY_AUDIO;
    GVariantBuilder parameter;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameter, "v", g_variant_new("(sii)", target.c_str(), type, capability));
    // the headless shell takes links only: the call as one (no video there)
    const std::string link = (type == callui::HANDLE_PHONE_NUMBER ? "tel:" : "sip:") + target;
    return {"ActivateAction",
            g_variant_ref_sink(g_variant_new("(sav@a{sv})", "start-call", &parameter, no_platform_data())),
            {link},
            nullptr};
}

void finish(Request* request, bool sent) {
    g_variant_unref(request->body);
    if (request->done) request->done(sent);
    delete request;
}

// Asks the bus; then runs next with the connection, the request and the answer (none on an error, which
// is said).
void ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply, Request* r,
             void (*next)(GDBusConnection*, Request*, GVariant*)) {
    struct Step {
        Request* r;
        void (*next)(GDBusConnection*, Request*, GVariant*);
        const char* method;
    };
    g_dbus_connection_call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            const Step step = *static_cast<Step*>(data);
            delete static_cast<Step*>(data);
            auto* connection = G_DBUS_CONNECTION(source);
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(connection, result, &error);
            if (!answer) {
                say(std::string(step.method) + ": " + error->message);
                g_error_free(error);
            }
            step.next(connection, step.r, answer);
            if (answer) g_variant_unref(answer);
        },
        new Step{r, next, method});
}

// The links through the control socket, as the last way; nobody took them: said.
void finish_on_socket(Request* r) {
    const bool taken = shell_control::OpenLinks(tabulo_data_dir(), r->links, say) == shell_control::Handed::All;
    if (!taken) say("the request reached no tabulo");
    finish(r, taken);
}

// The request to tabulo on the bus, answered once tabulo has handled it: a tabulo that ends first (it
// found the data folder held by another program) leaves it to the control socket.
void send_to_client(GDBusConnection* bus, Request* r) {
    g_dbus_connection_call(
        bus, CLIENT_ID, CLIENT_PATH, APPLICATION, r->method.c_str(), g_variant_ref(r->body), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* request = static_cast<Request*>(data);
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (answer) {
                g_variant_unref(answer);
                finish(request, true);
                return;
            }
            say(request->method + " to tabulo: " + error->message);
            g_error_free(error);
            finish_on_socket(request);
        },
        r);
}

void started(GDBusConnection* bus, Request* r, GVariant* answer) {
    if (!answer) {
        // no tabulo can be started on this bus: a headless one, perhaps
        finish_on_socket(r);
        return;
    }
    send_to_client(bus, r);
}

// The bus hands a call for a name nobody owns to the program it starts only while the caller stays
// connected: a tabulo that does not run is started first, then the request goes. A program that holds
// the data folder without the bus name (tabulo-headless) takes it on its control socket: a tabulo
// started for it would end at once.
void owned(GDBusConnection* bus, Request* r, GVariant* answer) {
    gboolean running = FALSE;
    if (answer) g_variant_get(answer, "(b)", &running);
    if (running) {
        send_to_client(bus, r);
        return;
    }
    const shell_control::Handed handed = r->links.empty()
                                             ? shell_control::Handed::Nobody
                                             : shell_control::OpenLinks(tabulo_data_dir(), r->links, say, false);
    if (handed != shell_control::Handed::Nobody)
        finish(r, handed == shell_control::Handed::All);
    else
        ask_bus(bus, "StartServiceByName", g_variant_new("(su)", CLIENT_ID, 0u), "(u)", r, started);
}

void deliver(GDBusConnection* bus, Request request) {
    auto* r = new Request(std::move(request));
    if (!bus) {
        finish_on_socket(r);
        return;
    }
    ask_bus(bus, "NameHasOwner", g_variant_new("(s)", CLIENT_ID), "(b)", r, owned);
}

// From the command line: one request, then the end.
int deliver_now(Request request) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool sent = false, finished = false;
    request.done = [&](bool ok) {
        sent = ok;
        finished = true;
        g_main_loop_quit(loop);
    };
    GDBusConnection* bus = session_bus();
    deliver(bus, std::move(request));
    if (!finished) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (bus) g_object_unref(bus);
    return sent ? 0 : 1;
}

// As a D-Bus activated service: a request goes on, then the helper ends.
void serve_request(GApplication* app, Request request) {
    g_application_hold(app);
    request.done = [app](bool) {
        g_application_release(app);
        g_application_quit(app);
    };
    deliver(g_application_get_dbus_connection(app), std::move(request));
}

void on_open(GApplication* app, GFile** files, gint count, gchar*, gpointer) {
    std::vector<std::string> links;
    for (gint i = 0; i < count; i++) {
        char* uri = g_file_get_uri(files[i]);
        links.emplace_back(uri);
        g_free(uri);
    }
    serve_request(app, open_request(links));
}

void on_activate(GApplication* app, gpointer) {
    serve_request(app, Request{"Activate", g_variant_ref_sink(g_variant_new("(@a{sv})", no_platform_data())), {}, {}});
}

int serve(int argc, char** argv) {
    // --gapplication-service among the arguments makes it a service
    GApplication* app = g_application_new(APP_ID, G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(app, "open", G_CALLBACK(on_open), nullptr);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
    const int status = g_application_run(app, argc, argv);
    g_object_unref(app);
    return status;
}

int usage() {
    std::fprintf(stderr, "usage: tabulo_intents <link>... | --call <target> [--video] | --gapplication-service\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> links;
    std::string target;
    bool call = false, video = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--gapplication-service") return serve(argc, argv);
        if (a == "--call" && i + 1 < argc) {
            call = true;
            target = argv[++i];
        } else if (a == "--video") {
            video = true;
        } else if (!a.empty() && a[0] != '-') {
            links.push_back(a);
        } else {
            return usage();
        }
    }
    if (call && !links.empty()) return usage();
    if (call) return deliver_now(call_request(target, video));
    if (links.empty()) return usage();
    return deliver_now(open_request(links));
}
