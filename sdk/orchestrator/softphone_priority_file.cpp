// The softphone priority file "SoftphoneInfo.dat" of the settings store: written from the
// built-in vendor table when missing, read into the priority map.

#include "sdk/orchestrator/sdk_data_manager.h"

#include "sdk/common/appdefs.h"
#include "sdk/common/common_utilities.h"
#include "sdk/orchestrator/xml_file.h"

#include <tinyxml.h>

#include <map>

namespace kolt_sdk::orchestrator {

using common_utils::CCommonUtilities;

namespace {

// The writer and the reader share these element names, and the reader compares them exactly, case
// included. Changing one makes files already on disk unusable, or their entries skipped or left
// without a name or vendor.
const std::string g_strApp = "PaVikApp";
const std::string g_strSoftPhoneInfo = "SoftPhoneInfo";
const std::string g_strSoftPhone = "SoftPhone";
const std::string g_strSoftphoneKey = "SoftphoneKey";
const std::string g_strVendorName = "VendorName";

// Written in map order, which is also the default priority.
const std::map<std::string, std::string> m_mapSPVendorName = {
    {"3CX Webclient", "3CX"},
    {"3CXPhone for Windows", "3CX"},
    {"8x8 Virtual Office", "8x8"},
    {"Alcatel-Lucent OpenTouch Conversation", "Alcatel-Lucent"},
    {"Amazon Chime", "Amazon"},
    {"Avaya Aura Agent Desktop", "Avaya Inc"},
    {"Avaya Communicator", "Avaya Inc"},
    {"Avaya Communicator for Microsoft Lync", "Avaya Inc"},
    {"Avaya Equinox", "Avaya Inc"},
    {"Avaya IX Workplace", "Avaya Inc"},
    {"Avaya Workplace", "Avaya Inc"},
    {"Avaya one-X Agent", "Avaya Inc"},
    {"Avaya one-X\xC2\xAE Communicator", "Avaya Inc"},
    {"Bria", "CounterPath"},
    {"Cisco CUCI Lync", "Cisco"},
    {"Cisco IP Communicator", "Cisco"},
    {"Cisco Jabber", "Cisco"},
    {"Communicator", "BroadCloud"},
    {"Fuze", "Fuze"},
    {"Genesys", "Genesys"},
    {"Global IP Juggler", "Global IP Telecommunications"},
    {"Global IP-Ninja SIP Softclient", "Global IP Telecommunications"},
    {"IBM Sametime", "IBM"},
    {"MiCollab", "Mitel"},
    {"MiVoice 1560", "Mitel"},
    {"MiVoice 2380", "Mitel"},
    {"Microsoft Lync", "Microsoft"},
    {"Microsoft Teams", "Microsoft"},
    {"NetPhone Client", "Swyx Solutions"},
    {"Nsoftphone Premium", "NFON"},
    {"OpenScape Desktop Client", "Unify"},
    {"SAP BCM", "SAP"},
    {"Samwin", "Telecommunication Software GBBH"},
    {"Skype for Business", "Microsoft"},
    {"Softphone::", "UnKnown"},
    {"Starface UCC", "Starface"},
    {"SwyxIt!", "Swyx Solutions"},
    {"Telepo", "Dstny"},
    {"Telia Touchpoint Experience", "Telia"},
    {"Webex", "Cisco"},
    {"Webex Teams", "Cisco"},
    {"X-Lite", "CounterPath"},
    {"Zoom", "Zoom"},
    {"quorvalinde SoftwarePhone", "quorvalinde"},
};

// GetText gives null for an element without leading text, such as an empty one, and a std::string
// must not be built from null; both that and a null element become an empty string.
std::string TextOf(const TiXmlElement* element) {
    const char* text = element ? element->GetText() : nullptr;
    return text ? text : std::string();
}

} // namespace

// Reads the file anew on each call and numbers its entries from 1 in file order, so moving an
// entry in the file changes its priority.
SoftphonePriorityMap CSDKDataManager::GetSoftphoneNameAndPriorityFromFile() {
    SoftphonePriorityMap priorities;
    std::string path = CCommonUtilities::getConfigurablesFolder() + appdefs::tandrevelstrings::SOFTPHONE_INFO_FILENAME;
    // A missing file is first written and then read back below, so the built-in table passes
    // through the same parsing as an edited file. If it cannot be written, the result is empty and
    // no line is queued here.
    if (!CCommonUtilities::fileExists(path) && !CreateDefaultSoftphoneFile(path)) return priorities;

    // An unusable file gives no priorities and stays as it is, for someone to mend: it is never
    // replaced by the built-in table.
    auto unusable = [&](const std::string& problem) {
        // Queued rather than logged, as this store has no log of its own; the line waits for
        // TakePendingLogLines.
        m_pendingLogLines.push_back("Softphone priority file " + path + " is unusable (" + problem +
                                    "): no softphone priorities, the file stays as it is");
        return SoftphonePriorityMap();
    };
    TiXmlDocument document;
    SettingsFileStatus status = LoadXmlDocument(document, path);
    if (status.unusable()) return unusable(status.problem);
    // A status that is neither unusable nor read ends with an empty map and no pending line.
    if (!status.read()) return priorities;
    const TiXmlElement* root = document.FirstChildElement();
    if (!root || root->ValueStr() != g_strApp) return unusable("its root element is not " + g_strApp);
    const TiXmlElement* info = root->FirstChildElement();
    if (!info || info->ValueStr() != g_strSoftPhoneInfo)
        return unusable("the first element in " + g_strApp + " is not " + g_strSoftPhoneInfo);

    // Counts SoftPhone elements only, so a foreign element between two of them leaves no gap:
    // SoftPhone, Other, SoftPhone gives 1 and 2. With the default file, "3CX Webclient" gets 1 and
    // "3CXPhone for Windows" gets 2.
    int32_t priority = 1;
    for (const TiXmlElement* softphone = info->FirstChildElement(); softphone;
         softphone = softphone->NextSiblingElement()) {
        if (softphone->ValueStr() != g_strSoftPhone) continue;
        // Only the expected order counts: the key first, the vendor right after it.
        const TiXmlElement* key = softphone->FirstChildElement();
        std::string name, vendor;
        // An entry with the vendor first matches neither test and ends with both texts empty. It
        // still takes a priority number, so the entries after it keep theirs.
        if (key && key->ValueStr() == g_strSoftphoneKey) name = TextOf(key);
        const TiXmlElement* vendorElement = key ? key->NextSiblingElement() : nullptr;
        if (vendorElement && vendorElement->ValueStr() == g_strVendorName) vendor = TextOf(vendorElement);
        priorities[priority++] = {{name, vendor}};
    }
    return priorities;
}

// Builds the whole document in memory and saves it as the last step, so a failure while building
// returns false without touching the disk.
bool CSDKDataManager::CreateDefaultSoftphoneFile(const std::string& path) const {
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "utf-8", ""));
    // InsertEndChild stores a copy and returns a pointer to it; children must be added through
    // that pointer, since adding them to the temporary would not reach the document.
    TiXmlNode* root = document.InsertEndChild(TiXmlElement(g_strApp));
    TiXmlNode* info = root ? root->InsertEndChild(TiXmlElement(g_strSoftPhoneInfo)) : nullptr;
    if (!info) return false;

    for (const auto& [name, vendor] : m_mapSPVendorName) {
        TiXmlElement softphone(g_strSoftPhone);
        // The entry gets both texts before it is inserted, because the insertion clones it as it
        // then stands. The key must come before the vendor, the order the reader insists on.
        if (!AddTextElement(softphone, g_strSoftphoneKey, name) ||
            !AddTextElement(softphone, g_strVendorName, vendor) || !info->InsertEndChild(softphone))
            return false;
    }
    return SaveXmlDocument(document, path);
}

} // namespace kolt_sdk::orchestrator
