// The address book of this platform as a user's file may hold it: the first line is a search text
// (also the number of a lookup and the name of a picture), the rest the book. Everything the shell
// does with a book runs over it: order, search, lookup variants, messages, picture names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/contacts/address_book.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const std::string word = input.substr(0, nl == std::string::npos ? 0 : nl);
    const std::string text = nl == std::string::npos ? input : input.substr(nl + 1);

    contacts::AddressBook book;
    // no folder of pictures: names that are not absolute find nothing
    if (!book.Parse(text, "/nonexistent-contacts-folder")) return 0;
    size_t n = 0;
    for (const contacts::Contact& c : book.Contacts())
        n += contacts::contact_message(book, c, false, "http://h").size();
    n += book.Search(word).size() + book.WithNumber(word).size();
    contacts::Lookup lookup{word, "00", "0", std::string("0"), "89", "49"};
    for (int state = 1, rounds = 0; state != 0 && rounds < 8; rounds++) {
        int next = 0;
        n += book.WithNumber(contacts::lookup_variant(lookup, state, &next)).size();
        state = next;
    }
    // picture names as written and as the record id "file/<word>" hex-encoded; pictures named
    // relative to the missing folder are never read
    n += book.Photo(contacts::PHOTO_RESOURCE + word).has_value();
    n += book.Photo(contacts::photo_resource("file/" + word)).has_value();
    return n == size_t(-1);
}
