#pragma once

#include "sdk/common/settings_file.h"

#include <cstddef>
#include <string>
#include <string_view>

class TiXmlDocument;
class TiXmlNode;

namespace kolt_sdk::common_utils {

// The deepest element nesting taken from a settings file: far above any real file, far below what
// the recursive XML reader survives.
constexpr size_t MAX_XML_NESTING = 64;

// Whether no element of `xml` lies more than `limit` levels deep. Counted in one pass without
// recursion, so that it is safe on any input; where it cannot tell, it counts an element more.
bool IsXmlNestingWithin(std::string_view xml, size_t limit = MAX_XML_NESTING);

// Parses `text`, the bytes of a settings file, into `document`, as TinyXML's own file loading would,
// when it is not nested deeper than MAX_XML_NESTING; unusable otherwise or when it is not XML.
SettingsFileStatus ParseXmlDocument(TiXmlDocument& document, const std::string& text);

// Loads `path` into `document` when it is a regular file (see ReadSettingsFile) that is XML and not
// nested deeper than MAX_XML_NESTING; the status says which of these failed.
SettingsFileStatus LoadXmlDocument(TiXmlDocument& document, const std::string& path);

// The document in TinyXML's standard printed layout, as TinyXML itself saves it.
std::string PrintXmlDocument(const TiXmlDocument& document);

// Saves the document to `path` atomically (see WriteFileAtomically); true when it is in place.
bool SaveXmlDocument(const TiXmlDocument& document, const std::string& path);

// Appends <name>text</name> to `parent`; the new element, or null when it could not be added.
TiXmlNode* AddTextElement(TiXmlNode& parent, const std::string& name, const std::string& text);

} // namespace kolt_sdk::common_utils
