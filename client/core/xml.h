#pragma once

#include <cstddef>
#include <cstdint>

// Small in-place XML reader and writer over a fixed item table. It allocates nothing: reading
// tokenizes the caller's text (terminators written in, attribute entities decoded where they lie),
// writing points items at the caller's strings.

constexpr uint8_t XML_TYPE_TAG = 0;
constexpr uint8_t XML_TYPE_ATTR_NAME = 1;
constexpr uint8_t XML_TYPE_ATTR_VALUE = 2;
constexpr uint8_t XML_TYPE_CONTENT = 3;
constexpr uint8_t XML_TYPE_REF = 5;
constexpr uint8_t XML_TYPE_ANY = 0xFF;

constexpr uint8_t XML_FLAG_ESCAPE = 0x01; // content written with its markup characters escaped

constexpr uint16_t XML_ID_NONE = 0xFFFF;
constexpr uint16_t XML_MAX_ITEMS = 4093; // the most items a text yields or the writer takes
constexpr uint16_t XML_LENGTH_STRLEN = 0xFFFF;

struct xml_item {
    uint16_t count;  // element: descendants; attribute name read from text: 1; else text length
    uint8_t type;    // XML_TYPE_*
    uint8_t link;    // element with a reference: distance to its reference item
    uint16_t parent; // enclosing element, XML_ID_NONE at the top level
    uint8_t mark;
    uint8_t flags;     // XML_FLAG_*
    const char* value; // name or text; for a reference item the index of the element it names
};

class xml_io {
public:
    explicit xml_io(char* buffer, bool short_b = false, bool html = false);
    virtual ~xml_io() = default;

    // Parses one top-level node at the cursor and appends its items. True when the table holds
    // items, the first is an element and no error occurred.
    bool read(bool resolve_references = false, uint16_t* consumed = nullptr);

    virtual uint16_t add(uint8_t type, uint16_t parent, const char* text, uint16_t length);
    uint16_t add_tag(uint16_t parent, const char* name);
    void add_attrib(uint16_t element, const char* name, const char* value, uint16_t length = XML_LENGTH_STRLEN);
    // Text written as it is: the caller has escaped it.
    uint16_t add_content(uint16_t parent, const char* text, uint16_t length = XML_LENGTH_STRLEN);
    // Text from outside: '<', '>' and '&' are written as entities.
    uint16_t add_content_escaped(uint16_t parent, const char* text, uint16_t length = XML_LENGTH_STRLEN);
    virtual void mark(uint16_t index);
    virtual uint16_t get_parent(uint16_t index) const;

    uint16_t get_first(uint8_t type, uint16_t parent) const;
    uint16_t get_next(uint8_t type, uint16_t parent, uint16_t current) const;
    uint16_t get_tag(uint16_t parent, const char* name, const char* ns = nullptr) const;

    // Writes the first top-level element at the cursor, at most `capacity` bytes including the
    // terminator. Returns the length; 0 for an empty table, and 0 with an empty text (and
    // *overflow set) when it does not fit. The cursor does not move.
    unsigned encode(size_t capacity, bool* overflow = nullptr);
    // Writes the subtree of an element at `out`, never at or beyond `end`, terminated. True and
    // `out` advanced when it fit.
    bool write(uint16_t index, char*& out, const char* end);

    // Decodes entities of source[0..length) (or up to a 0 byte) into dest, which may be source.
    // Terminates and returns the length.
    static uint16_t decode_entities(char* dest, const char* source, uint16_t length);

    bool error() const { return failed; }
    uint16_t item_count() const { return count; }
    const xml_item& item(uint16_t index) const { return items[index]; }
    char* cursor_position() const { return cursor; }

private:
    struct Identifier {
        const char* name;
        uint16_t element;
        uint16_t next; // the item made right after the element's id attribute
    };
    struct Reference {
        const char* name;
        uint16_t placeholder;
    };
    static constexpr unsigned REF_TABLE_SIZE = 32;

    bool scan_token();
    int new_item(uint8_t type, uint16_t parent, const char* value, uint16_t length);
    void resolve_pending(uint16_t next);
    void fill_placeholder(uint16_t placeholder, uint16_t element, uint16_t next);
    void add_placeholder(uint16_t element);
    bool html_void(const char* name) const;
    uint16_t list_parent(uint16_t parent) const;
    uint32_t subtree_end(uint16_t index) const;

    bool failed;
    char* cursor;
    uint16_t count;
    const char* pending_id;
    uint16_t pending_id_index;
    Identifier* identifiers;
    Reference* references;
    uint16_t identifier_count;
    uint16_t reference_count;
    bool short_b;
    bool html;
    xml_item items[XML_MAX_ITEMS + 1];
};
