#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/contacts/address_book.h"

namespace contacts {

// Event numbers of the answers towards the core.
inline constexpr int SEARCH_RESULT_EVENT = 13;
inline constexpr int SEARCH_MORE_EVENT = 14;
inline constexpr int LOOKUP_RESULT_EVENT = 15;
// Answers sent before the worker gives its thread back.
inline constexpr unsigned ANSWER_BATCH = 100;

// The address book file, read again when it changed on disk; none while it is missing or invalid.
class AddressBookFile : public IAddressBook {
public:
    explicit AddressBookFile(std::string path) : path(std::move(path)) {}
    std::shared_ptr<const AddressBook> Current() override;
    const std::string& Path() const { return path; }

private:
    std::string path;
    std::shared_ptr<const AddressBook> book;
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stamp;
};

// Where the worker's answers go: one message per contact found and a closing message for each
// request, and the request to be called again (More) after a batch.
class UContactsWorker {
public:
    virtual ~UContactsWorker() = default;
    virtual void ContactsAnswer(int event, const std::string& ref, const std::string& json) = 0;
    virtual void ContactsMoreLater() = 0;
};

// Answers searches and lookups one after the other in arrival order, at most ANSWER_BATCH contact
// messages at a time: then it asks to be called again (the core's "search more" message), so a
// large book never floods the core's event queue. A contact gone from the book since its list was
// made is skipped; one still there is sent as it is now. One thread.
class ContactsWorker {
public:
    ContactsWorker(UContactsWorker* user, IAddressBook* source) : user(user), source(source) {}

    // The base of picture addresses (the client address of the local webserver).
    void SetWebserverUrl(std::string url) { webserverUrl = std::move(url); }
    void Search(const std::string& ref, const std::string& pattern);
    void Lookup(const std::string& ref, const contacts::Lookup& lookup);
    // The core's "search more": the next batch.
    void More();

    size_t Waiting() const { return queue.size(); }

private:
    struct Request {
        std::string ref;
        int event = SEARCH_RESULT_EVENT;
        int state = 0;
        std::string pattern;
        contacts::Lookup lookup;
    };

    void Add(Request request);
    void Work();
    void Close();

    UContactsWorker* user;
    IAddressBook* source;
    std::string webserverUrl;
    std::deque<Request> queue;
    std::shared_ptr<const AddressBook> book;         // the book the list points into
    std::shared_ptr<const AddressBook> now;          // the book as it is in this turn
    std::optional<std::vector<const Contact*>> list; // none: no list being sent
    bool noList = false;                             // the head's search had no book at all
    size_t pos = 0;
    unsigned results = 0;
};

} // namespace contacts
