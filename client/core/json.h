#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// In-place JSON reader and writer over a fixed item table. It allocates nothing: reading leaves
// names and values in the caller's text (escapes decoded where they lie, terminators written in),
// writing points items at the caller's strings and scratch buffers.

constexpr uint8_t JSON_TYPE_OBJECT = 0;
constexpr uint8_t JSON_TYPE_ARRAY = 1;
constexpr uint8_t JSON_TYPE_VALUE = 2;
constexpr uint8_t JSON_TYPE_ANY = 0xFF;

constexpr uint8_t JSON_FLAG_STRING = 0x01; // a JSON string, written quoted and escaped
constexpr uint8_t JSON_FLAG_CLOSED = 0x04; // the container is complete: its closing bracket is written

constexpr uint16_t JSON_ID_NONE = 0xFFFF; // no item; as a parent: the top level
constexpr uint32_t JSON_MAX_ITEMS = 3071;

// A caller's scratch buffer with its end, for the bounded forms of the number and text adders:
// they write only before `end` and move `pos` behind the terminator of what they wrote.
struct json_scratch {
    char* pos;
    const char* end;
};

struct json_item {
    uint32_t count;  // container: number of descendants; value: length of its text
    uint8_t type;    // JSON_TYPE_*
    uint8_t flags;   // JSON_FLAG_*
    uint16_t parent; // enclosing container, JSON_ID_NONE at the top level
    const char* name;
    const char* value; // null for containers
};

class json_io {
public:
    explicit json_io(char* buffer);

    void reset();

    // Parses one value in place; true when it is well formed and only white space follows. An
    // empty or blank text reads as no items.
    bool read();

    uint16_t add_item(uint8_t type, uint8_t flags, uint16_t parent, const char* name, const char* value,
                      int64_t length);
    uint16_t add_object(uint16_t parent, const char* name);
    uint16_t add_array(uint16_t parent, const char* name);
    uint16_t add_string(uint16_t parent, const char* name, const char* value, int64_t length = -1);
    void add_replace_string(uint16_t parent, const char* name, const char* value, int64_t length = -1);
    uint16_t add_json(uint16_t parent, const char* name, const char* value, int64_t length = -1);
    // Number adders print into the caller's scratch buffer and move `tmp` behind the terminator.
    void add_int(uint16_t parent, const char* name, int32_t value, char*& tmp);
    void add_unsigned(uint16_t parent, const char* name, uint32_t value, char*& tmp);
    void add_ulong64(uint16_t parent, const char* name, uint64_t value, char*& tmp);
    void add_printf(uint16_t parent, const char* name, char*& tmp, const char* format, ...);
    void add_printfv(uint16_t parent, const char* name, char*& tmp, const char* format, va_list args);
    void add_hexstring(uint16_t parent, const char* name, const uint8_t* data, uint16_t length, char*& tmp);
    uint16_t add_bool(uint16_t parent, const char* name, bool value);
    // Bounded forms: a value (with its terminator) that does not fit before tmp.end adds nothing,
    // leaves tmp.pos where it was and gives JSON_ID_NONE; otherwise the result of add_item.
    uint16_t add_int(uint16_t parent, const char* name, int32_t value, json_scratch& tmp);
    uint16_t add_unsigned(uint16_t parent, const char* name, uint32_t value, json_scratch& tmp);
    uint16_t add_ulong64(uint16_t parent, const char* name, uint64_t value, json_scratch& tmp);
    uint16_t add_printf(uint16_t parent, const char* name, json_scratch& tmp, const char* format, ...);
    uint16_t add_printfv(uint16_t parent, const char* name, json_scratch& tmp, const char* format, va_list args);
    uint16_t add_hexstring(uint16_t parent, const char* name, const uint8_t* data, uint16_t length, json_scratch& tmp);

    // Writes the document at the buffer, at most `capacity` bytes including the terminator. Returns
    // the length; 0 for an empty table, and 0 with an empty text (and *overflow set) when the
    // document does not fit. The buffer pointer does not move.
    size_t encode(size_t capacity, bool* overflow = nullptr);
    // Writes the subtree of one item at `out`, never at or beyond `end`, terminated. True and `out`
    // advanced when it fit; false with `out` unchanged otherwise.
    bool write(uint16_t index, char*& out, const char* end);
    // String escaping of the writer into out[0..capacity); the written length, or -1 when it does
    // not fit.
    static int64_t write_string(const char* text, size_t length, char* out, size_t capacity);

    uint16_t first_child(uint16_t parent, uint8_t type) const;
    uint16_t next_child(uint16_t parent, uint8_t type, uint16_t current) const;
    uint16_t find_value(uint16_t parent, bool string, const char* name) const;
    const char* get_value(uint16_t parent, bool string, const char* name, bool* found = nullptr) const;
    const char* get_string(uint16_t parent, const char* name, bool* found = nullptr) const;
    int32_t get_int(uint16_t parent, const char* name, bool* found = nullptr) const;
    uint32_t get_unsigned(uint16_t parent, const char* name, bool* found = nullptr) const;
    uint64_t get_ulong64(uint16_t parent, const char* name, bool* found = nullptr) const;
    bool get_bool(uint16_t parent, const char* name, bool* found = nullptr) const;
    uint16_t get_object(uint16_t parent, const char* name) const;
    uint16_t get_array(uint16_t parent, const char* name) const;
    // Cursor iteration over the elements of a container: start with cursor 0, 0xFFFF when done.
    uint16_t get_next_object(uint16_t parent, uint16_t& cursor) const;
    const char* get_next_value(uint16_t parent, bool string, uint16_t& cursor, bool* found = nullptr) const;
    const char* get_next_string(uint16_t parent, uint16_t& cursor, bool* found = nullptr) const;
    uint16_t get_next_item(uint16_t parent, uint16_t previous, uint8_t* type = nullptr, uint8_t* flags = nullptr,
                           const char** name = nullptr, const char** value = nullptr) const;

    uint16_t item_count() const { return count; }
    const json_item& item(uint16_t index) const { return items[index]; }
    char* buffer_position() const { return buffer; }

private:
    bool valid_container(uint16_t index) const;
    uint32_t subtree_end(uint16_t index) const; // one past the last descendant
    uint16_t element_at(uint16_t parent, uint16_t& cursor) const;
    void check_name(uint16_t parent, const char* name, const char* message) const;
    void add_number(uint16_t parent, const char* name, const char* message, char*& tmp, int length);
    uint16_t add_formatted(uint16_t parent, const char* name, uint8_t flags, json_scratch& tmp, const char* format,
                           ...);
    uint16_t add_formattedv(uint16_t parent, const char* name, uint8_t flags, json_scratch& tmp, const char* format,
                            va_list args);
    bool read_value();
    void write_pending();

    char* buffer;
    uint16_t count;
    json_item items[JSON_MAX_ITEMS + 1];
    char* pending_value_end;
    char* pending_name_end;
    uint32_t limit;
};
