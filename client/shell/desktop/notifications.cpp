/*
 * Shows notifications through the desktop's notification service and turns its signals back into
 * answers for the program. Show adds an entry and, for an icon address, starts a download;
 * SendReady sends the entry once the server's capabilities are known and the download has ended,
 * and Notified stores the id the server gave. Signals find their entry by that id and reach the
 * listener with a response, the input of notification_outcome. Answers to Notify and finished
 * downloads find their entry by serial and check alive first, since the entry or the whole centre
 * may be gone by then.
 */
#include "client/shell/desktop/notifications.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>

#include "client/core/hash.h"

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kDesktopEntry = "com.quorvalinde.tabulo"; // the installed entry, and its icon's name
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr uint32_t kClosedByUser = 2;

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Servers that render markup would show a caller's "<b>" as bold, or drop it.
std::string markup_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // One pass over the input, so the "&" written for a "<" is not escaped again.
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Gives 64 lower-case digits. Save uses them as a file name, so an address with "/" or of great
// length still gives a usable name, and the same address gives the same file.
std::string sha256_hex(const std::string& text) {
    hash h;
    h.init(HASH_SHA256);
    h.update(text.data(), text.size());
    uint8_t digest[32];
    h.final(digest);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Frees the error, so the caller must neither use nor free it afterwards.
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

} // namespace

// The category picks the buttons in Send and names the parameter that notification_outcome adds to
// a link. acceptTitle is tested first, so a request that has one is never "reply" or "missed";
// with neither title the category is empty.
std::string notification_category(const NotificationRequest& r) {
    if (!r.acceptTitle.empty()) return r.kind == 0 || r.kind == 1 ? "call" : "decision";
    if (r.buttonTitle.empty()) return "";
    if (r.kind == 4 || r.kind == 6) return "reply";
    const size_t lineBreak = r.ref.rfind('\n');
    // The last line counts only when the reference has a line break, and its prefix needs the
    // leading blank: "a", a line break and " num:12" is "missed", while "a" alone is "conn".
    const std::string last = lineBreak == std::string::npos ? "" : r.ref.substr(lineBreak + 1);
    if (r.ref.empty() || starts_with(r.ref, "sip:") || starts_with(r.ref, "num:") || starts_with(last, " sip:") ||
        starts_with(last, " num:"))
        return "missed";
    return "conn";
}

// Works on bytes and escapes everything but ASCII letters and digits, so a "&" or "=" in a typed
// reply cannot start another parameter: "a&b" becomes "a%26b".
std::string notification_percent_encoded(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Name and value go in as they are, so notification_outcome encodes a typed reply first. "x" with
// reply and "ok" gives "x?reply=ok", and "x?a=1" gives "x?a=1&reply=ok".
std::string notification_link_extended(const std::string& link, const std::string& name, const std::string& value) {
    return link + (link.find('?') == std::string::npos ? '?' : '&') + name + "=" + value;
}

NotificationOutcome notification_outcome(const NotificationResponse& r) {
    NotificationOutcome o;
    o.ref = r.ref;
    if (r.kind == NotificationResponse::Kind::Dismissed) {
        // Only a call's own notification (its reference holds a line break) rejects when dismissed.
        if ((r.category == "call" || r.category == "conn") && r.ref.find('\n') != std::string::npos) o.event = 4;
        return o;
    }
    o.unhide = true;
    if (r.kind == NotificationResponse::Kind::Reply) {
        if (!r.link.empty()) o.link = notification_link_extended(r.link, "reply", notification_percent_encoded(r.text));
        o.event = 5;
        o.text = r.text;
        return o;
    }
    if (!r.link.empty()) {
        // Without inline reply the "reply" button opens the conversation to answer there.
        if (r.action == "default" || r.action == "reply")
            o.link = r.link;
        else
            o.link = notification_link_extended(r.link, r.category, r.action);
    }
    // Actions other than those three give 2. Among them "yes" and "no" are told apart by the link
    // alone, to which "yes" of a "decision" adds "decision=yes".
    o.event = r.action == "accept" || r.action == "callback" ? 3 : r.action == "reject" ? 4 : 2;
    return o;
}

LocalNotification notification_record(const NotificationRequest& r) {
    LocalNotification record;
    record.identifier = r.ref;
    record.userInfo["callRef"] = r.ref;
    if (!r.link.empty()) record.userInfo["msgLink"] = r.link;
    return record;
}

// ---- the centre -----------------------------------------------------------------------------------

struct DesktopNotifications::Entry {
    // Names the entry in asynchronous answers: a reference can be shown again, and the id is
    // unknown until Notify answers.
    uint64_t serial = 0;
    NotificationRequest request;
    std::string category;
    uint32_t replacesId = 0;
    // 0 until Notify has answered; sent together with id 0 means that the answer is still awaited.
    uint32_t id = 0;
    bool fetching = false;
    bool sent = false;   // Notify went out
    bool orphan = false; // withdrawn or replaced while Notify was in flight: closed when the id comes
    bool acted = false;  // the user chose an action: the close that follows is no dismissal
    std::string imagePath;
    // The entry's own reference beside the download's: erasing the entry cancels a running
    // download, while FetchDone drops the reference without cancelling.
    GCancellable* fetchCancel = nullptr;

    ~Entry() {
        if (fetchCancel) {
            g_cancellable_cancel(fetchCancel);
            g_object_unref(fetchCancel);
        }
    }
};

// One image download; it owns itself until its last callback.
struct DesktopNotifications::Fetch {
    // Must be checked before centre is touched: the download can outlive the centre, whose
    // destructor sets it to false.
    std::shared_ptr<bool> alive;
    DesktopNotifications* centre;
    uint64_t serial;
    std::string address;
    GCancellable* cancel;
    GSource* timer = nullptr;
    GInputStream* stream = nullptr;
    std::string data;
    size_t maxBytes;

    ~Fetch() {
        // Destroying the source keeps Timeout from running with a freed Fetch.
        if (timer) {
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        if (stream) g_object_unref(stream);
        g_object_unref(cancel);
    }

    static gboolean Timeout(gpointer p) {
        // Only cancels: the pending send or read then fails and its callback calls End. Deleting
        // the Fetch here would leave that callback with a dangling pointer. The timer covers the
        // whole download, not each read.
        g_cancellable_cancel(static_cast<Fetch*>(p)->cancel);
        return G_SOURCE_REMOVE;
    }

    static void Sent(GObject* session, GAsyncResult* result, gpointer p) {
        auto* f = static_cast<Fetch*>(p);
        GError* error = nullptr;
        f->stream = soup_session_send_finish(SOUP_SESSION(session), result, &error);
        if (!f->stream) return f->End("", error_text(error));
        SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(session), result);
        const unsigned status = msg ? soup_message_get_status(msg) : 0;
        if (status < 200 || status > 299) return f->End("", "HTTP status " + std::to_string(status));
        // This is 0 when the server announces no length, so such an answer passes here and Read
        // counts the bytes as they come.
        const goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
        if (length > goffset(f->maxBytes)) return f->End("", "image larger than the limit");
        f->ReadMore();
    }

    void ReadMore() { g_input_stream_read_bytes_async(stream, 65536, G_PRIORITY_DEFAULT, cancel, &Fetch::Read, this); }

    static void Read(GObject* stream, GAsyncResult* result, gpointer p) {
        auto* f = static_cast<Fetch*>(p);
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
        if (!bytes) return f->End("", error_text(error));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // Tested before appending, so data never grows past the limit. With a limit of 100000,
        // 65536 + 34464 bytes are accepted and one more is not.
        const bool tooLarge = f->data.size() + size > f->maxBytes;
        if (!tooLarge) f->data.append(data, size);
        g_bytes_unref(bytes);
        if (tooLarge) return f->End("", "image larger than the limit");
        if (size == 0) return f->Save();
        f->ReadMore();
    }

    void Save() {
        if (!*alive) return End("", "");
        const std::string dir = centre->options.imageDir;
        if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return End("", "cannot make " + dir);
        const std::string path = dir + "/" + sha256_hex(address);
        GError* error = nullptr;
        if (!g_file_set_contents(path.c_str(), data.data(), gssize(data.size()), &error))
            return End("", error_text(error));
        End(path, "");
    }

    // Hands the result to the centre (when it still exists) and ends the download.
    void End(const std::string& path, const std::string& error) {
        // FetchDone runs with an empty path too, because the notification is held back until its
        // download has ended; after a failure it goes out without an image. The Fetch is gone
        // after End, so callers return at once.
        if (*alive) {
            if (!error.empty()) centre->Log("notification image " + address + " not fetched: " + error);
            centre->FetchDone(serial, path);
        }
        delete this;
    }
};

std::string DesktopNotifications::DefaultImageDir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    // A relative XDG_CACHE_HOME is ignored, as the base directory rules demand, and HOME decides.
    if (cache && *cache == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.cache";
    }
    return base + "/tabulo/notification-images";
}

DesktopNotifications::DesktopNotifications(GDBusConnection* bus, Options options, Listener listener, Logger log)
    : bus(G_DBUS_CONNECTION(g_object_ref(bus))), options(std::move(options)), listener(std::move(listener)),
      log(std::move(log)), cancellable(g_cancellable_new()), session(soup_session_new()),
      context(g_main_context_ref_thread_default()) {
    subscription =
        g_dbus_connection_signal_subscribe(this->bus, kName, kInterface, nullptr, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &DesktopNotifications::OnSignal, this, nullptr);
    // Entries shown before the answer wait in SendReady. A failed call reaches Capabilities as
    // well, with a null reply, so that they still go out, treated as for a server with no
    // capabilities.
    g_dbus_connection_call(
        this->bus, kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        -1, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (*pending->alive) {
                if (!reply) pending->self->Log("notification server: no capabilities: " + error_text(error));
                pending->self->Capabilities(reply);
            } else if (error) {
                g_error_free(error);
            }
            if (reply) g_variant_unref(reply);
        },
        new Pending{alive, this, 0});
}

DesktopNotifications::~DesktopNotifications() {
    *alive = false;
    // alive is already false here, so the callbacks of the cancelled downloads, which run later,
    // leave the centre alone. Notifications on screen stay; WithdrawAll is the call that takes
    // them away.
    entries.clear(); // cancels the downloads
    g_cancellable_cancel(cancellable);
    // OnSignal gets a raw pointer to this object and has no alive test, so the subscription must
    // not outlive it.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_object_unref(cancellable);
    g_object_unref(session);
    g_main_context_unref(context);
    g_object_unref(bus);
}

bool DesktopNotifications::HasCapability(const std::string& cap) const {
    return std::find(caps.begin(), caps.end(), cap) != caps.end();
}

uint32_t DesktopNotifications::IdOf(const std::string& ref) const {
    for (const auto& e : entries)
        if (!e->orphan && e->request.ref == ref) return e->id;
    return 0;
}

// Orphans are passed over, so a withdrawn reference can be shown again while its old Notify is
// unanswered. The pointer holds until the entry is erased.
DesktopNotifications::Entry* DesktopNotifications::Find(const std::string& ref) {
    for (auto& e : entries)
        if (!e->orphan && e->request.ref == ref) return e.get();
    return nullptr;
}

DesktopNotifications::Entry* DesktopNotifications::FindId(uint32_t id) {
    // Entries without an answer yet have the id 0, which must match none of them.
    for (auto& e : entries)
        if (id != 0 && e->id == id) return e.get();
    return nullptr;
}

LocalNotification DesktopNotifications::Show(const NotificationRequest& request) {
    auto e = std::make_unique<Entry>();
    e->serial = nextSerial++;
    e->request = request;
    e->category = notification_category(request);
    // What happens depends on how far the old one has got. With an id, the new one takes its place
    // on the server. In flight, its id is not known yet, so it becomes an orphan that Notified
    // closes. Not yet sent, it is erased, which also cancels its download.
    if (Entry* old = Find(request.ref)) {
        // A reference shown again replaces its notification.
        if (old->id) {
            e->replacesId = old->id;
            entries.erase(std::find_if(entries.begin(), entries.end(), [old](auto& p) { return p.get() == old; }));
        } else if (old->sent) {
            old->orphan = true;
        } else {
            entries.erase(std::find_if(entries.begin(), entries.end(), [old](auto& p) { return p.get() == old; }));
        }
    }
    if (!request.largeIcon.empty()) {
        GUri* uri = g_uri_parse(request.largeIcon.c_str(), G_URI_FLAGS_NONE, nullptr);
        const std::string scheme = uri ? g_uri_get_scheme(uri) : "";
        if (uri) g_uri_unref(uri);
        // GLib gives the scheme in lower case, so "HTTPS" passes as well. soup_message_new can
        // also answer null, for an address it cannot parse; the notification then goes out without
        // an image.
        SoupMessage* msg =
            scheme == "http" || scheme == "https" ? soup_message_new("GET", request.largeIcon.c_str()) : nullptr;
        if (!msg) {
            Log("notification image " + request.largeIcon + " not fetched: not an http or https address");
        } else {
            auto* f = new Fetch{alive,   this,    e->serial, request.largeIcon,    g_cancellable_new(),
                                nullptr, nullptr, {},        options.fetchMaxBytes};
            e->fetching = true;
            e->fetchCancel = G_CANCELLABLE(g_object_ref(f->cancel));
            f->timer = g_timeout_source_new(options.fetchTimeoutMs);
            g_source_set_callback(f->timer, &Fetch::Timeout, f, nullptr);
            g_source_attach(f->timer, context);
            soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, f->cancel, &Fetch::Sent, f);
            g_object_unref(msg);
        }
    }
    // The entry must be in the list before SendReady looks through it. With no download and the
    // capabilities known, Notify goes out before Show returns.
    entries.push_back(std::move(e));
    SendReady();
    return notification_record(request);
}

void DesktopNotifications::FetchDone(uint64_t serial, std::string path) {
    for (auto& e : entries) {
        if (e->serial != serial) continue;
        e->fetching = false;
        e->imagePath = std::move(path);
        if (e->fetchCancel) {
            g_object_unref(e->fetchCancel);
            e->fetchCancel = nullptr;
        }
    }
    SendReady();
}

void DesktopNotifications::Capabilities(GVariant* reply) {
    capsKnown = true;
    if (reply) {
        GVariantIter* iter = nullptr;
        const char* cap = nullptr;
        g_variant_get(reply, "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &cap)) caps.emplace_back(cap);
        g_variant_iter_free(iter);
    }
    SendReady();
}

void DesktopNotifications::SendReady() {
    // Show, FetchDone and Capabilities all end here, as each may have removed the last thing an
    // entry waited for. An entry waiting for its image holds up no other, so a later one may
    // appear first.
    if (!capsKnown) return;
    for (auto& e : entries)
        if (!e->sent && !e->fetching) Send(*e);
}

void DesktopNotifications::Send(Entry& e) {
    e.sent = true;
    const NotificationRequest& r = e.request;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The server expects one flat list of keys and labels in turn, and sends the key back in
    // ActionInvoked.
    auto action = [&actions](const char* key, const std::string& label) {
        g_variant_builder_add(&actions, "s", key);
        g_variant_builder_add(&actions, "s", label.c_str());
    };
    action("default", "");
    if (e.category == "call") {
        action("accept", r.acceptTitle);
        action("reject", r.rejectTitle);
    } else if (e.category == "decision") {
        action("yes", r.acceptTitle);
        action("no", r.rejectTitle);
    } else if (e.category == "conn") {
        action("disconnect", r.buttonTitle);
    } else if (e.category == "missed") {
        action("callback", r.buttonTitle);
    } else if (e.category == "reply") {
        // With inline reply the typed text comes back as NotificationReplied; otherwise the button
        // comes back as the action "reply" and notification_outcome hands out the link unchanged.
        action(HasCapability("inline-reply") ? "inline-reply" : "reply", r.buttonTitle);
    }

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop ties the notification to the program's entry (its name, icon and settings).
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
    if (e.category == "call") g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
    if (r.sound == "*") {
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
    } else if (!r.sound.empty()) {
        const std::string file = r.sound[0] == '/' ? r.sound : options.toneDir + "/" + r.sound;
        g_variant_builder_add(&hints, "{sv}", "sound-file", g_variant_new_string(file.c_str()));
    }
    if (!e.imagePath.empty()) {
        gchar* uri = g_filename_to_uri(e.imagePath.c_str(), nullptr, nullptr);
        if (uri) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(uri));
        g_free(uri);
    }

    // Escaped only for servers that announce markup, as others would show "&lt;" literally. An
    // empty text is sent as a blank.
    const std::string body = r.text.empty() ? " " : HasCapability("body-markup") ? markup_escaped(r.text) : r.text;
    // g_variant_new takes over both builders, so neither may be used or cleared afterwards. The
    // last value, -1, leaves the time on screen to the server.
    GVariant* params = g_variant_new("(susssasa{sv}i)", "tabulo", e.replacesId, kDesktopEntry, r.title.c_str(),
                                     body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(
        bus, kName, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            uint32_t id = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &id);
                g_variant_unref(reply);
            }
            if (!*pending->alive) {
                if (error) g_error_free(error);
                return;
            }
            if (!reply) pending->self->Log("notification not shown: " + error_text(error));
            pending->self->Notified(pending->serial, id);
        },
        new Pending{alive, this, e.serial});
}

void DesktopNotifications::Notified(uint64_t serial, uint32_t id) {
    auto it = std::find_if(entries.begin(), entries.end(), [serial](auto& e) { return e->serial == serial; });
    if (it == entries.end()) {
        if (id) Close(id);
        return;
    }
    (*it)->id = id;
    // An id of 0 means that the notification was not shown, and dropping the entry frees its
    // reference. An orphan has waited for this id in order to be closed.
    if (id == 0 || (*it)->orphan) {
        if (id) Close(id);
        entries.erase(it);
    }
}

void DesktopNotifications::Close(uint32_t id) {
    // Uses neither the cancellable nor a pointer to the centre, so destroying the centre does not
    // cancel the request and the callback touches nothing of it. An error is ignored, since the
    // notification may already be gone.
    g_dbus_connection_call(
        bus, kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) g_variant_unref(reply);
        },
        nullptr);
}

void DesktopNotifications::RemovePending(const std::string& identifier) {
    Entry* e = Find(identifier);
    if (!e || e->sent) return;
    entries.erase(std::find_if(entries.begin(), entries.end(), [e](auto& p) { return p.get() == e; }));
}

void DesktopNotifications::RemoveDelivered(const std::string& identifier) {
    Entry* e = Find(identifier);
    if (!e || !e->sent) return;
    if (!e->id) {
        e->orphan = true; // closed when Notify answers
        return;
    }
    // The entry is erased right away, so the NotificationClosed that follows finds nothing and is
    // not reported as a dismissal.
    Close(e->id);
    entries.erase(std::find_if(entries.begin(), entries.end(), [e](auto& p) { return p.get() == e; }));
}

void DesktopNotifications::RemoveAllPending() {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](auto& e) { return !e->sent; }), entries.end());
}

void DesktopNotifications::WithdrawAll() {
    RemoveAllPending();
    RemoveAllDelivered();
    // Blocks until the CloseNotification messages are written to the bus, so they are not lost if
    // the program ends next. An entry whose Notify is unanswered is merely marked, and is closed
    // only if the main loop still runs when the answer comes.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void DesktopNotifications::RemoveAllDelivered() {
    for (auto it = entries.begin(); it != entries.end();) {
        Entry& e = **it;
        if (!e.sent) {
            ++it;
        } else if (!e.id) {
            e.orphan = true;
            ++it;
        } else {
            Close(e.id);
            it = entries.erase(it);
        }
    }
}

void DesktopNotifications::OnSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                    GVariant* params, gpointer self) {
    static_cast<DesktopNotifications*>(self)->Signal(signal, params);
}

void DesktopNotifications::Signal(const std::string& name, GVariant* params) {
    NotificationResponse r;
    uint32_t id = 0;
    // g_variant_get needs a value that fits its format, so a signal with other parameters is
    // ignored.
    if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        const char* key = nullptr;
        g_variant_get(params, "(u&s)", &id, &key);
        r.action = key;
        r.kind = NotificationResponse::Kind::Action;
    } else if (name == "NotificationReplied" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        const char* text = nullptr;
        g_variant_get(params, "(u&s)", &id, &text);
        r.text = text;
        r.kind = NotificationResponse::Kind::Reply;
    } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        uint32_t reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        Entry* e = FindId(id);
        if (!e) return;
        // A server may close a notification after a button press. Without the acted test that
        // close could count as a dismissal, and an accepted call would be followed by event 4, the
        // one for "reject".
        const bool dismissed = reason == kClosedByUser && !e->acted && !e->orphan;
        r.ref = e->request.ref;
        r.link = e->request.link;
        r.category = e->category;
        r.kind = NotificationResponse::Kind::Dismissed;
        // The fields are copied into r first, since e is freed here. The entry is gone before the
        // listener runs, so the listener may show the same reference anew.
        entries.erase(std::find_if(entries.begin(), entries.end(), [e](auto& p) { return p.get() == e; }));
        if (dismissed && listener) listener(r);
        return;
    } else {
        return;
    }
    Entry* e = FindId(id);
    if (!e || e->orphan) return;
    // Set before the listener runs, because the listener may remove the entry; e is not used after
    // that call. Otherwise the entry stays until NotificationClosed.
    e->acted = true;
    r.ref = e->request.ref;
    r.link = e->request.link;
    r.category = e->category;
    if (listener) listener(r);
}

NotificationRequest NotificationRequest::FromMessage(const char* ref, int type, const char* title, const char* text,
                                                     const char* largeIcon, const char* soundUrl,
                                                     const char* buttonTitle, const char* acceptTitle,
                                                     const char* rejectTitle, const char* link) {
    // Null becomes an empty text, which the rest of the code reads as not given: no link, no
    // image, no button.
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    NotificationRequest r;
    r.ref = s(ref);
    r.kind = type;
    r.title = s(title);
    r.text = s(text);
    r.largeIcon = s(largeIcon);
    r.sound = s(soundUrl);
    r.buttonTitle = s(buttonTitle);
    r.acceptTitle = s(acceptTitle);
    r.rejectTitle = s(rejectTitle);
    r.link = s(link);
    return r;
}
