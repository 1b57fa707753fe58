/*
 * Loads a JSON address book into memory, answers searches by name or number, and builds the JSON
 * message and photo resource for a contact. Parse turns each entry into a Contact,
 * complete_contact derives its searchable numbers, and Assign sorts the list and indexes it by id.
 * Search and WithNumber scan the sorted list, while Find uses the index, which holds positions in
 * that list, so the two must change together. fold gives names and search words one common form,
 * so both sides of a comparison have to pass through it. lookup_variant stands apart from the book
 * and rewrites a dialled number into other forms, one per call.
 */
#include "platform/contacts/address_book.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace contacts {

namespace {

// Base letters of U+00C0 to U+017F ('?': not a letter, kept as it is).
const char LATIN_BASE[] = "aaaaaaaceeeeiiiidnooooo?ouuuuytsaaaaaaaceeeeiiiidnooooo?ouuuuyty"
                          "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllll"
                          "nnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
// fold indexes the table with cp - 0xC0, so it needs exactly one character for each of the 192
// code points; a letter dropped or added while editing stops the build here.
static_assert(sizeof(LATIN_BASE) - 1 == 0x180 - 0xC0);

// Reads a whole regular file of at most max bytes.
std::optional<std::string> read_file(const std::string& path, size_t max) {
    // The file type is known only after opening, so O_NONBLOCK keeps open from waiting for a
    // writer when the path is a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> result;
    // A file already over the limit is refused before anything is read; the loop checks again
    // because the file can grow after fstat.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= max) {
        std::string text;
        char block[65536];
        ssize_t n;
        while ((n = read(fd, block, sizeof(block))) > 0 || (n < 0 && errno == EINTR)) {
            // An interrupted read is retried; n is -1 here and must not reach append, where it
            // would become a huge length.
            if (n < 0) continue;
            text.append(block, size_t(n));
            if (text.size() > max) break;
        }
        // Only a read that reached end of file counts: after an error n is negative, and after the
        // size break text is longer than max, so both give none instead of partial text.
        if (n == 0 && text.size() <= max) result = std::move(text);
    }
    close(fd);
    return result;
}

// A missing member and one of another type, such as a number, both read as empty, so callers need
// no checks of their own.
std::string text_of(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A list of texts or {"label", value} objects.
std::vector<Labelled> labelled_of(const nlohmann::json& object, const char* name, const char* valueName) {
    // File order is kept, which complete_contact relies on when it takes the first address. Plain
    // texts get an empty label; objects whose value is missing or empty are dropped.
    std::vector<Labelled> out;
    auto it = object.find(name);
    if (it == object.end() || !it->is_array()) return out;
    for (const nlohmann::json& item : *it) {
        if (item.is_string())
            out.push_back({std::string(), item.get<std::string>()});
        else if (item.is_object() && !text_of(item, valueName).empty())
            out.push_back({text_of(item, "label"), text_of(item, valueName)});
    }
    return out;
}

std::string lower(std::string text) {
    // The cast is needed because tolower is undefined for negative values, which bytes of UTF-8
    // sequences are where char is signed.
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// An empty prefix matches nothing, unlike in a plain comparison. lookup_variant depends on this to
// pass over prefixes that are not set.
bool starts_with(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// Only name is folded here; the caller folds the word once and reuses it for every contact.
bool begins(const std::string& name, const std::string& foldedWord) {
    return fold(name).compare(0, foldedWord.size(), foldedWord) == 0;
}

// The whole number has to be equal, not just its start. complete_contact stores numbers without
// separators, so a word such as "555-12" finds nothing while "55512" can.
bool has_number(const Contact& c, const std::string& word) {
    return std::find(c.numbers.begin(), c.numbers.end(), word) != c.numbers.end();
}

// The file manager's natural order of names, blind to case and to the accents fold removes.
std::string sort_key(const std::string& name) {
    const std::string folded = fold(name);
    // The key can be compared byte by byte, so Assign pays for folding and collation once per name
    // and not in every comparison. GLib allocates it, hence the copy and g_free.
    gchar* key = g_utf8_collate_key_for_filename(folded.c_str(), gssize(folded.size()));
    std::string out(key ? key : "");
    g_free(key);
    return out;
}

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// None when the text is not whole pairs of hex digits.
std::optional<std::string> from_hex(const std::string& hex) {
    if (hex.empty() || hex.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "2f" gives 2 << 4 | 15, which is 47, the character
        // "/".
        out += char(hi << 4 | lo);
    }
    return out;
}

} // namespace

// Hex keeps an id with slashes in it to one path segment: "file/1" becomes "66696c652f31" plus
// ".png". Photo reverses this, and as hex has no dot it can cut the id off at the first one.
std::string photo_resource(const std::string& id) {
    static const char digits[] = "0123456789abcdef";
    std::string out(PHOTO_RESOURCE);
    for (unsigned char ch : id) {
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out + ".png";
}

void complete_contact(Contact& c) {
    if (c.firstName.empty() && c.lastName.empty() && !c.emails.empty()) {
        // without names the work address (the last so labelled), else the first, names the entry
        c.firstName = c.emails.front().value;
        for (const Labelled& e : c.emails)
            if (lower(e.label) == "work") c.firstName = e.value;
    }
    // The list is rebuilt from phones, so a second call does not double the numbers.
    c.numbers.clear();
    for (const Labelled& p : c.phones) {
        const std::string label = lower(p.label);
        // Fax and pager numbers stay in phones and still appear in contact_message, but Search and
        // WithNumber do not find the contact by them.
        if (label == "homefax" || label == "workfax" || label == "pager") continue;
        c.numbers.push_back(strip_separators(p.value));
    }
}

// Keeps only what can be dialled, so "+49 (711) 12-3" becomes "+49711123".
std::string strip_separators(const std::string& number) {
    std::string out;
    for (char ch : number)
        if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '+' || ch == '*' || ch == '#' || ch == ',')
            out += ch; // "," is a dialled pause
    return out;
}

// Works on UTF-8 bytes without failing on broken text, and the result is never longer than the
// input. Each listed letter becomes a single base letter, so "Groß" folds to "gros", not "gross".
std::string fold(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch < 0x80) {
            out += char(std::tolower(ch));
            continue;
        }
        // two-byte sequences of U+00C0 to U+017F lose their accents; everything else stays as written
        if ((ch == 0xC3 || ch == 0xC4 || ch == 0xC5) && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // Five bits of the lead byte and six of the next form the code point: C3 89 gives 3 <<
            // 6 | 9 = 0xC9, table entry 9, so "É" becomes "e".
            const unsigned cp = ((ch & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            if (cp >= 0xC0 && cp < 0x180 && LATIN_BASE[cp - 0xC0] != '?') {
                out += LATIN_BASE[cp - 0xC0];
                i++;
                continue;
            }
        }
        // For a sequence that is kept, only its lead byte is copied here; the following bytes are
        // not lead bytes of the range and pass through in later rounds.
        out += char(ch);
    }
    return out;
}

// Returns -1, 0 or 1. Names that differ only in case, accents or leading zeros are equal, so "Room
// 07" and "room 7" give 0.
int compare_names(const std::string& a, const std::string& b) {
    const std::string x = fold(a), y = fold(b);
    size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        const bool dx = std::isdigit(static_cast<unsigned char>(x[i])),
                   dy = std::isdigit(static_cast<unsigned char>(y[j]));
        if (dx && dy) {
            // numbers by value: without leading zeros the longer run is larger
            size_t si = i, sj = j;
            while (si < x.size() && x[si] == '0') si++;
            while (sj < y.size() && y[sj] == '0') sj++;
            size_t ei = si, ej = sj;
            while (ei < x.size() && std::isdigit(static_cast<unsigned char>(x[ei]))) ei++;
            while (ej < y.size() && std::isdigit(static_cast<unsigned char>(y[ej]))) ej++;
            // Comparing run lengths first avoids converting to an integer, so long digit runs
            // cannot overflow: 12 against 7 is two digits against one, hence larger. With equal
            // lengths, text order is also numeric order.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            int c = x.compare(si, ei - si, y, sj, ej - sj);
            if (c) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (x[i] != y[j]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[j]) ? -1 : 1;
        i++;
        j++;
    }
    // One name is a prefix of the other here, and the shorter one sorts first.
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

bool AddressBook::Load(const std::string& path) {
    contacts.clear();
    const size_t slash = path.rfind('/');
    // dir is where relative photo paths start. "/book.json" gives an empty dir, which Parse still
    // joins correctly, as "" + "/" + "a.png" is "/a.png".
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::optional<std::string> text = read_file(path, ADDRESS_BOOK_MAX);
    return text && Parse(*text, dir);
}

// Fails when the text is not JSON or has no "contacts" array, and the book is then empty. A list
// entry that is not an object is skipped without failing the rest.
bool AddressBook::Parse(const std::string& text, const std::string& dir) {
    contacts.clear();
    byId.clear();
    std::vector<Contact> found;
    // With the last argument false, a syntax error gives a discarded value and throws no
    // exception.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return false;
    auto list = root.find("contacts");
    if (list == root.end() || !list->is_array()) return false;
    for (const nlohmann::json& entry : *list) {
        if (!entry.is_object()) continue;
        Contact c;
        // Entries without an id all become "file/"; they stay in the list, but Find reaches just
        // one of them.
        c.id = "file/" + text_of(entry, "id");
        c.firstName = text_of(entry, "givenname");
        c.lastName = text_of(entry, "sn");
        c.company = text_of(entry, "company");
        c.position = text_of(entry, "position");
        c.url = text_of(entry, "url");
        c.street = text_of(entry, "street");
        c.city = text_of(entry, "city");
        c.country = text_of(entry, "country");
        c.postalCode = text_of(entry, "postalcode");
        c.phones = labelled_of(entry, "phones", "number");
        c.emails = labelled_of(entry, "email", "address");
        c.photo = text_of(entry, "photo");
        if (!c.photo.empty() && c.photo[0] != '/') c.photo = dir + "/" + c.photo;
        if (auto sips = entry.find("sip"); sips != entry.end() && sips->is_array())
            for (const nlohmann::json& s : *sips)
                if (s.is_string() && !s.get<std::string>().empty()) c.sips.push_back(s.get<std::string>());
        // Has to run before Assign, which sorts by firstName, and that may be filled in from an
        // address only here.
        complete_contact(c);
        found.push_back(std::move(c));
    }
    Assign(std::move(found));
    return true;
}

// Takes the contacts as they are and does not call complete_contact, so their numbers must already
// be filled in. It replaces the whole list, so pointers handed out by Search, WithNumber or Find
// are invalid afterwards.
void AddressBook::Assign(std::vector<Contact> list) {
    // Sorting these small records and moving each contact once at the end avoids shuffling whole
    // contacts during the sort.
    struct Keyed {
        std::string first, last;
        size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(list.size());
    for (size_t i = 0; i < list.size(); i++)
        keys.push_back({sort_key(list[i].firstName), sort_key(list[i].lastName), i});
    // equal names keep their books' order
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        // The last name decides only when the first-name keys are equal.
        const int first = a.first.compare(b.first);
        return first ? first < 0 : a.last.compare(b.last) < 0;
    });
    contacts.clear();
    contacts.reserve(list.size());
    byId.clear();
    for (const Keyed& k : keys) {
        // The size before push_back is the position the contact is about to get. The id must be
        // copied into the index before the next line moves the contact away.
        byId.emplace(list[k.index].id, contacts.size()); // the first of equal ids wins
        contacts.push_back(std::move(list[k.index]));
    }
}

// Results point into contacts and keep its sorted order. Two words match the names in either
// order, so "ann smi" and "smi ann" both find Ann Smith; the company and the numbers are tested
// against the first word only.
std::vector<const Contact*> AddressBook::Search(const std::string& text) const {
    std::vector<const Contact*> out;
    const size_t blank = text.find(' ');
    const std::string first = text.substr(0, blank);
    std::string rest;
    if (blank != std::string::npos) {
        // A run of blanks counts as one separator, and trailing blanks leave rest empty, so "ann "
        // searches like "ann". Later blanks stay in rest: "ann van dyk" gives "van dyk".
        size_t r = text.find_first_not_of(' ', blank);
        if (r != std::string::npos) rest = text.substr(r);
    }
    const std::string f = fold(first), r = fold(rest);
    for (const Contact& c : contacts) {
        bool match;
        if (!rest.empty())
            match = (begins(c.firstName, f) && begins(c.lastName, r)) ||
                    (begins(c.firstName, r) && begins(c.lastName, f)) || begins(c.company, f) || has_number(c, first);
        else if (!first.empty())
            match = begins(c.firstName, f) || begins(c.lastName, f) || begins(c.company, f) || has_number(c, first);
        else
            match = true;
        if (match) out.push_back(&c);
    }
    return out;
}

std::vector<const Contact*> AddressBook::WithNumber(const std::string& number) const {
    std::vector<const Contact*> out;
    for (const Contact& c : contacts)
        if (has_number(c, number)) out.push_back(&c);
    return out;
}

const Contact* AddressBook::Find(const std::string& id) const {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : &contacts[it->second];
}

// photoData, when set, decides alone: an empty one means no photo, even if a path is present. The
// type and size limits for a file match those read_file applies in Photo.
bool AddressBook::HasPhoto(const Contact& c) const {
    if (c.photoData) return !c.photoData->empty();
    if (c.photo.empty()) return false;
    struct stat st {};
    return stat(c.photo.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= PHOTO_MAX &&
           access(c.photo.c_str(), R_OK) == 0;
}

std::optional<std::string> AddressBook::Photo(const std::string& resource) const {
    const std::string prefix(PHOTO_RESOURCE);
    // The prefix is compared without regard to case, and from_hex accepts both cases too.
    if (resource.size() < prefix.size() || lower(resource.substr(0, prefix.size())) != lower(prefix))
        return std::nullopt;
    const std::string rest = resource.substr(prefix.size());
    // Everything from the first dot on is ignored, so the extension does not matter, and without a
    // dot the whole rest is the id. The resource only selects a contact; the path read later is
    // the contact's own.
    const std::optional<std::string> id = from_hex(rest.substr(0, rest.find('.')));
    const Contact* c = id ? Find(*id) : nullptr;
    if (!c) return std::nullopt;
    if (c->photoData) return c->photoData->empty() ? std::nullopt : std::optional<std::string>(*c->photoData);
    if (c->photo.empty()) return std::nullopt;
    return read_file(c->photo, PHOTO_MAX);
}

// Start with state 1 and pass *next back in until it is 0. With prefixSubs "0", prefixNtl "00",
// prefixIntl "000" and country "49", the number "00301234" gives "+49301234", then "0049301234",
// then "0301234". A state that cannot form its variant returns the number unchanged and ends the
// sequence.
std::string lookup_variant(const Lookup& l, int state, int* next) {
    const std::string& n = l.number;
    auto matches = [&](const std::string& p) { return starts_with(n, p); };
    auto after = [&](const std::string& p) { return n.substr(p.size()); };
    // a prefix without the outside-line prefix in front: none when it cannot be formed
    auto shortened = [&](const std::string& p) -> std::optional<std::string> {
        if (p.empty()) return std::nullopt;
        // Without prefixSubs the prefix is used whole. With "0" set, "000" becomes "00"; a prefix
        // that does not begin with it gives none.
        if (!l.prefixSubs) return p;
        if (!l.prefixSubs->empty() && p.compare(0, l.prefixSubs->size(), *l.prefixSubs) == 0)
            return p.substr(l.prefixSubs->size());
        return std::nullopt;
    };
    const std::optional<std::string> i2 = shortened(l.prefixIntl), n2 = shortened(l.prefixNtl);
    // An unset prefixSubs becomes empty here, and matches rejects an empty prefix, so the rules
    // for S are skipped.
    const std::string S = l.prefixSubs.value_or(std::string());
    const std::string &I = l.prefixIntl, &N = l.prefixNtl, &C = l.country, &A = l.area;
    if (state == 1) {
        *next = 2;
        // The longer prefixes are tested first because they can start with the shorter ones: "000"
        // also begins with "00" and "0".
        if (matches(I)) return "+" + after(I);
        if (matches(N) && !C.empty()) return "+" + C + after(N);
        if (matches(S) && !C.empty() && !A.empty()) return "+" + C + A + after(S);
    } else if (state == 2 && i2) {
        if (matches(I)) {
            *next = 0;
            return *i2 + after(I);
        }
        *next = 3;
        if (matches(N) && !C.empty()) return *i2 + C + after(N);
        if (matches(S) && !C.empty() && !A.empty()) return *i2 + C + A + after(S);
    } else if (state == 3 && n2) {
        if (matches(N)) {
            *next = 0;
            return *n2 + after(N);
        }
        *next = 4;
        // State 4 has no branch of its own, so the next call falls through to the end and returns
        // the number as given.
        if (matches(S) && !A.empty()) return *n2 + A + after(S);
    }
    *next = 0;
    return n;
}

// Search and lookup messages differ only in "mt". ordered_json writes the members in the order
// they are added here.
std::string contact_message(const AddressBook& book, const Contact& c, bool lookup, const std::string& webserverUrl) {
    nlohmann::ordered_json m;
    m["mt"] = lookup ? "LookupInfo" : "SearchInfo";
    std::string dn = c.firstName;
    // The blank goes in only between two names, so a single name gets none at either end.
    if (!c.firstName.empty() && !c.lastName.empty()) dn += ' ';
    dn += c.lastName;
    m["dn"] = dn;
    m["relevance"] = 2000u;
    m["type"] = "contact";
    m["adjust"] = true;
    if (book.HasPhoto(c)) m["photourl"] = webserverUrl + photo_resource(c.id);
    // members without a value are left out
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    const std::pair<const char*, const std::string*> texts[] = {
        {"givenname", &c.firstName}, {"sn", &c.lastName},     {"company", &c.company},
        {"position", &c.position},   {"url", &c.url},         {"street", &c.street},
        {"city", &c.city},           {"country", &c.country}, {"postalcode", &c.postalCode}};
    for (const auto& [name, value] : texts)
        if (!value->empty()) o[name] = *value;
    nlohmann::ordered_json fax = nlohmann::ordered_json::array(), mobile = nlohmann::ordered_json::array(),
                           home = nlohmann::ordered_json::array(), other = nlohmann::ordered_json::array();
    // Numbers are sent as written in the book, not in the stripped form of c.numbers. Labels not
    // named here, "pager" and empty ones among them, end up in the last group.
    for (const Labelled& p : c.phones) {
        const std::string label = lower(p.label);
        if (label == "homefax" || label == "workfax")
            fax.push_back(p.value);
        else if (label == "mobile" || label == "iphone")
            mobile.push_back(p.value);
        else if (label == "home")
            home.push_back(p.value);
        else
            other.push_back(p.value);
    }
    if (!fax.empty()) o["facsimiletelephonenumber"] = fax;
    if (!mobile.empty()) o["mobile"] = mobile;
    if (!home.empty()) o["homephone"] = home;
    if (!other.empty()) o["telephonenumber"] = other;
    nlohmann::ordered_json email = nlohmann::ordered_json::array();
    for (const Labelled& e : c.emails) email.push_back(e.value);
    if (!email.empty()) o["email"] = email;
    if (!c.sips.empty()) o["sip"] = c.sips;
    m["contact"] = o;
    // the file's texts are not checked for UTF-8: a broken sequence is replaced, never thrown over
    return m.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace contacts
