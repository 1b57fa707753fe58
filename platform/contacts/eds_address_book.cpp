/*
 * Keeps a live copy of the desktop's address books, fed entirely by asynchronous answers and
 * signals on one GLib context. Start leads from the session bus through the check for the
 * registry's name to the registry; each enabled address book is then connected and watched through
 * a view that reports people added, changed and removed. Every call under way carries a Call
 * record, so an answer can tell whether the object and its book still exist. A change counter
 * moves with the contents, which lets a reader know when a list it built earlier is out of date.
 */
#include "platform/contacts/eds_address_book.h"

#include <libebook/libebook.h>

#include <cstring>

namespace contacts {

namespace {

// Where the books' calls answer and their views speak: the context the object lives on.
class ContextScope {
public:
    // GLib delivers an asynchronous answer to the context that was the thread's default when the
    // call began, so a scope has to be open around the start of each call. Contexts are popped in
    // reverse order of pushing, which the scope's lifetime ensures.
    explicit ContextScope(GMainContext* context) : context(context) { g_main_context_push_thread_default(context); }
    ~ContextScope() { g_main_context_pop_thread_default(context); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* context;
};

std::string text(const char* value) {
    // Building a std::string from a null pointer is undefined, and absent fields come as null.
    return value ? value : "";
}

std::string attribute_value(EVCardAttribute* attribute) {
    // The value is a fresh copy that belongs to the caller, unlike the attribute's name, so it is
    // freed here.
    gchar* value = e_vcard_attribute_get_value(attribute);
    std::string out = text(value);
    g_free(value);
    return out;
}

// The file book's labels for a number's vCard types.
std::string phone_label(EVCardAttribute* a) {
    auto has = [a](const char* type) { return e_vcard_attribute_has_type(a, type) != FALSE; };
    // The first match wins, so the order matters: a number with CELL and HOME is "mobile". FAX has
    // to be tested before HOME and WORK, or a number with FAX and WORK would be labelled "work"
    // instead of "workfax" and would count as a number to search.
    if (has("CELL")) return "mobile";
    if (has("IPHONE")) return "iphone";
    if (has("FAX")) return has("HOME") ? "homefax" : has("WORK") ? "workfax" : "fax";
    if (has("PAGER")) return "pager";
    if (has("HOME")) return "home";
    if (has("WORK")) return "work";
    if (has("X-EVOLUTION-MAIN")) return "main";
    return std::string();
}

// Instant-messaging fields whose value is a user name.
bool is_messaging(const char* name) {
    static const char* const names[] = {"X-SIP",       "X-JABBER",  "X-AIM",    "X-ICQ",         "X-MSN",
                                        "X-YAHOO",     "X-SKYPE",   "X-MATRIX", "X-GOOGLE-TALK", "X-GADUGADU",
                                        "X-GROUPWISE", "X-TWITTER", "IMPP"};
    for (const char* n : names)
        if (g_ascii_strcasecmp(name, n) == 0) return true;
    return false;
}

} // namespace

// Text fields are borrowed from the person and copied at once; the address and the picture are
// fetched as copies of their own and freed here. Completing the record comes last because it works
// from the e-mail addresses and phones gathered before.
Contact contact_from_desktop(const std::string& sourceUid, EContact* person) {
    Contact c;
    // The source uid keeps people of different books apart: contact "17" of source "abc" becomes
    // "abc/17", and the same contact uid in another source gets another id.
    c.id = sourceUid + "/" + text(static_cast<const char*>(e_contact_get_const(person, E_CONTACT_UID)));
    c.firstName = text(static_cast<const char*>(e_contact_get_const(person, E_CONTACT_GIVEN_NAME)));
    c.lastName = text(static_cast<const char*>(e_contact_get_const(person, E_CONTACT_FAMILY_NAME)));
    c.company = text(static_cast<const char*>(e_contact_get_const(person, E_CONTACT_ORG)));
    c.position = text(static_cast<const char*>(e_contact_get_const(person, E_CONTACT_TITLE)));
    if (auto* address = static_cast<EContactAddress*>(e_contact_get(person, E_CONTACT_ADDRESS_WORK))) {
        c.street = text(address->street);
        c.city = text(address->locality);
        c.country = text(address->country);
        c.postalCode = text(address->code);
        e_contact_address_free(address);
    }
    for (GList* l = e_vcard_get_attributes(E_VCARD(person)); l; l = l->next) {
        auto* a = static_cast<EVCardAttribute*>(l->data);
        const char* name = e_vcard_attribute_get_name(a);
        if (!name) continue;
        if (g_ascii_strcasecmp(name, EVC_TEL) == 0) {
            std::string value = attribute_value(a);
            if (!value.empty()) c.phones.push_back({phone_label(a), std::move(value)});
        } else if (g_ascii_strcasecmp(name, EVC_EMAIL) == 0) {
            std::string value = attribute_value(a);
            if (!value.empty())
                c.emails.push_back({e_vcard_attribute_has_type(a, "WORK") ? "work" : "", std::move(value)});
        } else if (g_ascii_strcasecmp(name, EVC_URL) == 0) {
            // Only a web address marked WORK is taken, and the first one that is not empty stays.
            if (c.url.empty() && e_vcard_attribute_has_type(a, "WORK")) c.url = attribute_value(a);
        } else if (is_messaging(name)) {
            std::string value = attribute_value(a);
            // an address ("xmpp:anna@host") carries its user name after the scheme
            if (g_ascii_strcasecmp(name, "IMPP") == 0 && value.find(':') != std::string::npos)
                value = value.substr(value.find(':') + 1);
            if (!value.empty()) c.sips.push_back(std::move(value));
        }
    }
    if (auto* photo = static_cast<EContactPhoto*>(e_contact_get(person, E_CONTACT_PHOTO))) {
        if (photo->type == E_CONTACT_PHOTO_TYPE_INLINED && photo->data.inlined.length > 0) {
            // The length is passed along because picture bytes may contain zeros. The shared
            // pointer lets every copy of the contact, in merged lists too, use the same bytes.
            c.photoData = std::make_shared<const std::string>(reinterpret_cast<const char*>(photo->data.inlined.data),
                                                              photo->data.inlined.length);
        } else if (photo->type == E_CONTACT_PHOTO_TYPE_URI && photo->data.uri) {
            // only pictures on this machine; a web address is not fetched
            if (gchar* path = g_filename_from_uri(photo->data.uri, nullptr, nullptr)) {
                c.photo = path;
                g_free(path);
            }
        }
        e_contact_photo_free(photo);
    }
    complete_contact(c);
    return c;
}

// What is held of one source: its GLib objects, one reference each, and its people in order of
// arrival. The index stores list iterators, which stay valid while other people are added or
// erased; a vector would not allow that. The book's own address serves as signal data, so a book
// must not move once its view is connected.
struct EdsAddressBook::Book {
    std::string uid;
    ESource* source = nullptr;
    EBookClient* client = nullptr;
    EBookClientView* view = nullptr;
    bool complete = false;
    std::list<Contact> people;
    std::unordered_map<std::string, std::list<Contact>::iterator> byUid;

    ~Book() {
        if (view) {
            // The handlers carry this book as their data, so they go first: a notice delivered
            // later would reach freed memory.
            g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
            e_book_client_view_stop(view, nullptr);
            g_object_unref(view);
        }
        if (client) g_object_unref(client);
        if (source) g_object_unref(source);
    }
};

// One asynchronous call of a book: the book may be dropped before it answers.
struct EdsAddressBook::Call {
    // Set to null when the object goes away before the answer.
    EdsAddressBook* self;
    // The book is named by uid and looked up again on the answer, since a pointer could outlive
    // it. Empty for calls that belong to no book.
    std::string uid;
};

EdsAddressBook::EdsAddressBook(GMainContext* context, unsigned timeoutMs)
    : context(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()), timeoutMs(timeoutMs),
      cancel(g_cancellable_new()) {}

// The records of calls still out are not freed here: their answers arrive later, find self null
// and free the record themselves. Signal handlers are disconnected before the registry is
// released, because others may hold the registry longer than this object lives.
EdsAddressBook::~EdsAddressBook() {
    g_cancellable_cancel(cancel);
    EndTimer();
    if (registry) g_signal_handlers_disconnect_matched(registry, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    books.clear();
    // calls still out answer later (a registry that hangs may never): they find no object
    for (Call* c : calls) c->self = nullptr;
    if (registry) g_object_unref(registry);
    if (bus) g_object_unref(bus);
    g_object_unref(cancel);
    g_main_context_unref(context);
}

EdsAddressBook::Call* EdsAddressBook::NewCall(const std::string& uid) {
    Call* c = new Call{this, uid};
    calls.insert(c);
    return c;
}

// Takes the call off the books and frees it, so each answer does this exactly once and must not
// touch the record afterwards. Returns null when the object is gone; the answer then only releases
// what it received.
EdsAddressBook* EdsAddressBook::EndCall(Call* call, std::string* uid) {
    EdsAddressBook* self = call->self;
    if (self) self->calls.erase(call);
    if (uid) *uid = call->uid;
    delete call;
    return self;
}

// The handler hears changes only, not repeats. It runs inside this call, so callers finish their
// own updates first; without a session bus it runs before Start returns.
void EdsAddressBook::SetState(State s) {
    if (state == s) return;
    state = s;
    if (onState) onState(s);
}

void EdsAddressBook::EndTimer() {
    if (!timer) return;
    // Destroying takes the source off its context; the reference held here is dropped separately.
    g_source_destroy(timer);
    g_source_unref(timer);
    timer = nullptr;
}

namespace {
const char* const REGISTRY_NAME = "org.gnome.evolution.dataserver.Sources5";
}

void EdsAddressBook::Start(std::function<void(State)> handler) {
    onState = std::move(handler);
    // no session bus: no desktop books (and no bus started for them: GLib would autolaunch one)
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    gchar* socket = runtime ? g_build_filename(runtime, "bus", nullptr) : nullptr;
    // Either sign is enough. With XDG_RUNTIME_DIR set to "/run/user/1000" and no address given,
    // the socket looked for is "/run/user/1000/bus".
    const bool haveBus = (address && *address) || (socket && g_file_test(socket, G_FILE_TEST_EXISTS));
    g_free(socket);
    if (!haveBus) {
        SetState(State::Absent);
        return;
    }
    ContextScope scope(context);
    // One timer covers the whole way from the bus to the registry. It cancels nothing: a registry
    // that answers after the time is up still moves the state from Inaccessible to Open.
    timer = g_timeout_source_new(timeoutMs);
    g_source_set_callback(
        timer,
        [](gpointer data) {
            auto* self = static_cast<EdsAddressBook*>(data);
            // The source is removed by the return value below; the pointer is cleared here so that
            // EndTimer does not destroy it a second time.
            g_source_unref(self->timer);
            self->timer = nullptr;
            if (self->state == State::Opening) self->SetState(State::Inaccessible);
            return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr);
    g_source_attach(timer, context);
    g_bus_get(G_BUS_TYPE_SESSION, cancel, OnBus, NewCall(std::string()));
}

void EdsAddressBook::OnBus(GObject*, GAsyncResult* result, gpointer data) {
    // The result is collected before asking whether the object still exists, because a connection
    // that arrived has to be released in either case. The other answers keep the same order.
    GDBusConnection* connection = g_bus_get_finish(result, nullptr);
    EdsAddressBook* self = EndCall(static_cast<Call*>(data));
    if (!self) {
        if (connection) g_object_unref(connection);
        return;
    }
    if (!connection) {
        self->EndTimer();
        self->SetState(State::Absent);
        return;
    }
    self->bus = connection;
    // the registry runs already, or the bus starts it on demand: the data server is installed
    ContextScope scope(self->context);
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", REGISTRY_NAME), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, self->cancel, OnOwner, self->NewCall(std::string()));
}

void EdsAddressBook::OnOwner(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // Stays false when the call failed, so an error leads on to the question whether the bus can
    // start the registry.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    EdsAddressBook* self = EndCall(static_cast<Call*>(data));
    if (!self) return;
    if (owned) {
        self->OpenRegistry();
        return;
    }
    ContextScope scope(self->context);
    g_dbus_connection_call(self->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancel, OnActivatable, self->NewCall(std::string()));
}

void EdsAddressBook::OnActivatable(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    bool activatable = false;
    if (reply) {
        GVariantIter* names = nullptr;
        const char* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        // The "&s" format lends the string out of the reply instead of copying it, so names are
        // compared before the reply is released.
        while (g_variant_iter_next(names, "&s", &name))
            if (std::strcmp(name, REGISTRY_NAME) == 0) activatable = true;
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    EdsAddressBook* self = EndCall(static_cast<Call*>(data));
    if (!self) return;
    if (activatable) {
        self->OpenRegistry();
        return;
    }
    self->EndTimer();
    self->SetState(State::Absent);
}

void EdsAddressBook::OpenRegistry() {
    ContextScope scope(context);
    e_source_registry_new(cancel, OnRegistryNew, NewCall(std::string()));
}

void EdsAddressBook::OnRegistryNew(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    ESourceRegistry* r = e_source_registry_new_finish(result, &error);
    EdsAddressBook* self = EndCall(static_cast<Call*>(data));
    if (!self) {
        if (r) g_object_unref(r);
        if (error) g_error_free(error);
        return;
    }
    self->EndTimer();
    if (!r) {
        g_error_free(error);
        self->SetState(State::Inaccessible);
        return;
    }
    // Takes over the reference from the finished call; the destructor gives it back.
    self->registry = r;
    g_signal_connect(r, "source-added", G_CALLBACK(OnSourceChanged), self);
    g_signal_connect(r, "source-enabled", G_CALLBACK(OnSourceChanged), self);
    g_signal_connect(r, "source-removed", G_CALLBACK(OnSourceGone), self);
    g_signal_connect(r, "source-disabled", G_CALLBACK(OnSourceGone), self);
    GList* sources = e_source_registry_list_enabled(r, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    // The list's references are dropped right after the loop; a book that needs its source takes
    // one of its own.
    for (GList* l = sources; l; l = l->next) self->OpenSource(l->data);
    g_list_free_full(sources, g_object_unref);
    // The counter moves before the state, so a handler that reads the contacts on Open already
    // sees the new count.
    self->changes++;
    self->SetState(State::Open);
}

EdsAddressBook::Book* EdsAddressBook::FindBook(const std::string& uid) {
    for (auto& b : books)
        if (b->uid == uid) return b.get();
    return nullptr;
}

void EdsAddressBook::OpenSource(void* s) {
    auto* source = static_cast<ESource*>(s);
    const std::string uid = text(e_source_get_uid(source));
    // A source may turn up in the first list and again in later signals; one that is known keeps
    // its book and its people.
    if (FindBook(uid)) return;
    auto book = std::make_unique<Book>();
    book->uid = uid;
    book->source = static_cast<ESource*>(g_object_ref(source));
    // The book is in the list before the connection starts, since the answer finds it by uid.
    books.push_back(std::move(book));
    ContextScope scope(context);
    // (guint32)-1: connected as soon as the book opens; local books never report "connected"
    e_book_client_connect(source, guint32(-1), cancel, OnConnected, NewCall(uid));
}

// Erasing the book disconnects its view and releases its client. An answer still under way for it
// finds no book under the uid and drops what it brought. An unknown uid changes nothing, not even
// the counter.
void EdsAddressBook::DropSource(const std::string& uid) {
    for (auto it = books.begin(); it != books.end(); ++it)
        if ((*it)->uid == uid) {
            books.erase(it);
            changes++;
            return;
        }
}

void EdsAddressBook::OnConnected(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    EClient* client = e_book_client_connect_finish(result, &error);
    std::string uid;
    EdsAddressBook* self = EndCall(static_cast<Call*>(data), &uid);
    if (!self) {
        if (client) g_object_unref(client);
        if (error) g_error_free(error);
        return;
    }
    Book* book = self->FindBook(uid);
    if (!client) {
        // A cancelled call says nothing about the book, so only real failures mark it complete.
        if (book && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            // a book that cannot be opened has nobody in it
            book->complete = true;
            self->changes++;
        }
        g_error_free(error);
        return;
    }
    // The source was dropped while its connection was being made.
    if (!book) {
        g_object_unref(client);
        return;
    }
    book->client = E_BOOK_CLIENT(client);
    ContextScope scope(self->context);
    // The answer brings a view, not people; those arrive through the view's signals once it is
    // started.
    e_book_client_get_view(book->client, "(contains \"x-evolution-any-field\" \"\")", self->cancel, OnView,
                           self->NewCall(uid));
}

void EdsAddressBook::OnView(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    EBookClientView* view = nullptr;
    const bool ok = e_book_client_get_view_finish(E_BOOK_CLIENT(source), result, &view, &error);
    std::string uid;
    EdsAddressBook* self = EndCall(static_cast<Call*>(data), &uid);
    if (!self) {
        if (view) g_object_unref(view);
        if (error) g_error_free(error);
        return;
    }
    Book* book = self->FindBook(uid);
    if (!ok) {
        if (book && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            book->complete = true;
            self->changes++;
        }
        g_error_free(error);
        return;
    }
    // A source dropped and added again during the call has a new book under the same uid.
    // Comparing the clients keeps the old book's view from being attached to the new one.
    if (!book || book->client != E_BOOK_CLIENT(source)) {
        g_object_unref(view);
        return;
    }
    book->view = view;
    // Everything is connected before the view starts, so no early notice is missed. Added and
    // modified people share a handler because it replaces a known uid and appends an unknown one.
    g_signal_connect(view, "objects-added", G_CALLBACK(OnAdded), book);
    g_signal_connect(view, "objects-modified", G_CALLBACK(OnAdded), book);
    g_signal_connect(view, "objects-removed", G_CALLBACK(OnRemoved), book);
    g_signal_connect(view, "complete", G_CALLBACK(OnComplete), book);
    // The signals' data is the book, by which its destructor disconnects them, so the owner
    // travels on the view itself.
    g_object_set_data(G_OBJECT(view), "tabulo-owner", self);
    ContextScope scope(self->context);
    e_book_client_view_start(view, &error);
    if (error) {
        // No complete signal can be counted on after a failed start; without this, Loaded would
        // stay false.
        book->complete = true;
        self->changes++;
        g_error_free(error);
    }
}

void EdsAddressBook::OnAdded(void* view, const GSList* people, gpointer data) {
    auto* book = static_cast<Book*>(data);
    auto* self = static_cast<EdsAddressBook*>(g_object_get_data(G_OBJECT(view), "tabulo-owner"));
    for (const GSList* l = people; l; l = l->next) {
        Contact c = contact_from_desktop(book->uid, E_CONTACT(l->data));
        // The index uses the bare contact uid, without the source's, because removal notices name
        // people that way.
        const std::string uid = text(static_cast<const char*>(e_contact_get_const(E_CONTACT(l->data), E_CONTACT_UID)));
        auto it = book->byUid.find(uid);
        if (it != book->byUid.end()) {
            *it->second = std::move(c); // a change keeps the person's place
        } else {
            book->people.push_back(std::move(c));
            // Points at the person just appended, the last in the list.
            book->byUid.emplace(uid, std::prev(book->people.end()));
        }
    }
    // One step per notice, however many people it brings: readers only compare the counter for
    // equality.
    self->changes++;
}

void EdsAddressBook::OnRemoved(void* view, const GSList* uids, gpointer data) {
    auto* book = static_cast<Book*>(data);
    auto* self = static_cast<EdsAddressBook*>(g_object_get_data(G_OBJECT(view), "tabulo-owner"));
    for (const GSList* l = uids; l; l = l->next) {
        auto it = book->byUid.find(text(static_cast<const char*>(l->data)));
        if (it == book->byUid.end()) continue;
        // The person goes first, as the index entry holds the iterator needed to erase them.
        book->people.erase(it->second);
        book->byUid.erase(it);
    }
    self->changes++;
}

// The error is not looked at: a view that ended its first delivery with one counts as complete
// too, with the people received so far.
void EdsAddressBook::OnComplete(void* view, const GError*, gpointer data) {
    auto* book = static_cast<Book*>(data);
    auto* self = static_cast<EdsAddressBook*>(g_object_get_data(G_OBJECT(view), "tabulo-owner"));
    book->complete = true;
    self->changes++;
}

void EdsAddressBook::OnSourceChanged(void* r, void* source, gpointer data) {
    auto* self = static_cast<EdsAddressBook*>(data);
    if (!e_source_has_extension(static_cast<ESource*>(source), E_SOURCE_EXTENSION_ADDRESS_BOOK)) return;
    // An added source can be disabled; it gets its book when the signal for enabling it arrives.
    if (!e_source_registry_check_enabled(static_cast<ESourceRegistry*>(r), static_cast<ESource*>(source))) return;
    self->OpenSource(source);
    self->changes++;
}

void EdsAddressBook::OnSourceGone(void*, void* source, gpointer data) {
    // The kind of source needs no check: one that is no address book has no book under its uid.
    static_cast<EdsAddressBook*>(data)->DropSource(text(e_source_get_uid(static_cast<ESource*>(source))));
}

// Whether there is nothing more to wait for. Absent and Inaccessible count as loaded, Opening does
// not; an open registry is loaded once every book is complete, at once if it has none.
bool EdsAddressBook::Loaded() const {
    if (state != State::Open) return state != State::Opening;
    for (const auto& b : books)
        if (!b->complete) return false;
    return true;
}

// Returns copies in the order of the books and, within each, of arrival, so later notices do not
// disturb the result. Books still loading contribute whoever has arrived; sorting is left to the
// taker.
std::vector<Contact> EdsAddressBook::Contacts() const {
    std::vector<Contact> out;
    for (const auto& b : books) out.insert(out.end(), b->people.begin(), b->people.end());
    return out;
}

} // namespace contacts
