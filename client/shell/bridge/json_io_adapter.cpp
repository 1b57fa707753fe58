#include "client/shell/bridge/json_io_adapter.h"

#include <memory>

#include "client/core/json.h"

namespace {

void quote(const std::string& text, std::string& out) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
        case '\\':
            out += '\\';
            out += ch;
            break;
        case 8:
            out += "\\b";
            break;
        case 9:
            out += "\\t";
            break;
        case 10:
            out += "\\n";
            break;
        case 12:
            out += "\\f";
            break;
        case 13:
            out += "\\r";
            break;
        default:
            if (c < 32) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

} // namespace

uint16_t JsonIo::Add(uint8_t type, uint8_t flags, uint16_t base, const Text& name, const Text& info) {
    const size_t index = items.size();
    if (index >= NONE) return 0; // the indexes are 16 bits wide, NONE excluded
    const bool existing = base != NONE && base < index;
    const size_t at = existing ? size_t(base) + items[base].count + 1 : 0;
    if (at != index || (existing && items[base].type == VALUE)) return 0;
    Item item;
    item.type = type;
    item.flags = flags;
    item.base = existing ? base : NONE;
    item.name = name;
    item.info = info;
    item.count = type == VALUE && info ? uint32_t(info->size()) : 0;
    for (uint16_t b = item.base; b != NONE && b < index; b = items[b].base) items[b].count++;
    items.push_back(std::move(item));
    return uint16_t(index);
}

uint16_t JsonIo::AddString(uint16_t base, const Text& name, const Text& value) {
    return value ? Add(VALUE, QUOTED, base, name, value) : 0;
}

uint16_t JsonIo::AddJson(uint16_t base, const Text& name, const Text& value) {
    return value ? Add(VALUE, 0, base, name, value) : 0;
}

uint16_t JsonIo::AddInt(uint16_t base, const Text& name, int32_t value) {
    return Add(VALUE, 0, base, name, std::to_string(value));
}

uint16_t JsonIo::AddUnsigned(uint16_t base, const Text& name, uint32_t value) {
    return Add(VALUE, 0, base, name, std::to_string(value));
}

uint16_t JsonIo::AddBool(uint16_t base, const Text& name, bool value) {
    return Add(VALUE, 0, base, name, std::string(value ? "true" : "false"));
}

uint32_t JsonIo::NextIndex(uint32_t item) const {
    return items[item].type == VALUE ? item + 1 : item + items[item].count + 1;
}

uint32_t JsonIo::EncodeToString(uint16_t index, std::string& out) const {
    if (index >= items.size()) return 0;
    const Item& item = items[index];
    if (item.type == VALUE) {
        const std::string info = item.info.value_or("");
        if (item.flags & QUOTED)
            quote(info, out);
        else
            out += info;
        return 1;
    }
    const bool object = item.type == OBJECT;
    out += object ? '{' : '[';
    const uint32_t end = index + item.count + 1;
    bool first = true;
    for (uint32_t child = index + 1; child < end && child < items.size(); child = NextIndex(child)) {
        if (!first) out += ',';
        first = false;
        if (object) {
            quote(items[child].name.value_or(""), out);
            out += ':';
        }
        EncodeToString(uint16_t(child), out);
    }
    out += object ? '}' : ']';
    return item.count + 1;
}

void JsonIo::Encode(std::string& out) const {
    if (!items.empty()) EncodeToString(0, out);
}

bool JsonIo::Decode(std::string_view text) {
    items.clear();
    // The reader works in place: a copy of its own, terminated.
    std::string buffer(text);
    auto reader = std::make_unique<json_io>(buffer.data());
    if (buffer.size() != std::char_traits<char>::length(buffer.c_str()) || !reader->read()) return false;
    items.reserve(reader->item_count());
    for (uint16_t i = 0; i < reader->item_count(); i++) {
        const json_item& in = reader->item(i);
        Item item;
        item.type = in.type;
        item.flags = in.flags & JSON_FLAG_STRING ? QUOTED : 0;
        item.base = in.parent;
        item.count = in.count;
        if (in.name) item.name = std::string(in.name);
        if (in.type == JSON_TYPE_VALUE && in.value) item.info = std::string(in.value, in.count);
        items.push_back(std::move(item));
    }
    return true;
}

uint16_t JsonIo::GetFirst(uint8_t type, uint16_t base) const {
    return GetNext(type, base, NONE);
}

uint16_t JsonIo::GetNext(uint8_t type, uint16_t base, uint16_t last) const {
    uint32_t i;
    uint32_t end;
    if (base == NONE) {
        i = last == NONE ? 0 : NextIndex(last);
        end = uint32_t(items.size());
    } else {
        if (base >= items.size() || items[base].type == VALUE) return NONE;
        i = last == NONE ? base + 1u : NextIndex(last);
        end = base + items[base].count + 1;
    }
    for (; i < end && i < items.size(); i = NextIndex(i))
        if (items[i].base == base && (type == ANY || items[i].type == type)) return uint16_t(i);
    return NONE;
}

uint16_t JsonIo::GetId(uint8_t type, uint16_t base, uint8_t flags, const Text& name) const {
    for (uint16_t i = GetFirst(type, base); i != NONE; i = GetNext(type, base, i))
        if (items[i].flags == flags && items[i].name == name) return i;
    return NONE;
}

JsonIo::Text JsonIo::GetValue(uint16_t base, uint8_t flags, const Text& name) const {
    const uint16_t i = GetId(VALUE, base, flags, name);
    return i == NONE ? std::nullopt : items[i].info;
}
