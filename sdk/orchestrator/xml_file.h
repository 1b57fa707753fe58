#pragma once

#include <string>

class TiXmlDocument;
class TiXmlNode;

namespace kolt_sdk::orchestrator {

// Loads `path` into `document` when it is a regular file; false otherwise or when it is no XML.
bool LoadXmlDocument(TiXmlDocument& document, const std::string& path);

// The document in TinyXML's standard printed layout, as TinyXML itself saves it.
std::string PrintXmlDocument(const TiXmlDocument& document);

// Saves the document to `path` atomically (see WriteFileAtomically); true when it is in place.
bool SaveXmlDocument(const TiXmlDocument& document, const std::string& path);

// Appends <name>text</name> to `parent`; the new element, or null when it could not be added.
TiXmlNode* AddTextElement(TiXmlNode& parent, const std::string& name, const std::string& text);

} // namespace kolt_sdk::orchestrator
