/*
 * Reads the contacts file again when its stat data changes, and answers queued searches and
 * lookups in batches. The request at the head of the queue gets a result list whose contacts are
 * sent one by one; a lookup can go through several lists, one per number variant, before its
 * closing message. A full batch leaves the list, the position in it and the queue as they are, and
 * the next turn goes on from there.
 */
#include "platform/contacts/contacts_worker.h"

#include <sys/stat.h>

namespace contacts {

std::shared_ptr<const AddressBook> AddressBookFile::Current() {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        book.reset();
        stamp.reset();
        return nullptr;
    }
    const Stamp now{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    if (stamp && *stamp == now) return book;
    auto fresh = std::make_shared<AddressBook>();
    book = fresh->Load(path) ? std::move(fresh) : nullptr;
    // Kept for a failed load too, so a broken file is not parsed again on each call, only once it
    // changes.
    stamp = now;
    return book;
}

void ContactsWorker::Search(const std::string& ref, const std::string& pattern) {
    Request r;
    r.ref = ref;
    r.event = SEARCH_RESULT_EVENT;
    r.state = 0;
    r.pattern = pattern;
    Add(std::move(r));
}

void ContactsWorker::Lookup(const std::string& ref, const contacts::Lookup& lookup) {
    Request r;
    r.ref = ref;
    r.event = LOOKUP_RESULT_EVENT;
    r.state = 1;
    r.lookup = lookup;
    Add(std::move(r));
}

void ContactsWorker::Add(Request request) {
    queue.push_back(std::move(request));
    // while a batch break is pending the core's "search more" resumes the work
    if (results < ANSWER_BATCH) Work();
}

void ContactsWorker::More() {
    Work();
}

void ContactsWorker::Close() {
    const Request& head = queue.front();
    user->ContactsAnswer(head.event, head.ref,
                         head.event == LOOKUP_RESULT_EVENT ? R"({"mt":"LookupResult"})" : R"({"mt":"SearchResult"})");
    queue.pop_front();
}

void ContactsWorker::Work() {
    // The full count itself marks the pending break: it stays until the next turn starts, and Add
    // holds back meanwhile.
    if (results == ANSWER_BATCH) results = 0;
    // the book changes only between turns (its notices and file arrive on this thread)
    now = source ? source->Current() : nullptr;
    while (results < ANSWER_BATCH) {
        if (!list && !noList && queue.empty()) break;
        if (!list && !noList) {
            Request& head = queue.front();
            book = now;
            pos = 0;
            if (!book) {
                noList = true;
            } else if (head.event == SEARCH_RESULT_EVENT) {
                list = book->Search(head.pattern);
            } else {
                int next = 0;
                const std::string text = lookup_variant(head.lookup, head.state, &next);
                head.state = next;
                list = book->WithNumber(text);
            }
        }
        if (noList) {
            noList = false;
            Close();
            continue;
        }
        if (pos < list->size()) {
            const Request& head = queue.front();
            // The list points into the book it was made from; the id leads from there to the same
            // person's present record.
            const Contact* person = now ? now->Find((*list)[pos]->id) : nullptr;
            pos++;
            if (!person) continue; // gone since the list was made
            user->ContactsAnswer(head.event, head.ref,
                                 contact_message(*now, *person, head.event == LOOKUP_RESULT_EVENT, webserverUrl));
            results++;
            continue;
        }
        list.reset();
        book.reset();
        // A lookup with a further variant stays at the head and gets a new list; a search has
        // state 0 and closes after one.
        if (queue.front().state != 0) continue;
        Close();
    }
    now.reset();
    if (results == ANSWER_BATCH) user->ContactsMoreLater();
}

} // namespace contacts
