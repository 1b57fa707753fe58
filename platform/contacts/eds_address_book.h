#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gio/gio.h>

#include "platform/contacts/address_book.h"

// The desktop's address books: every enabled address-book source of the user's Evolution Data Server
// (which the desktop's contacts program, its mail program and its online accounts fill), kept current
// by a live view of each book. It lives on one GLib main context; everything runs there.
typedef struct _EContact EContact;

namespace contacts {

// A person of the desktop's books as a record; id: "<source uid>/<contact uid>".
Contact contact_from_desktop(const std::string& sourceUid, EContact* person);

class EdsAddressBook {
public:
    enum class State {
        Opening,      // waiting for the source registry
        Open,         // the registry answered; its books load and stay current
        Absent,       // no registry on the session bus (or no session bus)
        Inaccessible, // the registry is there but did not answer in time, or failed
    };

    // context: where it lives (none: the thread's default). timeoutMs: how long the registry may take.
    explicit EdsAddressBook(GMainContext* context = nullptr, unsigned timeoutMs = 2000);
    ~EdsAddressBook();
    EdsAddressBook(const EdsAddressBook&) = delete;
    EdsAddressBook& operator=(const EdsAddressBook&) = delete;

    // Starts opening the registry; onState hears every change of State.
    void Start(std::function<void(State)> onState = {});
    State GetState() const { return state; }
    // Counts the change notices of the books (people added, changed or removed, books loaded, added or
    // dropped): a different count means Contacts differs.
    uint64_t Changes() const { return changes; }
    // Whether every book found so far has delivered its people.
    bool Loaded() const;
    // The people of every book, books in the registry's order, each book's people in the order they came.
    std::vector<Contact> Contacts() const;

private:
    struct Book;
    struct Call;

    void SetState(State s);
    void EndTimer();
    void OpenRegistry();
    static void OnBus(GObject* source, GAsyncResult* result, gpointer data);
    static void OnOwner(GObject* source, GAsyncResult* result, gpointer data);
    static void OnActivatable(GObject* source, GAsyncResult* result, gpointer data);
    static void OnRegistryNew(GObject* source, GAsyncResult* result, gpointer data);
    void OpenSource(void* source);
    void DropSource(const std::string& uid);
    Book* FindBook(const std::string& uid);
    static void OnConnected(GObject* source, GAsyncResult* result, gpointer data);
    static void OnView(GObject* source, GAsyncResult* result, gpointer data);
    static void OnAdded(void* view, const GSList* people, gpointer data);
    static void OnRemoved(void* view, const GSList* uids, gpointer data);
    static void OnComplete(void* view, const GError* error, gpointer data);
    static void OnSourceChanged(void* registry, void* source, gpointer data);
    static void OnSourceGone(void* registry, void* source, gpointer data);
    Call* NewCall(const std::string& uid);
    // The call's object (none once it was destroyed) and its book; frees the call.
    static EdsAddressBook* EndCall(Call* call, std::string* uid = nullptr);

    GMainContext* context;
    unsigned timeoutMs;
    GCancellable* cancel;
    GSource* timer = nullptr;
    GDBusConnection* bus = nullptr;
    void* registry = nullptr; // ESourceRegistry
    std::vector<std::unique_ptr<Book>> books;
    std::function<void(State)> onState;
    State state = State::Opening;
    uint64_t changes = 0;
    std::unordered_set<Call*> calls; // asynchronous calls not yet answered
};

} // namespace contacts
