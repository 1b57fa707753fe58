#pragma once

// The running service application's name and version, read from its bundle description "Info.plist"
// one folder above the executable (…/Contents/MacOS/KOLTSDK gives …/Contents/Info.plist).

#include <string>

class TiXmlElement;

namespace kolt_sdk::vsfbridge {

// The text of the "string" element after the "key" or "string" element, from first on, whose text is
// key; empty when the walk meets an element that is neither, an element without text, or a match
// without a "string" value with text after it.
std::string findAppVersionNodeValue(TiXmlElement* first, std::string key);

// The value of key in the running executable's "Info.plist"; empty when it cannot be had.
std::string getApplicationVersionFromPlist(std::string key);

// The same, from the property-list file at path: only a regular file is read.
std::string GetPlistValue(const std::string& path, const std::string& key);

} // namespace kolt_sdk::vsfbridge
