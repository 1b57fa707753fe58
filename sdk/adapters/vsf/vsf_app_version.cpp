/*
 * Looks up one value in an XML property list: GetPlistValue loads the file, checks that the root
 * is "plist" and hands the children of the root's first child element to findAppVersionNodeValue,
 * which walks them as siblings. Every failure comes back as an empty string, so a caller cannot
 * tell a missing file from a missing key.
 */
#include "sdk/adapters/vsf/vsf_app_version.h"

#include <unistd.h>

#include <tinyxml.h>

#include "sdk/common/common_utilities.h"
#include "sdk/common/xml_file.h"

namespace kolt_sdk::vsfbridge {

std::string findAppVersionNodeValue(TiXmlElement* first, std::string key) {
    for (TiXmlElement* element = first; element; element = element->NextSiblingElement()) {
        const std::string name = element->ValueStr();
        if (name != "key" && name != "string") return {};
        const char* text = element->GetText();
        if (!text) return {}; // unlike the browser bridge's walk, an element without text ends it
        // Among key "A", string "1", key "B", string "2", a search for "B" passes three elements
        // and returns "2".
        if (key != text) continue;
        TiXmlElement* value = element->NextSiblingElement();
        if (!value || value->ValueStr() != "string" || !value->GetText()) return {};
        return value->GetText();
    }
    return {};
}

std::string GetPlistValue(const std::string& path, const std::string& key) {
    // Only a regular file: TinyXML's own loader aborts on a folder.
    TiXmlDocument document;
    if (path.empty() || !common_utils::LoadXmlDocument(document, path).read()) return {};
    TiXmlElement* root = document.FirstChildElement();
    if (!root || root->ValueStr() != "plist") return {};
    TiXmlElement* dictionary = root->FirstChildElement();
    if (!dictionary) return {};
    return findAppVersionNodeValue(dictionary->FirstChildElement(), key);
}

std::string getApplicationVersionFromPlist(std::string key) {
    return GetPlistValue(common_utils::CCommonUtilities::getSDKAppInfoPlistPath(), key);
}

} // namespace kolt_sdk::vsfbridge
