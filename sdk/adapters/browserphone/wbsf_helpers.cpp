/*
 * Looks up text values in a property-list file with TinyXML and uses them to fill in the running
 * application's name and version. GetSystemInformation asks for two keys; for each, GetPlistValue
 * loads and parses the file afresh, then findAppVersionNodeValue walks the dictionary's elements.
 * A step that fails comes back as an empty string.
 */
#include "sdk/adapters/browserphone/wbsf_helpers.h"

#include <tinyxml.h>

#include <cstdio>

#include "sdk/common/common_utilities.h"
#include "sdk/common/xml_file.h"

namespace kolt_sdk::wbsfhelpers {

// With the siblings key "A", string "x", key "CFBundleVersion", string "7", a search for
// "CFBundleVersion" passes the first two, matches the third and returns "7".
std::string findAppVersionNodeValue(TiXmlElement* first, std::string key) {
    for (TiXmlElement* element = first; element; element = element->NextSiblingElement()) {
        const std::string& name = element->ValueStr();
        if (name != "key" && name != "string") return {};
        const char* text = element->GetText();
        if (!text || key != text) continue;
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
    if (!root) return {};
    if (root->ValueStr() != "plist") {
        std::printf("RootElement is %s ", root->Value());
        // The text ends without a line break, so a buffered stdout could hold it back.
        std::fflush(stdout);
        return {};
    }
    TiXmlElement* dictionary = root->FirstChildElement();
    if (!dictionary) return {};
    return findAppVersionNodeValue(dictionary->FirstChildElement(), key);
}

std::string getApplicationVersionFromPlist(std::string key) {
    return GetPlistValue(common_utils::CCommonUtilities::getSDKAppInfoPlistPath(), key);
}

bool GetSystemInformation(std::string& productName, std::string& productVersion, std::string&) {
    productName = getApplicationVersionFromPlist("CFBundleExecutable");
    productVersion = getApplicationVersionFromPlist("CFBundleVersion");
    return !productName.empty();
}

} // namespace kolt_sdk::wbsfhelpers
