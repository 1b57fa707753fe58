#include "sdk/common/ui_records.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>

#include <sstream>

namespace UiRecords {

namespace {

const std::string SP_NAME_KEY = "SPName";
const std::string SP_VERSION_KEY = "SPVersion";
const std::string SP_VENDOR_KEY = "SPVendor";
const std::string CONN_SP_KEY = "ConnSP";
const std::string HS_NAME_KEY = "HSName";
const std::string HS_DUAL_SP_KEY = "DualSoftphoneSupport";
const std::string HS_DEVICE_INSTANCE_KEY = "DeviceInstance";
const std::string CONN_HEADSETS_KEY = "ConnHeadsets";
const std::string YES = "YES";
const std::string NO = "NO";

constexpr unsigned int COMBINED_INDENT = 2;

// Reads a member as text into target; the dereference throws for an empty pointer before anything
// changes.
bool ParseName(const Poco::SharedPtr<Poco::JSON::Object>& object, const std::string& key, std::string& target) {
    const Poco::JSON::Object& json = *object;
    if (!json.has(key)) return false;
    std::string value = json.get(key).convert<std::string>();
    target = std::move(value);
    return true;
}

std::string Stringify(const Poco::JSON::Object& object, unsigned int indent) {
    std::ostringstream out;
    object.stringify(out, indent);
    return out.str();
}

template <class Record>
std::string Combine(const std::vector<Record>& records, const std::string& key) {
    Poco::JSON::Array array;
    for (const Record& record : records) {
        Poco::JSON::Object object;
        record.GetJson(object);
        array.add(Poco::Dynamic::Var(object));
    }
    Poco::JSON::Object outer;
    outer.set(key, array);
    return Stringify(outer, COMBINED_INDENT);
}

} // namespace

UISoftphonepDetails::UISoftphonepDetails(const std::string& name, const std::string& secondText,
                                         const std::string& version, const std::string& vendor)
    : m_strName(name), m_strSecondText(secondText), m_strVersion(version), m_strVendor(vendor) {}

UISoftphonepDetails::UISoftphonepDetails(const std::shared_ptr<kolt_sdk::sfclassdefs::CSoftphoneInfo>& info) {
    if (!info) return;
    m_strName = info->name;
    m_strSecondText = info->secondText;
    m_strVersion = info->version;
    m_strVendor = info->vendor;
}

bool UISoftphonepDetails::Parse(Poco::SharedPtr<Poco::JSON::Object> object) {
    return ParseName(object, SP_NAME_KEY, m_strName);
}

bool UISoftphonepDetails::GetJson(Poco::JSON::Object& object) const {
    object.set(SP_NAME_KEY, m_strName);
    object.set(SP_VERSION_KEY, m_strVersion);
    object.set(SP_VENDOR_KEY, m_strVendor);
    return true;
}

bool UISoftphonepDetails::GetJsonText(std::string& text) const {
    Poco::JSON::Object object;
    GetJson(object);
    text = Stringify(object, 0);
    return true;
}

void UISoftphonepDetails::GetCombinedJsonText(const std::vector<UISoftphonepDetails>& records, std::string& text) {
    text = Combine(records, CONN_SP_KEY);
}

UIHeadsetDetails::UIHeadsetDetails(const std::string& name, bool dualSoftphoneSupport,
                                   const std::string& deviceInstance)
    : m_strName(name), m_bDualSoftphoneSupport(dualSoftphoneSupport), m_strDeviceInstance(deviceInstance) {}

UIHeadsetDetails::UIHeadsetDetails(const kolt_sdk::HeadsetInfo& headset)
    : UIHeadsetDetails(headset.name, headset.dualSoftphoneSupport, headset.deviceInstance) {}

bool UIHeadsetDetails::Parse(Poco::SharedPtr<Poco::JSON::Object> object) {
    return ParseName(object, HS_NAME_KEY, m_strName);
}

bool UIHeadsetDetails::GetJson(Poco::JSON::Object& object) const {
    object.set(HS_NAME_KEY, m_strName);
    object.set(HS_DUAL_SP_KEY, m_bDualSoftphoneSupport ? YES : NO);
    object.set(HS_DEVICE_INSTANCE_KEY, m_strDeviceInstance);
    return true;
}

bool UIHeadsetDetails::GetJsonText(std::string& text) const {
    Poco::JSON::Object object;
    GetJson(object);
    text = Stringify(object, 0);
    return true;
}

void UIHeadsetDetails::GetCombinedJsonText(const std::vector<UIHeadsetDetails>& records, std::string& text) {
    text = Combine(records, CONN_HEADSETS_KEY);
}

} // namespace UiRecords
