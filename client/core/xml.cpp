/*
 * Parses XML text in place into a flat table of items and writes such a table back out as text.
 * Items lie in document order and an element's count holds the number of its descendants, so a
 * subtree is a contiguous index range and neither direction needs recursion. Reading runs from
 * read through scan_token, which puts 0 bytes into the caller's buffer and lets the items point
 * into it, so the buffer must outlive the table. Writing collects items through the add functions
 * and encode turns them into text at the cursor. The lookup functions walk the same ranges and
 * follow resolved id/href references.
 */
#include "client/core/xml.h"

#include <cstdint>
#include <cstring>

#include "client/core/bounded_output.h"
#include "client/core/debug.h"

namespace {

// Bits, so one byte can belong to several classes and one mask test ends a scan. '>' is both X_TAG
// and X_ESC_TEXT, for instance, while a quote is X_ESC_ATTR alone.
enum : uint8_t {
    X_SPACE = 0x01,    // white space
    X_TAG = 0x02,      // ends a run of plain bytes inside a tag: white space, '/', '>' and the terminator
    X_ESC_TEXT = 0x04, // written as an entity in text content
    X_ESC_ATTR = 0x08, // written as an entity in attribute values
};

// Filled at compile time and indexed by the byte value, so a scan costs one lookup per character.
struct CharClasses {
    uint8_t of[256] = {};
    constexpr CharClasses() {
        for (const char c : {'\t', '\n', '\r', ' '}) of[uint8_t(c)] |= X_SPACE | X_TAG;
        of[uint8_t('/')] |= X_TAG;
        of[uint8_t('>')] |= X_TAG;
        // The terminator belongs to each stopping class: the scan inside a tag has no separate end
        // check and would run past the text without it.
        of[0] |= X_TAG | X_ESC_TEXT | X_ESC_ATTR;
        for (const char c : {'<', '>', '&'}) of[uint8_t(c)] |= X_ESC_TEXT | X_ESC_ATTR;
        for (const char c : {'"', '\''}) of[uint8_t(c)] |= X_ESC_ATTR;
    }
};
constexpr CharClasses classes;

// The cast matters: where char is signed, a byte of 0x80 or above would otherwise become a
// negative index.
inline uint8_t char_class(char c) {
    return classes.of[uint8_t(c)];
}
inline bool is_space(char c) {
    return char_class(c) & X_SPACE;
}

// The first `a` directly followed by `b` and `c` (c 0: any), or null at the end of the text.
inline char* find_end(char* p, char a, char b, char c) {
    for (;;) {
        p = std::strchr(p, a);
        if (!p) return nullptr;
        // The tests run left to right, so p[2] is read only after p[1] matched b and the
        // terminator is not passed. For "--->" the first '-' fails on its third character and the
        // search goes on one byte later, finding "-->".
        if (p[1] == b && (!c || p[2] == c)) return p;
        p++;
    }
}

// Ends an attribute name: it must run straight to its '='.
inline bool breaks_name(char c) {
    return c == 0 || is_space(c) || c == '>' || c == '/' || c == '<' || c == '"' || c == '\'';
}

// Appends cp as one to three bytes and returns the new end. The caller must keep cp at or below
// 0xFFFF, as there is no four-byte form. 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
inline char* put_utf8(char* d, uint32_t cp) {
    if (cp < 0x80) {
        *d++ = char(cp);
    } else if (cp < 0x800) {
        *d++ = char(0xC0 | (cp >> 6));
        *d++ = char(0x80 | (cp & 0x3F));
    } else {
        *d++ = char(0xE0 | (cp >> 12));
        *d++ = char(0x80 | ((cp >> 6) & 0x3F));
        *d++ = char(0x80 | (cp & 0x3F));
    }
    return d;
}

// Value of a numeric character reference "#123" or "#x1F" (name without '&' and ';'); -1 when
// it is not one.
int64_t numeric_entity(const char* name, size_t length) {
    if (length < 2 || name[0] != '#') return -1;
    const bool hex = name[1] == 'x';
    size_t i = hex ? 2 : 1;
    // "#x" without a digit ends here; an upper-case "#X1F" fails in the loop, since 'X' is not a
    // decimal digit.
    if (i >= length) return -1;
    int64_t v = 0;
    for (; i < length; i++) {
        const char c = name[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        v = v * (hex ? 16 : 10) + digit;
        if (v > 0x10FFFF) v = 0x110000; // stays "too large" without overflowing
    }
    return v;
}

// Copies source with its entities replaced, ends it with 0 and returns the length. No entity
// expands beyond its own source length ("&nbsp;" is 6 bytes and becomes 2), so dest may be source
// itself, and length + 1 bytes are always enough for the output. A 0 byte in the source ends the
// copy early.
size_t decode(char* dest, const char* source, size_t length) {
    char* d = dest;
    const char* s = source;
    const char* const e = source + length;
    if (dest == source) { // in place: nothing moves up to the first entity
        const char* amp = static_cast<const char*>(std::memchr(s, '&', length));
        const char* stop = amp ? amp : e;
        // Only the part before the first '&' is searched for a 0 byte; the main loop checks the
        // remainder itself.
        const char* zero = static_cast<const char*>(std::memchr(s, 0, size_t(stop - s)));
        if (zero) stop = zero;
        d += stop - s;
        s = stop;
        if (!amp || zero) {
            *d = 0;
            return size_t(d - dest);
        }
    }
    while (s < e && *s) {
        if (*s != '&') {
            *d++ = *s++;
            continue;
        }
        const char* semi = s + 1;
        while (semi < e && *semi && *semi != ';') semi++;
        if (semi >= e || !*semi) break; // still open at the end: dropped with its '&'
        const char* name = s + 1;
        const size_t n = size_t(semi - name);
        // The length is compared first because the name is not terminated: it ends at its ';'.
        auto is = [&](const char* entity) { return std::strlen(entity) == n && std::memcmp(name, entity, n) == 0; };
        if (is("lt"))
            *d++ = '<';
        else if (is("gt"))
            *d++ = '>';
        else if (is("amp"))
            *d++ = '&';
        else if (is("quot"))
            *d++ = '"';
        else if (is("apos"))
            *d++ = '\'';
        else if (is("nbsp")) {
            *d++ = char(0xC2);
            *d++ = char(0xA0);
        } else if (const int64_t v = numeric_entity(name, n); v >= 0) {
            // Code points above 0xFFFF, including the clamped "too large" value, come out as a
            // single '.', which keeps put_utf8 within its three-byte range.
            if (v > 0xFFFF)
                *d++ = '.';
            else
                d = put_utf8(d, uint32_t(v));
        } else {
            *d++ = '&';
        }
        s = semi + 1;
    }
    *d = 0;
    return size_t(d - dest);
}

// The writer's output with its escaping.
class Output : public BoundedOutput {
public:
    using BoundedOutput::BoundedOutput;

    // Markup characters as entities; quotes too when `quotes`. Stops at a 0 byte.
    void put_escaped(const char* s, size_t n, bool quotes) {
        // The mask picks where a run of plain bytes ends. With quotes off, '"' and '\'' are not in
        // the mask and pass through unchanged with the run.
        const uint8_t stop = quotes ? X_ESC_ATTR : X_ESC_TEXT;
        const char* const e = s + n;
        while (s < e) {
            const char* r = s;
            while (r < e && !(char_class(*r) & stop)) r++;
            put(s, size_t(r - s));
            // Both masks contain the 0 byte, so the run also stops there; without this test a 0
            // would reach the default case and be written as an apostrophe entity.
            if (r == e || !*r) break;
            switch (*r) {
            case '<':
                put("&lt;", 4);
                break;
            case '>':
                put("&gt;", 4);
                break;
            case '&':
                put("&amp;", 5);
                break;
            case '"':
                put("&quot;", 6);
                break;
            default:
                put("&apos;", 6);
                break;
            }
            s = r + 1;
        }
    }
};

} // namespace

// One cursor serves both directions: read scans from it and moves it on, encode writes from it and
// leaves it where it is. Only items below count hold meaningful data.
xml_io::xml_io(char* buffer, bool short_b, bool html)
    : failed(false), cursor(buffer), count(0), pending_id(nullptr), pending_id_index(XML_ID_NONE), identifiers(nullptr),
      references(nullptr), identifier_count(0), reference_count(0), short_b(short_b), html(html) {}

// The output needs length + 1 bytes at most. Text content is stored undecoded by read, while
// attribute values are already decoded and must not be passed through here a second time.
uint16_t xml_io::decode_entities(char* dest, const char* source, uint16_t length) {
    return uint16_t(decode(dest, source, length));
}

// ---- reading ----------------------------------------------------------------------------------

bool xml_io::read(bool resolve_references, uint16_t* consumed) {
    char* const start = cursor;
    Identifier identifier_table[REF_TABLE_SIZE];
    Reference reference_table[REF_TABLE_SIZE];
    // The two tables live on this stack frame. A non-null identifiers pointer is also the switch
    // that turns reference handling on in scan_token and resolve_pending, so both pointers are
    // cleared again before returning.
    if (resolve_references) {
        identifiers = identifier_table;
        references = reference_table;
        identifier_count = 0;
        reference_count = 0;
    }
    pending_id = nullptr;
    if (cursor)
        scan_token();
    else
        failed = true;
    identifiers = nullptr;
    references = nullptr;
    identifier_count = 0;
    reference_count = 0;
    pending_id = nullptr;
    if (consumed) *consumed = uint16_t(cursor - start);
    // One node is read per call. Success needs an element as the first item of the table, so a
    // text that starts with plain characters gives false even though it was tokenized.
    return count && items[0].type == XML_TYPE_TAG && !failed;
}

// Appends an item while reading. Unlike add, it does not raise the counts of the ancestors:
// scan_token sets an element's count once, when the element ends.
int xml_io::new_item(uint8_t type, uint16_t parent, const char* value, uint16_t length) {
    if (count >= XML_MAX_ITEMS) {
        failed = true;
        return -1;
    }
    xml_item& it = items[count];
    it.count = length;
    it.type = type;
    it.link = 0;
    it.parent = parent;
    it.mark = 0;
    it.flags = 0;
    it.value = value;
    const uint16_t index = count++;
    // Runs after count was raised, because fill_placeholder accepts the new item only if its index
    // is below count.
    if (pending_id) resolve_pending(index);
    return index;
}

// Tokenizes one node without recursion: the open elements are the parent chain of the table.
bool xml_io::scan_token() {
    char* p = cursor;
    uint16_t open = XML_ID_NONE; // element whose content is being read
    // Stores the position reached in cursor, so the consumed length is also set after a failure.
    // With error false the scan just stops and failed keeps its value.
    auto fail = [&](bool error) {
        if (error) failed = true;
        cursor = p;
        return false;
    };
    for (;;) {
        // white space, processing instructions and comments before the node
        bool skipped = false;
        for (;;) {
            while (is_space(*p)) p++;
            if (p[0] == '<' && p[1] == '?') {
                char* e = find_end(p + 2, '?', '>', 0);
                if (!e) return fail(true);
                *p = 0; // terminates a text in front of it
                p = e + 2;
                skipped = true;
            } else if (p[0] == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-') {
                char* e = find_end(p + 4, '-', '-', '>');
                if (!e) return fail(true);
                *p = 0;
                p = e + 3;
                skipped = true;
            } else {
                break;
            }
        }
        // The text ended where a node was expected: it is empty or an element is still open. After
        // a skipped comment or instruction the end is let through once and yields an empty content
        // item.
        if (!*p && !skipped) return fail(true);

        if (p[0] == '<' && p[1] == '/') {
            // end tag: ends the content of the open element
            if (open == XML_ID_NONE) return fail(false);
            *p = 0;
            p += 2;
            char* name = p;
            while (*p != '>') {
                if (!*p) return fail(true);
                p++;
            }
            const size_t length = size_t(p - name);
            *p++ = 0;
            // "</>" has no name to compare and closes whatever element is open.
            if (length) {
                // the open element's name lies earlier in the same text, so reading `length` bytes of it stays inside
                const char* open_name = items[open].value;
                size_t i = 0;
                while (i < length && open_name[i] == name[i]) i++;
                // The start tag's name must match and also end there: "</ab>" does not close
                // "<abc>", because open_name[2] is 'c' and not 0.
                if (i != length || open_name[length]) return fail(true);
            }
            // Everything added since the element began is its descendant. An element at index 0
            // with one attribute (items 1 and 2) and a text (item 3) ends with count 4 and gets 4
            // - 0 - 1 = 3.
            items[open].count = uint16_t(count - open - 1);
            open = items[open].parent;
        } else if (p[0] == '<') {
            *p++ = 0;
            const int element = new_item(XML_TYPE_TAG, open, p, 0);
            if (element < 0) return fail(true);
            char* const name = p;
            const char* href = nullptr;
            // True directly after white space, the one place where an attribute may begin.
            // Otherwise the scan runs over the rest of a name to the next X_TAG character.
            bool space = false;
            for (;;) {
                if (!space)
                    while (!(char_class(*p) & X_TAG)) p++;
                const char c = *p;
                if (c == '>') break;
                if (!c) return fail(true);
                if (is_space(c)) {
                    *p++ = 0;
                    space = true;
                    continue;
                }
                // A '/' is stepped over here whether or not it ends the tag; the check of p[-1]
                // after the loop decides that.
                if (!space || c == '/') {
                    p++;
                    space = false;
                    continue;
                }
                char* attribute = p;
                while (*p != '=') {
                    if (breaks_name(*p)) return fail(true);
                    p++;
                }
                *p++ = 0;
                const char quote = *p;
                if (quote != '"' && quote != '\'') return fail(true);
                char* value = ++p;
                char* close = std::strchr(value, quote);
                if (!close) {
                    // Moves to the terminator, so that the cursor reports the whole text as read.
                    p += std::strlen(p);
                    return fail(true);
                }
                *close = 0;
                p = close + 1;
                // An item holds its length in 16 bits; a longer value would be stored with a wrong
                // one.
                if (close - value > 0xFFFF) return fail(true);
                if (new_item(XML_TYPE_ATTR_NAME, uint16_t(element), attribute, 1) < 0) return fail(true);
                // Decoding in place is possible because the value can only shrink. Its terminator
                // lands at the latest on the closing quote, which is already 0.
                const size_t length = decode(value, value, size_t(close - value));
                if (new_item(XML_TYPE_ATTR_VALUE, uint16_t(element), value, uint16_t(length)) < 0) return fail(true);
                if (identifiers) {
                    if (!std::strcmp(attribute, "id")) {
                        // Set after the value's own item was added, so that the next new_item
                        // call, whatever it adds, resolves the id with the item that follows.
                        pending_id = value;
                        pending_id_index = uint16_t(element);
                    } else if (!std::strcmp(attribute, "href") && value[0] == '#') {
                        href = value + 1;
                    }
                }
                space = false;
            }
            *p = 0;
            bool empty = p[-1] == '/'; // p[-1] is at least the '<' made 0
            // Removes the slash from the name in a tag such as "<br/>", where no white space has
            // terminated it.
            if (empty) p[-1] = 0;
            p++;
            if (!empty && html && html_void(name)) {
                empty = true;
                if (debug) debug->printf_own("HTML %s", name);
            }
            if (!empty) {
                open = uint16_t(element);
                continue;
            }
            // Only an empty element can stand for another one. Attributes take two items each, so
            // the limit admits up to three of them; the placeholder then sits at most 7 items
            // after its element, which fits the 8-bit link.
            if (identifiers && href && count - element - 1 < 8) {
                add_placeholder(uint16_t(element));
                if (failed) return fail(true);
                // the reference name is looked up after the placeholder exists
                const uint16_t placeholder = uint16_t(count - 1);
                bool known = false;
                for (unsigned i = 0; i < identifier_count; i++) {
                    if (!std::strcmp(identifiers[i].name, href)) {
                        fill_placeholder(placeholder, identifiers[i].element, identifiers[i].next);
                        known = true;
                        break;
                    }
                }
                // The id may still come later in the text: the placeholder is remembered and
                // resolve_pending fills it in. Once the table is full, further references stay
                // unresolved.
                if (!known && reference_count < REF_TABLE_SIZE) references[reference_count++] = {href, placeholder};
            }
            items[element].count = uint16_t(count - element - 1);
        } else {
            // text content up to the next tag; the tag's '<' becomes its terminator
            char* text = p;
            p = strchrnul(p, '<');
            if (p - text > 0xFFFF) return fail(true);
            // Leading white space was skipped above, trailing white space is kept, and entities
            // are left as they stand.
            if (new_item(XML_TYPE_CONTENT, open, text, uint16_t(p - text)) < 0) return fail(true);
        }
        if (open == XML_ID_NONE) {
            cursor = p;
            return true;
        }
    }
}

// Appends a reference item as the last child of the element and records its distance in link. Its
// value carries an element index in place of a pointer, XML_ID_NONE until the reference is
// resolved.
void xml_io::add_placeholder(uint16_t element) {
    const int placeholder = new_item(XML_TYPE_REF, element, reinterpret_cast<const char*>(uintptr_t(XML_ID_NONE)), 0);
    if (placeholder < 0) return;
    items[element].link = uint8_t(placeholder - element);
}

// Points a placeholder at what its id names. If the item after the id is text, as in <a
// id="x">5</a>, the placeholder turns into a content item sharing that text, and the referring
// element appears to contain "5" itself. Otherwise it stays a reference and holds the index of the
// element, which list_parent follows.
void xml_io::fill_placeholder(uint16_t placeholder, uint16_t element, uint16_t next) {
    xml_item& it = items[placeholder];
    if (next < count && items[next].type == XML_TYPE_CONTENT) {
        it.type = XML_TYPE_CONTENT;
        it.value = items[next].value;
        it.count = items[next].count;
    } else {
        it.type = XML_TYPE_REF;
        it.value = reinterpret_cast<const char*>(uintptr_t(element));
        it.count = 0;
    }
}

// Called for the first item after an id attribute. It fills the placeholders waiting for this id,
// of which there may be several, and if there were none it stores the id for references further
// on.
void xml_io::resolve_pending(uint16_t next) {
    const char* id = pending_id;
    pending_id = nullptr;
    if (!identifiers) return;
    bool matched = false;
    for (unsigned i = 0; i < reference_count; i++) {
        if (references[i].name && !std::strcmp(references[i].name, id)) {
            fill_placeholder(references[i].placeholder, pending_id_index, next);
            // A filled entry is switched off by its null name, so it cannot match again.
            references[i].name = nullptr;
            matched = true;
        }
    }
    if (!matched && identifier_count < REF_TABLE_SIZE) identifiers[identifier_count++] = {id, pending_id_index, next};
}

bool xml_io::html_void(const char* name) const {
    static const char* const voids[] = {"area",  "base", "br",   "col",    "embed", "hr", "img",
                                        "input", "link", "meta", "source", "track", "wbr"};
    char lower[8];
    size_t n = 0;
    // Seven letters are enough: the longest name in the list has six, so a longer name cut to
    // seven cannot match by accident.
    while (n < 7 && ((name[n] >= 'a' && name[n] <= 'z') || (name[n] >= 'A' && name[n] <= 'Z'))) {
        lower[n] = char(name[n] | 0x20);
        n++;
    }
    lower[n] = 0;
    for (const char* v : voids)
        if (!std::strcmp(lower, v)) return true;
    return false;
}

// ---- writing ----------------------------------------------------------------------------------

uint16_t xml_io::add(uint8_t type, uint16_t parent, const char* text, uint16_t length) {
    if (count >= XML_MAX_ITEMS) return XML_ID_NONE; // the table is full: refused
    if (parent == XML_ID_NONE) {
        if (count) return 0;
    } else if (parent >= count || items[parent].type != XML_TYPE_TAG || parent + items[parent].count + 1 != count) {
        return 0;
    }
    size_t n = 0;
    // An element's count starts at 0 whatever length was passed, since it counts descendants and
    // not characters.
    if (type != XML_TYPE_TAG && text) n = length == XML_LENGTH_STRLEN ? std::strlen(text) : length;
    if (n > 0xFFFF) return XML_ID_NONE; // a length the item cannot hold
    xml_item& it = items[count];
    it.count = uint16_t(n);
    it.type = type;
    it.link = 0;
    it.parent = parent;
    it.mark = 0;
    it.flags = 0;
    it.value = text;
    for (uint16_t p = parent; p != XML_ID_NONE; p = items[p].parent) items[p].count++;
    return count++;
}

uint16_t xml_io::add_tag(uint16_t parent, const char* name) {
    return add(XML_TYPE_TAG, parent, name, 0);
}

void xml_io::add_attrib(uint16_t element, const char* name, const char* value, uint16_t length) {
    if (!value) return;
    // Success is judged by count and not by the returned index, because 0 is returned for a
    // refusal as well as for the first item.
    const uint16_t before = count;
    add(XML_TYPE_ATTR_NAME, element, name, XML_LENGTH_STRLEN);
    if (count == before) return;
    add(XML_TYPE_ATTR_VALUE, element, value, length);
    if (count == before + 1) { // no room for the value: take the name back
        count = before;
        // add raised the count of the element and its ancestors for the name; undoing that keeps
        // their subtrees ending at the end of the table.
        for (uint16_t p = element; p != XML_ID_NONE; p = items[p].parent) items[p].count--;
    }
}

uint16_t xml_io::add_content(uint16_t parent, const char* text, uint16_t length) {
    return add(XML_TYPE_CONTENT, parent, text, length);
}

uint16_t xml_io::add_content_escaped(uint16_t parent, const char* text, uint16_t length) {
    const uint16_t before = count;
    const uint16_t index = add(XML_TYPE_CONTENT, parent, text, length);
    // The flag is set only when an item was really added; after a refusal the index could be 0 and
    // name the root, or lie outside the table.
    if (count != before) items[index].flags |= XML_FLAG_ESCAPE;
    return index;
}

void xml_io::mark(uint16_t index) {
    if (index < count) items[index].mark = 1;
}

uint16_t xml_io::get_parent(uint16_t index) const {
    return index < count ? items[index].parent : XML_ID_NONE;
}

// Writes the first top-level element to the buffer at the cursor and returns the length without
// the terminator. 0 means that there is no element or that the text did not fit; overflow tells
// the two apart.
unsigned xml_io::encode(size_t capacity, bool* overflow) {
    if (overflow) *overflow = false;
    const uint16_t root = get_first(XML_TYPE_TAG, XML_ID_NONE);
    if (root == XML_ID_NONE) return 0;
    char* out = cursor;
    if (write(root, out, cursor + capacity)) return unsigned(out - cursor);
    if (overflow) *overflow = true;
    return 0;
}

// Writes without recursion: the elements still open are found through the parent chain.
bool xml_io::write(uint16_t index, char*& out, const char* end) {
    if (!out || end <= out) return false;
    if (index >= count || items[index].type != XML_TYPE_TAG) {
        *out = 0;
        return false;
    }
    // One byte is held back for the terminator, which is written after the last closing tag.
    Output o(out, end - 1);
    auto close = [&](uint16_t element) {
        o.put("</", 2);
        o.put(items[element].value);
        o.put('>');
    };
    // Start tag with the attributes; true when content or sub-elements follow.
    auto open_tag = [&](uint16_t element) {
        const char* name = items[element].value;
        o.put('<');
        o.put(name);
        bool body = false;
        const uint32_t last = subtree_end(element);
        // Goes through the direct children only, jumping over sub-elements, so attributes are
        // found even behind content. A reference item does not count as body, and an element with
        // nothing else ends in "/>".
        for (uint32_t c = element + 1u; c < last;) {
            const xml_item& it = items[c];
            if (it.type == XML_TYPE_ATTR_NAME) {
                o.put(' ');
                o.put(it.value);
                o.put("=\"", 2);
                // A name without a value item, or with a null value, is written as name="".
                if (c + 1 < last && items[c + 1].type == XML_TYPE_ATTR_VALUE && items[c + 1].value) {
                    o.put_escaped(items[c + 1].value, items[c + 1].count, true);
                    c++;
                }
                o.put('"');
            } else if (it.type == XML_TYPE_CONTENT || it.type == XML_TYPE_TAG) {
                body = true;
            }
            c = it.type == XML_TYPE_TAG ? subtree_end(uint16_t(c)) : c + 1;
        }
        if (body)
            o.put('>');
        else if (short_b && !std::strcmp(name, "b"))
            o.put("></b>", 5);
        else
            o.put("/>", 2);
        return body;
    };
    const uint32_t last = subtree_end(index);
    uint16_t open = XML_ID_NONE;
    for (uint32_t i = index; i < last && !o.overflow;) {
        // Before item i is written, the elements whose subtree ended are closed, innermost first.
        // With element 1 holding text 2 and element 3 following, i = 3 reaches subtree_end(1) = 3
        // and closes 1. The starting element is left to the loop at the end.
        while (open != XML_ID_NONE && open > index && i >= subtree_end(open)) {
            close(open);
            open = items[open].parent;
        }
        const xml_item& it = items[i];
        if (it.type == XML_TYPE_TAG) {
            if (open_tag(uint16_t(i))) {
                open = uint16_t(i);
                i++;
            } else {
                i = subtree_end(uint16_t(i));
            }
        } else {
            if (it.type == XML_TYPE_CONTENT && it.value) {
                if (it.flags & XML_FLAG_ESCAPE)
                    o.put_escaped(it.value, it.count, false);
                else
                    o.put(it.value, it.count);
            }
            i++; // attributes went with their element; references are not written
        }
    }
    // Closes what is still open, from the innermost element up to the starting one. Nothing is
    // open if the starting element had no body.
    for (; open != XML_ID_NONE && open >= index; open = items[open].parent) {
        close(open);
        if (open == index) break;
    }
    if (o.overflow) {
        *out = 0;
        return false;
    }
    *o.p = 0;
    out = o.p;
    return true;
}

// ---- lookup -----------------------------------------------------------------------------------

uint32_t xml_io::subtree_end(uint16_t index) const {
    const uint32_t end = items[index].type == XML_TYPE_TAG ? index + 1u + items[index].count : index + 1u;
    return end < count ? end : count;
}

// The element whose children a lookup walks: an element with a resolved reference stands for the
// element it names.
uint16_t xml_io::list_parent(uint16_t parent) const {
    // Each check that fails falls back to the element itself. That includes a placeholder that
    // became content: it is already an ordinary child of the referring element.
    if (parent == XML_ID_NONE || parent >= count || !items[parent].link) return parent;
    const uint32_t ref = parent + uint32_t(items[parent].link);
    if (ref >= count || items[ref].type != XML_TYPE_REF) return parent;
    const uintptr_t target = reinterpret_cast<uintptr_t>(items[ref].value);
    if (target >= count || items[target].type != XML_TYPE_TAG) return parent;
    return uint16_t(target);
}

uint16_t xml_io::get_first(uint8_t type, uint16_t parent) const {
    parent = list_parent(parent);
    uint32_t i = 0, last = count;
    if (parent != XML_ID_NONE) {
        if (parent >= count || items[parent].type != XML_TYPE_TAG) return XML_ID_NONE;
        i = parent + 1u;
        last = subtree_end(parent);
    }
    // Stepping by subtree_end visits siblings and leaves out their descendants.
    for (; i < last; i = subtree_end(uint16_t(i)))
        if (type == XML_TYPE_ANY || items[i].type == type) return uint16_t(i);
    return XML_ID_NONE;
}

// Expects the same parent as the get_first call that began the walk: the reference is followed
// again here, so the range ends with the subtree that current lies in.
uint16_t xml_io::get_next(uint8_t type, uint16_t parent, uint16_t current) const {
    parent = list_parent(parent);
    if (current >= count) return XML_ID_NONE;
    uint32_t last = count;
    if (parent != XML_ID_NONE) {
        if (parent >= count || items[parent].type != XML_TYPE_TAG) return XML_ID_NONE;
        last = subtree_end(parent);
    }
    for (uint32_t i = subtree_end(current); i < last; i = subtree_end(uint16_t(i)))
        if (type == XML_TYPE_ANY || items[i].type == type) return uint16_t(i);
    return XML_ID_NONE;
}

// Finds a direct child element by name; a null name takes the first one. For the tag "s:Body", a
// null ns needs the full name "s:Body", an empty ns accepts "Body" with or without a prefix, and
// ns "s" accepts "Body" behind that prefix.
uint16_t xml_io::get_tag(uint16_t parent, const char* name, const char* ns) const {
    for (uint16_t i = get_first(XML_TYPE_TAG, parent); i != XML_ID_NONE; i = get_next(XML_TYPE_TAG, parent, i)) {
        const char* tag = items[i].value;
        if (!name) return i;
        if (!ns) {
            if (!std::strcmp(tag, name)) return i;
            continue;
        }
        const char* colon = std::strchr(tag, ':');
        if (!*ns) {
            if (!std::strcmp(tag, name) || (colon && !std::strcmp(colon + 1, name))) return i;
            continue;
        }
        if (colon && !std::strncmp(ns, tag, size_t(colon - tag)) && !std::strcmp(colon + 1, name)) return i;
    }
    return XML_ID_NONE;
}
