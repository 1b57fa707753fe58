#pragma once

// The running service application's name and version for browser softphones that ask for system
// information, from the bundle description "Info.plist" one folder above the executable.

#include <string>

class TiXmlElement;

namespace kolt_sdk::wbsfhelpers {

// productName := "CFBundleExecutable", productVersion := "CFBundleVersion" of the own "Info.plist";
// fileVersion is left as it is. True when the name was found, whatever became of the version.
bool GetSystemInformation(std::string& productName, std::string& productVersion, std::string& fileVersion);

// The value of key in the own "Info.plist"; empty when it cannot be found.
std::string getApplicationVersionFromPlist(std::string key);

// The same from the property-list file at path (only a regular file is read).
std::string GetPlistValue(const std::string& path, const std::string& key);

// The text of the "string" element after the "key" or "string" element, from first on, whose text is
// key. Elements without text are passed over; any element that is neither "key" nor "string", or a
// match without a "string" value with text after it, ends the walk with an empty result.
std::string findAppVersionNodeValue(TiXmlElement* first, std::string key);

} // namespace kolt_sdk::wbsfhelpers
