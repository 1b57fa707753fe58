#include "client/core/json.h"

#include <cstdlib>
#include <cstring>

#include "client/core/bounded_output.h"
#include "client/core/debug.h"
#include "client/core/format.h"
#include "client/core/str.h"

namespace {

// Character classes of the reader and writer, one table lookup per byte.
enum : uint8_t {
    C_SPACE = 0x01,   // white space between tokens
    C_LITERAL = 0x02, // letters, digits, '-' and '.'
    C_STOP = 0x04,    // ends a run of plain string bytes when reading: '"', '\\' and the terminator
    C_ESCAPE = 0x08,  // needs an escape when writing: '"', '\\' and control bytes (the terminator too)
};

struct CharClasses {
    uint8_t of[256] = {};
    constexpr CharClasses() {
        for (const char c : {'\t', '\n', '\r', ' '}) of[uint8_t(c)] |= C_SPACE;
        for (int c = 'a'; c <= 'z'; c++) of[c] |= C_LITERAL;
        for (int c = 'A'; c <= 'Z'; c++) of[c] |= C_LITERAL;
        for (int c = '0'; c <= '9'; c++) of[c] |= C_LITERAL;
        of[uint8_t('-')] |= C_LITERAL;
        of[uint8_t('.')] |= C_LITERAL;
        of[uint8_t('"')] |= C_STOP | C_ESCAPE;
        of[uint8_t('\\')] |= C_STOP | C_ESCAPE;
        of[0] |= C_STOP;
        for (int c = 0; c < 0x20; c++) of[c] |= C_ESCAPE;
    }
};
constexpr CharClasses classes;

inline uint8_t char_class(char c) {
    return classes.of[uint8_t(c)];
}

inline char* skip_space(char* p) {
    while (char_class(*p) & C_SPACE) p++;
    return p;
}

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline char* put_utf8(char* d, uint32_t cp) {
    if (cp < 0x80) {
        *d++ = char(cp);
    } else if (cp < 0x800) {
        *d++ = char(0xC0 | (cp >> 6));
        *d++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *d++ = char(0xE0 | (cp >> 12));
        *d++ = char(0x80 | ((cp >> 6) & 0x3F));
        *d++ = char(0x80 | (cp & 0x3F));
    } else {
        *d++ = char(0xF0 | (cp >> 18));
        *d++ = char(0x80 | ((cp >> 12) & 0x3F));
        *d++ = char(0x80 | ((cp >> 6) & 0x3F));
        *d++ = char(0x80 | (cp & 0x3F));
    }
    return d;
}

// Decodes the escapes of s[0..end) in place; terminates the result when it got shorter and
// returns its length. An escape that cannot be decoded (unknown, broken surrogate pair) cuts the
// text there.
uint32_t unescape(char* s, char* end) {
    char* const start = s;
    char* d = s;
    uint32_t high = 0; // pending high surrogate
    while (s < end) {
        const char* bs = static_cast<const char*>(std::memchr(s, '\\', size_t(end - s)));
        if (!bs) bs = end;
        if (bs != s) {
            if (d != s) std::memmove(d, s, size_t(bs - s));
            d += bs - s;
            s += bs - s;
            high = 0;
            continue;
        }
        if (end - s < 2) break;
        const char k = s[1];
        char plain = 0;
        switch (k) {
        case '"':
        case '/':
        case '\\':
            plain = k;
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            goto cut;
        }
        if (k != 'u') {
            *d++ = plain;
            s += 2;
            high = 0;
            continue;
        }
        if (end - s < 6) goto cut;
        {
            uint32_t unit = 0;
            for (int i = 2; i < 6; i++) {
                const int h = hex_digit(s[i]);
                if (h < 0) goto cut;
                unit = unit << 4 | uint32_t(h);
            }
            s += 6;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (high) goto cut;
                high = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (!high) goto cut;
                d = put_utf8(d, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                high = 0;
            } else {
                if (high) goto cut;
                d = put_utf8(d, unit);
            }
        }
    }
cut:
    if (d < end) *d = 0;
    return uint32_t(d - start);
}

// The writer's output with its escaping.
class Output : public BoundedOutput {
public:
    using BoundedOutput::BoundedOutput;

    void put_escaped(const char* s, size_t n) {
        static const char hex[] = "0123456789abcdef";
        const char* const e = s + n;
        while (s < e) {
            const char* r = s;
            while (r < e && !(char_class(*r) & C_ESCAPE)) r++;
            put(s, size_t(r - s));
            if (r == e || *r == 0) break;
            const char c = *r;
            char esc[6] = {'\\', 0, 0, 0, 0, 0};
            size_t len = 2;
            switch (c) {
            case '"':
                esc[1] = '"';
                break;
            case '\\':
                esc[1] = '\\';
                break;
            case '\b':
                esc[1] = 'b';
                break;
            case '\t':
                esc[1] = 't';
                break;
            case '\n':
                esc[1] = 'n';
                break;
            case '\f':
                esc[1] = 'f';
                break;
            case '\r':
                esc[1] = 'r';
                break;
            default:
                esc[1] = 'u';
                esc[2] = '0';
                esc[3] = '0';
                esc[4] = hex[uint8_t(c) >> 4];
                esc[5] = hex[uint8_t(c) & 15];
                len = 6;
            }
            put(esc, len);
            s = r + 1;
        }
    }
};

} // namespace

json_io::json_io(char* buffer)
    : buffer(buffer), count(0), pending_value_end(nullptr), pending_name_end(nullptr), limit(JSON_MAX_ITEMS) {}

void json_io::reset() {
    count = 0;
    pending_value_end = nullptr;
    pending_name_end = nullptr;
}

// ---- reading ----------------------------------------------------------------------------------

// A zero is not written behind a name or value at once: that byte may still be a delimiter to
// read. It is written when the next item is made, a container closes or the read ends.
void json_io::write_pending() {
    if (pending_value_end) *pending_value_end = 0;
    if (pending_name_end) *pending_name_end = 0;
    pending_value_end = nullptr;
    pending_name_end = nullptr;
}

bool json_io::read() {
    if (!buffer) return false;
    count = 0;
    pending_value_end = nullptr;
    pending_name_end = nullptr;
    bool ok = read_value();
    if (ok) {
        buffer = skip_space(buffer);
        ok = *buffer == 0;
    }
    write_pending();
    return ok;
}

// Parses one value at the buffer without recursion: the open containers are the parent chain of
// the item table, so nesting costs no stack.
bool json_io::read_value() {
    char* p = skip_space(buffer);
    if (*p == 0) {
        buffer = p;
        return true;
    }
    uint16_t open = JSON_ID_NONE; // innermost open container
    const char* name = nullptr;   // name of the next value inside an object
    auto new_item = [&](uint8_t type, uint8_t flags, const char* value, uint32_t length) {
        write_pending();
        json_item& it = items[count];
        it.count = length;
        it.type = type;
        it.flags = flags;
        it.parent = open;
        it.name = name;
        it.value = value;
        return count++;
    };
    // Scans a quoted text starting behind its opening quote: returns its closing quote or null,
    // and whether it holds escapes.
    auto scan_string = [](char* q, bool& escaped) -> char* {
        for (;;) {
            while (!(char_class(*q) & C_STOP)) q++;
            if (*q == '"') return q;
            if (*q == 0 || q[1] == 0) return nullptr;
            escaped = true;
            q += 2;
        }
    };
    // Member name and colon at p; leaves p at the value.
    auto read_name = [&]() -> bool {
        if (*p != '"') return false;
        char* n = p + 1;
        bool escaped = false;
        char* q = scan_string(n, escaped);
        if (!q) return false;
        const uint32_t len = escaped ? unescape(n, q) : uint32_t(q - n);
        p = skip_space(q + 1);
        if (*p != ':') return false;
        p++;
        pending_name_end = n + len;
        name = n;
        return true;
    };

    for (;;) {
        // one value with parent `open` and name `name`
        p = skip_space(p);
        const char c = *p;
        if (c == '"') {
            char* v = p + 1;
            bool escaped = false;
            char* q = scan_string(v, escaped);
            if (!q || count >= limit) return false;
            const uint32_t len = escaped ? unescape(v, q) : uint32_t(q - v);
            new_item(JSON_TYPE_VALUE, JSON_FLAG_STRING, v, len);
            pending_value_end = v + len;
            p = q + 1;
        } else if (char_class(c) & C_LITERAL) {
            char* q = p + 1;
            while (char_class(*q) & C_LITERAL) q++;
            if (*q == 0 && count != 0) return false;
            if (count >= limit) return false;
            new_item(JSON_TYPE_VALUE, 0, p, uint32_t(q - p));
            pending_value_end = q;
            p = q;
        } else if (c == '[' || c == '{') {
            if (count >= limit) return false;
            const uint16_t index = new_item(c == '[' ? JSON_TYPE_ARRAY : JSON_TYPE_OBJECT, 0, nullptr, 0);
            open = index;
            p = skip_space(p + 1);
            if (*p != (c == '[' ? ']' : '}')) {
                name = nullptr;
                if (c == '{' && !read_name()) return false;
                continue;
            }
            // empty container: closed below
        } else {
            return false;
        }

        // behind a value: separators and closing brackets up to the next value
        for (;;) {
            if (open == JSON_ID_NONE) {
                buffer = p;
                return true;
            }
            p = skip_space(p);
            json_item& container = items[open];
            const char closer = container.type == JSON_TYPE_ARRAY ? ']' : '}';
            if (*p == closer) {
                container.count = uint32_t(count - open - 1);
                container.flags |= JSON_FLAG_CLOSED;
                write_pending();
                p++;
                open = container.parent;
                continue;
            }
            if (*p != ',') return false;
            p = skip_space(p + 1);
            name = nullptr;
            if (container.type == JSON_TYPE_OBJECT && !read_name()) return false;
            break;
        }
    }
}

// ---- writing ----------------------------------------------------------------------------------

void json_io::check_name(uint16_t parent, const char* name, const char* message) const {
    if (parent != JSON_ID_NONE && !name && parent < count && items[parent].type != JSON_TYPE_ARRAY)
        RAISE_ASSERT(message);
}

uint16_t json_io::add_item(uint8_t type, uint8_t flags, uint16_t parent, const char* name, const char* value,
                           int64_t length) {
    if (count >= limit) return JSON_ID_NONE; // the table is full: refused
    if (parent == JSON_ID_NONE) {
        if (count) return 0;
    } else if (!valid_container(parent) || parent + items[parent].count + 1 != count) {
        return 0;
    }
    json_item& it = items[count];
    if (type == JSON_TYPE_VALUE)
        it.count = uint32_t(length < 0 ? (value ? std::strlen(value) : 0) : length);
    else
        it.count = 0;
    it.type = type;
    it.flags = flags;
    it.parent = parent;
    it.name = name;
    it.value = value;
    for (uint16_t p = parent; p != JSON_ID_NONE; p = items[p].parent) items[p].count++;
    return count++;
}

uint16_t json_io::add_object(uint16_t parent, const char* name) {
    check_name(parent, name, "json_io::add_object - item must have a name");
    return add_item(JSON_TYPE_OBJECT, JSON_FLAG_CLOSED, parent, name, nullptr, 0);
}

uint16_t json_io::add_array(uint16_t parent, const char* name) {
    check_name(parent, name, "json_io::add_array - item must have a name");
    return add_item(JSON_TYPE_ARRAY, JSON_FLAG_CLOSED, parent, name, nullptr, 0);
}

uint16_t json_io::add_string(uint16_t parent, const char* name, const char* value, int64_t length) {
    check_name(parent, name, "json_io::add_string - item must have a name");
    if (!value) return JSON_ID_NONE;
    return add_item(JSON_TYPE_VALUE, JSON_FLAG_STRING, parent, name, value, length);
}

void json_io::add_replace_string(uint16_t parent, const char* name, const char* value, int64_t length) {
    if (!name) RAISE_ASSERT("json_io::add_replace_string - item must have a name");
    const uint16_t index = find_value(parent, true, name);
    if (index == JSON_ID_NONE) {
        add_string(parent, name, value, length);
        return;
    }
    items[index].value = value;
    items[index].count = uint32_t(value ? (length < 0 ? std::strlen(value) : size_t(length)) : 0);
}

uint16_t json_io::add_json(uint16_t parent, const char* name, const char* value, int64_t length) {
    check_name(parent, name, "json_io::add_json - item must have a name");
    if (!value) return JSON_ID_NONE;
    return add_item(JSON_TYPE_VALUE, 0, parent, name, value, length);
}

void json_io::add_number(uint16_t parent, const char* name, const char* message, char*& tmp, int length) {
    check_name(parent, name, message);
    add_item(JSON_TYPE_VALUE, 0, parent, name, tmp, length);
    tmp += length + 1;
}

void json_io::add_int(uint16_t parent, const char* name, int32_t value, char*& tmp) {
    const int n = str::sprintf(tmp, "%i", value);
    add_number(parent, name, "json_io::add_int - item must have a name", tmp, n);
}

void json_io::add_unsigned(uint16_t parent, const char* name, uint32_t value, char*& tmp) {
    const int n = str::sprintf(tmp, "%u", value);
    add_number(parent, name, "json_io::add_unsigned - item must have a name", tmp, n);
}

void json_io::add_ulong64(uint16_t parent, const char* name, uint64_t value, char*& tmp) {
    const int n = str::sprintf(tmp, "%llu", value);
    add_number(parent, name, "json_io::add_ulong64 - item must have a name", tmp, n);
}

void json_io::add_printf(uint16_t parent, const char* name, char*& tmp, const char* format, ...) {
    check_name(parent, name, "json_io::add_printf - item must have a name");
    va_list args;
    va_start(args, format);
    add_printfv(parent, name, tmp, format, args);
    va_end(args);
}

void json_io::add_printfv(uint16_t parent, const char* name, char*& tmp, const char* format, va_list args) {
    check_name(parent, name, "json_io::add_printfv - item must have a name");
    const int n = str::vsprintf(tmp, format, args);
    tmp[n] = 0;
    add_item(JSON_TYPE_VALUE, JSON_FLAG_STRING, parent, name, tmp, n);
    tmp += n + 1;
}

void json_io::add_hexstring(uint16_t parent, const char* name, const uint8_t* data, uint16_t length, char*& tmp) {
    check_name(parent, name, "json_io::add_hexstring - item must have a name");
    str::to_hex(data, length, tmp);
    const uint32_t n = 2u * length;
    add_item(JSON_TYPE_VALUE, JSON_FLAG_STRING, parent, name, tmp, n);
    tmp += n + 1;
}

uint16_t json_io::add_bool(uint16_t parent, const char* name, bool value) {
    check_name(parent, name, "json_io::add_bool - item must have a name");
    return add_item(JSON_TYPE_VALUE, 0, parent, name, value ? "true" : "false", -1);
}

// Bounded forms of the adders: the text goes into the scratch only when it fits with its terminator.
uint16_t json_io::add_formattedv(uint16_t parent, const char* name, uint8_t flags, json_scratch& tmp,
                                 const char* format, va_list args) {
    const size_t room = tmp.pos && tmp.end > tmp.pos ? size_t(tmp.end - tmp.pos) : 0;
    if (!room) return JSON_ID_NONE;
    // as str::vsprintf, but never beyond the scratch; a text that reaches its end was cut
    const size_t n = size_t(str::vformat(tmp.pos, room < 0x7FFF ? room : 0x7FFF, format, args));
    if (n >= room) return JSON_ID_NONE;
    tmp.pos[n] = 0;
    const uint16_t index = add_item(JSON_TYPE_VALUE, flags, parent, name, tmp.pos, int64_t(n));
    tmp.pos += n + 1;
    return index;
}

uint16_t json_io::add_formatted(uint16_t parent, const char* name, uint8_t flags, json_scratch& tmp, const char* format,
                                ...) {
    va_list args;
    va_start(args, format);
    const uint16_t index = add_formattedv(parent, name, flags, tmp, format, args);
    va_end(args);
    return index;
}

uint16_t json_io::add_int(uint16_t parent, const char* name, int32_t value, json_scratch& tmp) {
    check_name(parent, name, "json_io::add_int - item must have a name");
    return add_formatted(parent, name, 0, tmp, "%i", value);
}

uint16_t json_io::add_unsigned(uint16_t parent, const char* name, uint32_t value, json_scratch& tmp) {
    check_name(parent, name, "json_io::add_unsigned - item must have a name");
    return add_formatted(parent, name, 0, tmp, "%u", value);
}

uint16_t json_io::add_ulong64(uint16_t parent, const char* name, uint64_t value, json_scratch& tmp) {
    check_name(parent, name, "json_io::add_ulong64 - item must have a name");
    return add_formatted(parent, name, 0, tmp, "%llu", value);
}

uint16_t json_io::add_printf(uint16_t parent, const char* name, json_scratch& tmp, const char* format, ...) {
    check_name(parent, name, "json_io::add_printf - item must have a name");
    va_list args;
    va_start(args, format);
    const uint16_t index = add_formattedv(parent, name, JSON_FLAG_STRING, tmp, format, args);
    va_end(args);
    return index;
}

uint16_t json_io::add_printfv(uint16_t parent, const char* name, json_scratch& tmp, const char* format, va_list args) {
    check_name(parent, name, "json_io::add_printfv - item must have a name");
    return add_formattedv(parent, name, JSON_FLAG_STRING, tmp, format, args);
}

uint16_t json_io::add_hexstring(uint16_t parent, const char* name, const uint8_t* data, uint16_t length,
                                json_scratch& tmp) {
    check_name(parent, name, "json_io::add_hexstring - item must have a name");
    const size_t n = 2u * length;
    if (!tmp.pos || tmp.end <= tmp.pos || size_t(tmp.end - tmp.pos) <= n) return JSON_ID_NONE;
    str::to_hex(data, length, tmp.pos);
    const uint16_t index = add_item(JSON_TYPE_VALUE, JSON_FLAG_STRING, parent, name, tmp.pos, int64_t(n));
    tmp.pos += n + 1;
    return index;
}

// ---- encoding ---------------------------------------------------------------------------------

size_t json_io::encode(size_t capacity, bool* overflow) {
    if (overflow) *overflow = false;
    if (!count) return 0;
    char* out = buffer;
    if (write(0, out, buffer + capacity)) return size_t(out - buffer);
    if (overflow) *overflow = true;
    return 0;
}

// Writes without recursion: the containers still open are found through the parent chain.
bool json_io::write(uint16_t index, char*& out, const char* end) {
    if (!out || end <= out) return false;
    if (index >= count) {
        *out = 0;
        return false;
    }
    Output o(out, end - 1);
    const uint32_t last = subtree_end(index);
    uint16_t open = JSON_ID_NONE;
    bool first = true;
    auto close = [&](uint16_t c) {
        if (items[c].flags & JSON_FLAG_CLOSED) o.put(items[c].type == JSON_TYPE_ARRAY ? ']' : '}');
    };
    for (uint32_t i = index; i < last && !o.overflow; i++) {
        while (open != JSON_ID_NONE && open > index && i >= subtree_end(open)) {
            close(open);
            open = items[open].parent;
            first = false;
        }
        const json_item& it = items[i];
        if (it.type == JSON_TYPE_VALUE && !it.value) continue;
        if (i != index && open != JSON_ID_NONE) {
            if (!first) o.put(',');
            if (items[open].type == JSON_TYPE_OBJECT) {
                o.put('"');
                if (it.name) o.put_escaped(it.name, std::strlen(it.name));
                o.put("\":", 2);
            }
        }
        first = false;
        switch (it.type) {
        case JSON_TYPE_OBJECT:
        case JSON_TYPE_ARRAY:
            o.put(it.type == JSON_TYPE_OBJECT ? '{' : '[');
            open = uint16_t(i);
            first = true;
            break;
        default:
            if (it.flags & JSON_FLAG_STRING) {
                o.put('"');
                o.put_escaped(it.value, it.count);
                o.put('"');
            } else {
                o.put(it.value, it.count);
            }
        }
    }
    for (; open != JSON_ID_NONE && open >= index; open = items[open].parent) {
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

int64_t json_io::write_string(const char* text, size_t length, char* out, size_t capacity) {
    if (!capacity) return -1;
    Output o(out, out + capacity - 1);
    o.put_escaped(text, length);
    if (o.overflow) {
        *out = 0;
        return -1;
    }
    *o.p = 0;
    return o.p - out;
}

// ---- lookup -----------------------------------------------------------------------------------

bool json_io::valid_container(uint16_t index) const {
    return index < count && items[index].type != JSON_TYPE_VALUE;
}

uint32_t json_io::subtree_end(uint16_t index) const {
    const json_item& it = items[index];
    const uint32_t end = it.type == JSON_TYPE_VALUE ? index + 1u : index + 1u + it.count;
    return end < count ? end : count;
}

uint16_t json_io::first_child(uint16_t parent, uint8_t type) const {
    uint32_t i = 0, last = count;
    if (parent != JSON_ID_NONE) {
        if (!valid_container(parent)) return JSON_ID_NONE;
        i = parent + 1u;
        last = subtree_end(parent);
    }
    while (i < last) {
        if (type == JSON_TYPE_ANY || items[i].type == type) return uint16_t(i);
        i = subtree_end(uint16_t(i));
    }
    return JSON_ID_NONE;
}

uint16_t json_io::next_child(uint16_t parent, uint8_t type, uint16_t current) const {
    if (current >= count) return JSON_ID_NONE;
    uint32_t last = count;
    if (parent != JSON_ID_NONE) {
        if (!valid_container(parent)) return JSON_ID_NONE;
        last = subtree_end(parent);
    }
    for (uint32_t i = subtree_end(current); i < last; i = subtree_end(uint16_t(i)))
        if (type == JSON_TYPE_ANY || items[i].type == type) return uint16_t(i);
    return JSON_ID_NONE;
}

namespace {
inline bool same_name(const char* a, const char* b) {
    return a == b || (a && b && std::strcmp(a, b) == 0);
}
} // namespace

uint16_t json_io::find_value(uint16_t parent, bool string, const char* name) const {
    for (uint16_t i = first_child(parent, JSON_TYPE_VALUE); i != JSON_ID_NONE;
         i = next_child(parent, JSON_TYPE_VALUE, i)) {
        if (((items[i].flags & JSON_FLAG_STRING) != 0) == string && same_name(items[i].name, name)) return i;
    }
    return JSON_ID_NONE;
}

const char* json_io::get_value(uint16_t parent, bool string, const char* name, bool* found) const {
    bool any = false;
    const char* result = nullptr;
    for (uint16_t i = first_child(parent, JSON_TYPE_VALUE); i != JSON_ID_NONE;
         i = next_child(parent, JSON_TYPE_VALUE, i)) {
        if (!same_name(items[i].name, name)) continue;
        any = true;
        if (((items[i].flags & JSON_FLAG_STRING) != 0) == string) {
            result = items[i].value;
            break;
        }
    }
    if (found) *found = any;
    return result;
}

const char* json_io::get_string(uint16_t parent, const char* name, bool* found) const {
    return get_value(parent, true, name, found);
}

int32_t json_io::get_int(uint16_t parent, const char* name, bool* found) const {
    const uint16_t i = find_value(parent, false, name);
    if (found) *found = i != JSON_ID_NONE;
    return i == JSON_ID_NONE ? 0 : int32_t(std::strtol(items[i].value, nullptr, 0));
}

uint32_t json_io::get_unsigned(uint16_t parent, const char* name, bool* found) const {
    const uint16_t i = find_value(parent, false, name);
    if (found) *found = i != JSON_ID_NONE;
    return i == JSON_ID_NONE ? 0 : uint32_t(std::strtoul(items[i].value, nullptr, 0));
}

uint64_t json_io::get_ulong64(uint16_t parent, const char* name, bool* found) const {
    const uint16_t i = find_value(parent, false, name);
    if (found) *found = i != JSON_ID_NONE;
    return i == JSON_ID_NONE ? 0 : uint64_t(std::strtoull(items[i].value, nullptr, 0));
}

bool json_io::get_bool(uint16_t parent, const char* name, bool* found) const {
    get_value(parent, false, name, found);
    const uint16_t i = find_value(parent, false, name);
    return i != JSON_ID_NONE && items[i].count == 4 && std::memcmp(items[i].value, "true", 4) == 0;
}

uint16_t json_io::get_object(uint16_t parent, const char* name) const {
    for (uint16_t i = first_child(parent, JSON_TYPE_OBJECT); i != JSON_ID_NONE;
         i = next_child(parent, JSON_TYPE_OBJECT, i))
        if (same_name(items[i].name, name)) return i;
    return JSON_ID_NONE;
}

uint16_t json_io::get_array(uint16_t parent, const char* name) const {
    for (uint16_t i = first_child(parent, JSON_TYPE_ARRAY); i != JSON_ID_NONE;
         i = next_child(parent, JSON_TYPE_ARRAY, i))
        if (same_name(items[i].name, name)) return i;
    return JSON_ID_NONE;
}

uint16_t json_io::element_at(uint16_t parent, uint16_t& cursor) const {
    if (cursor == JSON_ID_NONE) return JSON_ID_NONE;
    if (parent != JSON_ID_NONE && cursor > parent) {
        cursor = next_child(parent, JSON_TYPE_ANY, cursor);
        return cursor;
    }
    if (!count) {
        cursor = JSON_ID_NONE;
        return JSON_ID_NONE;
    }
    if (parent == JSON_ID_NONE) {
        cursor = JSON_ID_NONE; // the top level holds one item
        return 0;
    }
    if (!valid_container(parent) || !items[parent].count) {
        cursor = JSON_ID_NONE;
        return JSON_ID_NONE;
    }
    cursor = uint16_t(parent + 1);
    return cursor;
}

uint16_t json_io::get_next_object(uint16_t parent, uint16_t& cursor) const {
    const uint16_t e = element_at(parent, cursor);
    return e != JSON_ID_NONE && items[e].type == JSON_TYPE_OBJECT ? e : JSON_ID_NONE;
}

const char* json_io::get_next_value(uint16_t parent, bool string, uint16_t& cursor, bool* found) const {
    const uint16_t e = element_at(parent, cursor);
    const bool value = e != JSON_ID_NONE && items[e].type == JSON_TYPE_VALUE;
    if (found) *found = value;
    return value && ((items[e].flags & JSON_FLAG_STRING) != 0) == string ? items[e].value : nullptr;
}

const char* json_io::get_next_string(uint16_t parent, uint16_t& cursor, bool* found) const {
    return get_next_value(parent, true, cursor, found);
}

uint16_t json_io::get_next_item(uint16_t parent, uint16_t previous, uint8_t* type, uint8_t* flags, const char** name,
                                const char** value) const {
    if (previous == JSON_ID_NONE) return JSON_ID_NONE;
    uint16_t cursor = 0; // first element unless `previous` is one
    const uint16_t e = parent != JSON_ID_NONE && previous > parent ? next_child(parent, JSON_TYPE_ANY, previous)
                                                                   : element_at(parent, cursor);
    if (e == JSON_ID_NONE) return JSON_ID_NONE;
    if (type) *type = items[e].type;
    if (flags) *flags = items[e].flags;
    if (name) *name = items[e].name;
    if (value) *value = items[e].value;
    return e;
}
