#include "client/shell/bridge/ios_xml_io.h"

#include <cstring>

namespace {

// UTF-16 units of a UTF-8 text: one per character, two for those beyond the basic plane.
size_t utf16_units(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xc0) != 0x80) units++;
        if (c >= 0xf0) units++;
    }
    return units;
}

void append_escaped(std::string& out, const std::string& text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\'':
            out += attribute ? "&apos;" : "'";
            break;
        case '\n':
            out += attribute ? "&#xA;" : "\n";
            break;
        case '\r':
            out += attribute ? "&#xD;" : "\r";
            break;
        default:
            out += c;
        }
    }
}

size_t put_utf8(char* out, uint32_t n) {
    if (n <= 0x7f) {
        out[0] = char(n);
        return 1;
    }
    if (n <= 0x7ff) {
        out[0] = char(0xc0 | n >> 6);
        out[1] = char(0x80 | (n & 0x3f));
        return 2;
    }
    if (n <= 0xffff) {
        out[0] = char(0xe0 | n >> 12);
        out[1] = char(0x80 | ((n >> 6) & 0x3f));
        out[2] = char(0x80 | (n & 0x3f));
        return 3;
    }
    out[0] = '.';
    return 1;
}

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The replacement of the reference body (between "&" and ";") into out; its length.
size_t decode_reference(const char* body, size_t n, char* out) {
    if (n >= 1 && body[0] == '#') {
        const bool hex = n >= 2 && body[1] == 'x';
        const size_t first = hex ? 2 : 1;
        const size_t digits = n - first;
        bool valid = digits > 0;
        uint32_t value = 0;
        for (size_t i = first; valid && i < n; i++) {
            const int d = digit_value(body[i], hex);
            if (d < 0) valid = false;
            // beyond six digits the number is not read on: it is no character of ours anyway
            else if (digits <= 6)
                value = value * (hex ? 16 : 10) + uint32_t(d);
        }
        if (valid) {
            if (digits > 6) {
                out[0] = '.';
                return 1;
            }
            return put_utf8(out, value);
        }
    } else {
        static const struct {
            const char* name;
            const char* text;
        } named[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xc2\xa0"}};
        for (const auto& e : named)
            if (std::strlen(e.name) == n && std::memcmp(e.name, body, n) == 0) {
                const size_t len = std::strlen(e.text);
                std::memcpy(out, e.text, len);
                return len;
            }
    }
    out[0] = '&';
    return 1;
}

} // namespace

void IOSXmlIo::Reset() {
    error = 0;
    index = 0;
    content.clear();
}

uint32_t IOSXmlIo::Add(uint32_t type, uint32_t parent, const std::string& text) {
    parent &= NO_PARENT;
    const uint32_t expected = parent < index ? parent + content[parent].Count() + 1 : 0;
    if (expected != index || index >= MAX_ITEMS) return 0;
    const size_t count = type == XmlContent::TAG ? 0 : utf16_units(text);
    if (count > MAX_COUNT) return 0;
    for (uint32_t p = parent; p < index; p = content[p].Base())
        if (content[p].Count() >= MAX_COUNT) return 0;
    XmlContent item;
    item.SetDesc(type, uint32_t(count), 0, 0, parent);
    item.info = text;
    content.push_back(std::move(item));
    for (uint32_t p = parent; p < index; p = content[p].Base()) content[p].SetCount(content[p].Count() + 1);
    return index++;
}

void IOSXmlIo::AddAttrib(uint32_t tag, const std::string& name, const std::string& value) {
    // A name without its value would take the next item as its value: both or neither.
    const uint32_t at = Add(XmlContent::ATTRIB_NAME, tag, name);
    if (at == 0) return;
    if (Add(XmlContent::ATTRIB_VALUE, tag, value) == 0) {
        content[at].info.clear();
        content[at].SetCount(0);
    }
}

void IOSXmlIo::SetComplete(uint32_t i) {
    if (i < index) content[i].SetFlags(1);
}

uint32_t IOSXmlIo::GetBase(uint32_t i) const {
    return i < index ? content[i].Base() : NO_PARENT;
}

void IOSXmlIo::EncodeToString(uint32_t i, std::string& out) const {
    if (i >= index) return;
    const XmlContent& item = content[i];
    switch (item.Type()) {
    case XmlContent::TAG: {
        const uint32_t end = i + 1 + item.Count();
        out += "<" + item.info;
        bool hasContent = false;
        for (uint32_t j = i + 1; j < end && j < index; j++) {
            const uint32_t t = content[j].Type();
            if (t == XmlContent::ATTRIB_NAME) {
                EncodeToString(j, out);
            } else if (t == XmlContent::TEXT) {
                hasContent = true;
            } else if (t == XmlContent::TAG) {
                hasContent = true;
                j += content[j].Count();
            }
        }
        if (!hasContent) {
            out += "/>";
            return;
        }
        out += ">";
        for (uint32_t j = i + 1; j < end && j < index; j++) {
            const uint32_t t = content[j].Type();
            if (t == XmlContent::TEXT) {
                EncodeToString(j, out);
            } else if (t == XmlContent::TAG) {
                EncodeToString(j, out);
                j += content[j].Count();
            }
        }
        out += "</" + item.info + ">";
        break;
    }
    case XmlContent::ATTRIB_NAME:
        if (item.Count() == 0) return;
        out += " " + item.info + "=";
        if (i + 1 < index && content[i + 1].Type() == XmlContent::ATTRIB_VALUE) EncodeToString(i + 1, out);
        break;
    case XmlContent::ATTRIB_VALUE:
        out += '"';
        append_escaped(out, item.info, true);
        out += '"';
        break;
    case XmlContent::TEXT:
        // a text from outside may hold markup characters: written as text, not as markup
        append_escaped(out, item.info, false);
        break;
    default:
        break;
    }
}

void IOSXmlIo::Encode(std::string& out) const {
    if (index) EncodeToString(0, out);
}

size_t IOSXmlIo::XmlToStr(char* dst, const char* src, size_t len) {
    size_t in = 0, out = 0;
    while (in < len && src[in]) {
        if (src[in] != '&') {
            dst[out++] = src[in++];
            continue;
        }
        size_t semi = in + 1;
        while (semi < len && src[semi] && src[semi] != ';') semi++;
        if (semi >= len || !src[semi]) {
            // no closing ";": the rest is copied as it is
            while (in < len && src[in]) dst[out++] = src[in++];
            break;
        }
        // the replacement is never longer than the reference: the body goes through a copy when
        // decoding in place
        char body[16];
        const size_t n = semi - in - 1;
        char replaced[4];
        size_t r;
        if (n < sizeof(body)) {
            std::memcpy(body, src + in + 1, n);
            r = decode_reference(body, n, replaced);
        } else if (src[in + 1] == '#') {
            // a long number: "." when it is all digits, else a lone "&"
            bool hex = n >= 2 && src[in + 2] == 'x';
            bool digits = true;
            for (size_t k = in + (hex ? 3 : 2); k < semi; k++)
                if (digit_value(src[k], hex) < 0) digits = false;
            replaced[0] = digits ? '.' : '&';
            r = 1;
        } else {
            replaced[0] = '&';
            r = 1;
        }
        std::memcpy(dst + out, replaced, r);
        out += r;
        in = semi + 1;
    }
    dst[out] = '\0';
    return out;
}

std::string xml_to_str(const std::string& text) {
    std::string buffer(text.size() + 1, '\0');
    const size_t n = IOSXmlIo::XmlToStr(buffer.data(), text.data(), text.size());
    buffer.resize(n);
    return buffer;
}
