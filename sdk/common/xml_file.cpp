#include "sdk/common/xml_file.h"

#include "sdk/base/atomic_file.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kolt_sdk::common_utils {


namespace {

bool StartsWith(std::string_view text, size_t at, std::string_view part) {
    return text.compare(at, part.size(), part) == 0;
}

// Where `part` ends after `from`; the end of the text when it does not occur.
size_t PastNext(std::string_view text, size_t from, std::string_view part) {
    size_t at = text.find(part, from);
    return at == std::string_view::npos ? text.size() : at + part.size();
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// TinyXML takes every byte above ASCII as a letter.
bool StartsElementName(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x7f;
}

// The end of the start tag that opens at `at` ('<' followed by a name), and whether it closes itself.
// Quotes count only where an attribute value starts, as in TinyXML.
size_t EndOfStartTag(std::string_view xml, size_t at, bool& empty) {
    empty = false;
    for (size_t i = at + 1; i < xml.size(); ++i) {
        char c = xml[i];
        if (c == '>') {
            empty = xml[i - 1] == '/';
            return i + 1;
        }
        if (c != '=') continue;
        size_t value = i + 1;
        while (value < xml.size() && IsSpace(xml[value])) ++value;
        if (value < xml.size() && (xml[value] == '"' || xml[value] == '\'')) {
            size_t close = xml.find(xml[value], value + 1);
            if (close == std::string_view::npos) return xml.size();
            i = close;
        }
    }
    return xml.size();
}

// More than the longest UTF-8 sequence.
constexpr size_t kUtf8Padding = 8;

// TinyXML's file loading turns CR LF and lone CR into LF before it parses.
std::string WithUnixLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

} // namespace

bool IsXmlNestingWithin(std::string_view xml, size_t limit) {
    size_t depth = 0;
    size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            ++i;
            continue;
        }
        // Constructs without children end at their first end mark: ending one early only makes
        // more of the text count.
        if (StartsWith(xml, i, "<!--")) {
            i = PastNext(xml, i + 4, "-->");
        } else if (StartsWith(xml, i, "<![CDATA[")) {
            i = PastNext(xml, i + 9, "]]>");
        } else if (StartsWith(xml, i, "</")) {
            if (depth > 0) --depth;
            i = PastNext(xml, i + 2, ">");
        } else if (i + 1 < xml.size() && StartsElementName(static_cast<unsigned char>(xml[i + 1]))) {
            bool empty = false;
            i = EndOfStartTag(xml, i, empty);
            if (!empty && ++depth > limit) return false;
        } else {
            i = PastNext(xml, i + 1, ">");
        }
    }
    return true;
}

SettingsFileStatus ParseXmlDocument(TiXmlDocument& document, const std::string& text) {
    // The reader recurses once per element level: deep input would exhaust the stack.
    if (!IsXmlNestingWithin(text))
        return SettingsFileStatus::Unusable("nested deeper than " + std::to_string(MAX_XML_NESTING) + " levels");
    // TinyXML steps over a UTF-8 sequence by the length its first byte announces, so a text that
    // ends inside one is read past its end: padding catches such a step on a terminator.
    std::string padded = WithUnixLineEnds(text);
    padded.append(kUtf8Padding, '\0');
    document.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) {
        return SettingsFileStatus::Unusable(std::string("not XML: ") + document.ErrorDesc() + " (line " +
                                            std::to_string(document.ErrorRow()) + ")");
    }
    return {SettingsFileStatus::State::Read, {}};
}

SettingsFileStatus LoadXmlDocument(TiXmlDocument& document, const std::string& path) {
    std::string text;
    SettingsFileStatus status = ReadSettingsFile(path, text);
    if (!status.read()) return status;
    return ParseXmlDocument(document, text);
}

std::string PrintXmlDocument(const TiXmlDocument& document) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = ::open_memstream(&buffer, &size);
    if (!stream) return {};
    bool printed = document.SaveFile(stream);
    bool closed = std::fclose(stream) == 0;
    std::unique_ptr<char, decltype(&std::free)> owner(buffer, &std::free);
    if (!printed || !closed || !buffer) return {};
    return std::string(buffer, size);
}

bool SaveXmlDocument(const TiXmlDocument& document, const std::string& path) {
    std::string text = PrintXmlDocument(document);
    return !text.empty() && WriteFileAtomically(path, text);
}

TiXmlNode* AddTextElement(TiXmlNode& parent, const std::string& name, const std::string& text) {
    TiXmlElement element(name);
    element.InsertEndChild(TiXmlText(text));
    return parent.InsertEndChild(element);
}

} // namespace kolt_sdk::common_utils
