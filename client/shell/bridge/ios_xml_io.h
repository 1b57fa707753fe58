#pragma once

// The shell's small XML writer for the short documents it hands to the core, and the decoder of
// character references for texts read from XML. A document is a flat table of items (tags,
// attribute names and values, texts); each knows its parent, a tag also the size of its subtree, all
// packed into one 32-bit word. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct XmlContent {
    enum Type : uint32_t { TAG = 0, ATTRIB_NAME = 1, ATTRIB_VALUE = 2, TEXT = 3 };
    // bits 0-2 type, 3-15 count (a tag: items below it; else the text's UTF-16 units), 16-18 href,
    // 19 complete, 20-31 parent index (4095: none)
    uint32_t desc = 0;
    std::string info;

    uint32_t Type() const { return desc & 7; }
    uint32_t Count() const { return (desc >> 3) & 0x1fff; }
    uint32_t Href() const { return (desc >> 16) & 7; }
    uint32_t Flags() const { return (desc >> 19) & 1; }
    uint32_t Base() const { return desc >> 20; }
    // Each value is cut to its field: nothing spills into the neighbour.
    void SetDesc(uint32_t type, uint32_t count, uint32_t href, uint32_t flags, uint32_t base) {
        desc = (type & 7) | (count & 0x1fff) << 3 | (href & 7) << 16 | (flags & 1) << 19 | (base & 0xfff) << 20;
    }
    void SetCount(uint32_t count) { SetDesc(Type(), count, Href(), Flags(), Base()); }
    void SetFlags(uint32_t flags) { SetDesc(Type(), Count(), Href(), flags, Base()); }
};

class IOSXmlIo {
public:
    static constexpr uint32_t NO_PARENT = 0xfff;
    static constexpr uint32_t MAX_ITEMS = 4095;   // indices 0 to 4094
    static constexpr uint32_t MAX_COUNT = 0x1fff; // subtree items, or a text's UTF-16 units

    IOSXmlIo() { Reset(); }

    void Reset();
    // Appends an item below parent (only the parent's low 12 bits count: 0xffff and 4095 both mean
    // none, for the root). The new index, or 0 when it cannot be added: the parent's subtree does
    // not end at the end of the table, the table is full, or a count would outgrow its field.
    uint32_t Add(uint32_t type, uint32_t parent, const std::string& text);
    uint32_t AddTag(uint32_t parent, const std::string& name) { return Add(XmlContent::TAG, parent, name); }
    // The name and then the value, both below tag.
    void AddAttrib(uint32_t tag, const std::string& name, const std::string& value);
    void AddAttribString(uint32_t tag, const std::string& name, const std::string& value) {
        AddAttrib(tag, name, value);
    }
    void AddAttribBool(uint32_t tag, const std::string& name, bool b) { AddAttrib(tag, name, b ? "true" : "false"); }
    void AddAttribInt(uint32_t tag, const std::string& name, int32_t c) { AddAttrib(tag, name, std::to_string(c)); }
    void AddAttribUnsigned(uint32_t tag, const std::string& name, uint32_t c) {
        AddAttrib(tag, name, std::to_string(c));
    }
    uint32_t AddContent(uint32_t tag, const std::string& text) { return Add(XmlContent::TEXT, tag, text); }
    void SetComplete(uint32_t index);
    uint32_t GetBase(uint32_t index) const;

    // Appends the XML of item index and all below it; of the whole document (nothing when empty).
    void EncodeToString(uint32_t index, std::string& out) const;
    void Encode(std::string& out) const;

    uint32_t Size() const { return index; }
    const XmlContent& Item(uint32_t i) const { return content[i]; }
    int32_t Error() const { return error; }

    // Decodes character references of src (len bytes or up to a NUL) into dst, which may be src
    // itself and needs len + 1 bytes; NUL-terminated; the bytes written before the NUL. Numbers of
    // more than six digits, and above 65535, give ".".
    static size_t XmlToStr(char* dst, const char* src, size_t len);

private:
    std::vector<XmlContent> content;
    uint32_t index = 0;
    int32_t error = 0;
};

// The short form for a title read from XML: the decoded text.
std::string xml_to_str(const std::string& text);
