// A person of the desktop's address books as a vCard of any sender may hold it (a synced account, a
// shared card): read by the data server's library into a contact, then everything the shell does
// with it: the record, its place in the list, the search messages and its picture address.
#include <cstddef>
#include <cstdint>
#include <string>

#include <libebook/libebook.h>

// The leak checker comes with AddressSanitizer; other builds (ThreadSanitizer's) have none to pause.
#if defined(__SANITIZE_ADDRESS__)
#define TABULO_WITH_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TABULO_WITH_LEAK_CHECK 1
#endif
#endif
#if defined(TABULO_WITH_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#define TABULO_LEAK_CHECK_PAUSED __lsan::ScopedDisabler libraryParse
#else
#define TABULO_LEAK_CHECK_PAUSED
#endif

#include "platform/contacts/address_book.h"
#include "platform/contacts/eds_address_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    EContact* person = e_contact_new_from_vcard(text.c_str());
    if (!person) return 0;
    {
        // The data server's library parses a card on first use and loses a string of its own on
        // some malformed lines: it parses here, outside the leak check, before our code reads it.
        TABULO_LEAK_CHECK_PAUSED;
        (void)e_vcard_get_attributes(E_VCARD(person));
    }
    std::vector<contacts::Contact> list{contacts::contact_from_desktop("system-address-book", person),
                                        contacts::contact_from_desktop("other.book", person)};
    g_object_unref(person);
    contacts::AddressBook book;
    book.Assign(std::move(list));
    size_t n = 0;
    for (const contacts::Contact& c : book.Contacts()) {
        n += contacts::contact_message(book, c, true, "http://h").size();
        n += book.Photo(contacts::photo_resource(c.id)).value_or(std::string()).size();
        n += book.Search(c.firstName + " " + c.lastName).size();
    }
    return n == size_t(-1);
}
