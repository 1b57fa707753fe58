#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The local address book of this platform: the file "contacts.json" in the data folder, written by
// the user or a tool of theirs:
//   {"contacts": [{"id": "17", "givenname": "Anna", "sn": "Berg", "company": "...", "position": "...",
//                  "url": "...", "street": "...", "city": "...", "country": "...", "postalcode": "...",
//                  "phones": [{"label": "mobile", "number": "+49 170 123"}, "089 123"],
//                  "email": [{"label": "work", "address": "anna@example.com"}, "a@example.org"],
//                  "sip": ["anna"], "photo": "anna.png"}]}
// Phone labels: "home", "work", "main", "mobile", "iphone", "homefax", "workfax", "pager", any other.
// A picture is only ever read from the file its entry names (relative to the book's folder).
// Record ids name the book too: "file/<id>" here, "<source uid>/<contact uid>" for the desktop's
// address books; picture addresses carry them hex-encoded, so any id (dots, slashes) finds its picture.
namespace contacts {

inline constexpr const char* ADDRESS_BOOK_FILE = "contacts.json";
inline constexpr size_t ADDRESS_BOOK_MAX = 16 * 1024 * 1024;
inline constexpr size_t PHOTO_MAX = 8 * 1024 * 1024;
inline constexpr const char* PHOTO_RESOURCE = "/contactsphoto";

struct Labelled {
    std::string label; // may be empty
    std::string value;
};

struct Contact {
    std::string id; // the record id
    std::string firstName, lastName, company;
    std::string position, url, street, city, country, postalCode;
    std::vector<Labelled> phones; // in the entry's order, as written
    std::vector<Labelled> emails;
    std::vector<std::string> sips;
    std::string photo;                            // the picture file to read; empty: none
    std::shared_ptr<const std::string> photoData; // or the picture itself, kept with the record
    // The numbers matched by searches and lookups: every phone but fax and pager numbers, with only
    // their dialable characters.
    std::vector<std::string> numbers;
};

// Fills in what a record's book leaves to the platform: a nameless person's first name from their
// e-mail addresses, and the numbers matched by searches.
void complete_contact(Contact& contact);

// Only the dialable characters of a number (digits, "+", "*", "#", the pause ","), in order.
std::string strip_separators(const std::string& number);
// Text compared without regard to case and to the accents of Latin letters.
std::string fold(const std::string& text);
// Order of names: folded, runs of digits compared as numbers.
int compare_names(const std::string& a, const std::string& b);

// The resource name of a record's picture: PHOTO_RESOURCE, the id in hex, ".png".
std::string photo_resource(const std::string& id);

// One sorted list of contacts, from one book or several merged; never changed once built.
class AddressBook {
public:
    // Reads the book from a file; a missing or unreadable file leaves it empty (false).
    bool Load(const std::string& path);
    // Reads the book from its text; folder: where relative picture names are looked for.
    bool Parse(const std::string& text, const std::string& folder);
    // Takes contacts of any books, in their books' order, and sorts them.
    void Assign(std::vector<Contact> list);

    // Sorted by first name, then last name; equal names keep the file's order.
    const std::vector<Contact>& Contacts() const { return contacts; }
    // The contacts a search text finds, in list order: the first word against the start of either
    // name (with a second word, first and last name together in either order), of the company, or
    // equal to one number; an empty text finds everyone.
    std::vector<const Contact*> Search(const std::string& text) const;
    // The contacts with a number equal to it.
    std::vector<const Contact*> WithNumber(const std::string& number) const;
    const Contact* Find(const std::string& id) const;

    // Whether the contact has a picture: kept with it, or a file that can be read.
    bool HasPhoto(const Contact& contact) const;
    // The picture bytes of a resource name "/contactsphoto<hex id>[.<ext>]": kept with the record of
    // that id or read from the file it names. The name picks the record, never a file. None for
    // other names, unknown ids, records without a picture and files over PHOTO_MAX.
    std::optional<std::string> Photo(const std::string& resource) const;

private:
    std::vector<Contact> contacts;
    std::unordered_map<std::string, size_t> byId;
};

// Where the worker finds the contacts: the list as it is now (none: no address book at all).
class IAddressBook {
public:
    virtual std::shared_ptr<const AddressBook> Current() = 0;

protected:
    ~IAddressBook() = default;
};

// A lookup request with the user's dialling location.
struct Lookup {
    std::string number, prefixIntl, prefixNtl;
    std::optional<std::string> prefixSubs; // the outside-line prefix; none and empty differ
    std::string area, country;
};

// The next text a lookup searches for in its state (1 at its start), and the state after it (0: it
// was the last one). A number that fits no prefix is searched as it is.
std::string lookup_variant(const Lookup& lookup, int state, int* next);

// One contact's message ("SearchInfo" or "LookupInfo"); webserverUrl: the base of picture addresses.
std::string contact_message(const AddressBook& book, const Contact& contact, bool lookup,
                            const std::string& webserverUrl);

} // namespace contacts
