#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The shell's JSON reader and writer over the core's reader (one JSON reader in the client): the
// same flat item model (items in document order, each with its type, flags, parent and a count that
// is the number of descendants of a container or the length of a value, so a subtree is the run of
// items after its head), with names and values copied out. Counts and parents are wide, so long
// values and large documents never spill into neighbouring fields; a text past the reader's limits
// fails to decode. Main thread only; one document per object.
class JsonIo {
public:
    static constexpr uint16_t NONE = 0xFFFF; // no item; as a parent: the top level
    static constexpr uint8_t OBJECT = 0, ARRAY = 1, VALUE = 2, ANY = 255;
    static constexpr uint8_t QUOTED = 1; // value flags: a string, not a literal

    using Text = std::optional<std::string>;
    struct Item {
        uint8_t type = VALUE;
        uint8_t flags = 0;
        uint32_t count = 0;
        uint16_t base = NONE;
        Text name;
        Text info; // none for objects and arrays
    };

    void Reset() { items.clear(); }
    uint16_t Index() const { return uint16_t(items.size()); }
    const Item& At(uint16_t index) const { return items[index]; }

    // Appends an item under base (NONE: the top level) and returns its index; only the end of the
    // table, under the most recently opened subtree, takes it: anywhere else gives 0 and adds nothing.
    uint16_t Add(uint8_t type, uint8_t flags, uint16_t base, const Text& name, const Text& info);
    uint16_t AddObject(uint16_t base, const Text& name) { return Add(OBJECT, 0, base, name, std::nullopt); }
    uint16_t AddArray(uint16_t base, const Text& name) { return Add(ARRAY, 0, base, name, std::nullopt); }
    // Nothing for a missing value.
    uint16_t AddString(uint16_t base, const Text& name, const Text& value);
    // The value text written unquoted; nothing for a missing value.
    uint16_t AddJson(uint16_t base, const Text& name, const Text& value);
    uint16_t AddInt(uint16_t base, const Text& name, int32_t value);
    uint16_t AddUnsigned(uint16_t base, const Text& name, uint32_t value);
    uint16_t AddBool(uint16_t base, const Text& name, bool value);

    // Appends the item's subtree as JSON text; the number of items it covers.
    uint32_t EncodeToString(uint16_t item, std::string& out) const;
    // The document (item 0) when there is one.
    void Encode(std::string& out) const;

    // Refills the table from the text; true when all of it is one well-formed value (or blank).
    // A failed decode leaves the table empty.
    bool Decode(std::string_view text);

    uint16_t GetFirst(uint8_t type, uint16_t base) const;
    uint16_t GetNext(uint8_t type, uint16_t base, uint16_t last) const;
    // The first child of that type with equal flags whose name equals name (none: no name).
    uint16_t GetId(uint8_t type, uint16_t base, uint8_t flags, const Text& name) const;
    Text GetValue(uint16_t base, uint8_t flags, const Text& name) const;
    uint16_t GetObject(uint16_t base, const Text& name) const { return GetId(OBJECT, base, 0, name); }
    uint16_t GetArray(uint16_t base, const Text& name) const { return GetId(ARRAY, base, 0, name); }
    Text GetString(uint16_t base, const Text& name) const { return GetValue(base, QUOTED, name); }
    // The index after the item's subtree.
    uint32_t NextIndex(uint32_t item) const;

private:
    std::vector<Item> items;
};
