#pragma once

// The JSON records of softphones and headsets that the UI bridge exchanges with the desktop
// application. Every value is written as a JSON string; objects keep their members in ascending
// byte order of the names (the JSON library's default object), whatever order they are set in.

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/common/headset_info.h"
#include "sdk/common/softphone_info.h"

namespace UiRecords {

// The headset icon the UI shows.
enum HSIconState : int {
    HS_NOT_CONNECTED = 0,
    HS_IDLE = 1,
    HS_IN_USE = 2,
    HS_CALL_ON_HOLD = 3,
    HS_MUTED = 4,
    NO_LOGGED_SP = 5,
};

// One softphone: "SPName", "SPVersion", "SPVendor". The second text is carried along but never
// written to or read from JSON.
class UISoftphonepDetails {
public:
    UISoftphonepDetails() = default;
    UISoftphonepDetails(const std::string& name, const std::string& secondText, const std::string& version,
                        const std::string& vendor);
    // An empty pointer leaves all four texts empty. A softphone of the generic kind keeps the hub's
    // name ("Softphone::"), so the name sent to the UI is the one the UI sends back.
    explicit UISoftphonepDetails(const std::shared_ptr<kolt_sdk::sfclassdefs::CSoftphoneInfo>& info);

    // Reads "SPName" into the name. False, with the record unchanged, when the member is absent.
    // Throws Poco::NullPointerException for an empty pointer and the library's conversion
    // exception for a value that is not convertible to text.
    bool Parse(Poco::SharedPtr<Poco::JSON::Object> object);
    // Sets the three members on object, leaving its other members alone.
    bool GetJson(Poco::JSON::Object& object) const;
    // The record as one compact JSON object.
    bool GetJsonText(std::string& text) const;
    // {"ConnSP": [records...]} in vector order, indented by two spaces per level.
    static void GetCombinedJsonText(const std::vector<UISoftphonepDetails>& records, std::string& text);

    const std::string& GetName() const { return m_strName; }
    const std::string& GetSecondText() const { return m_strSecondText; }
    const std::string& GetVersion() const { return m_strVersion; }
    const std::string& GetVendor() const { return m_strVendor; }

private:
    std::string m_strName;
    std::string m_strSecondText;
    std::string m_strVersion;
    std::string m_strVendor;
};

// One headset: "HSName", "DualSoftphoneSupport" ("YES" or "NO"), "DeviceInstance".
class UIHeadsetDetails {
public:
    UIHeadsetDetails(const std::string& name, bool dualSoftphoneSupport, const std::string& deviceInstance);
    explicit UIHeadsetDetails(const kolt_sdk::HeadsetInfo& headset);

    // As for softphones, with "HSName" and the name.
    bool Parse(Poco::SharedPtr<Poco::JSON::Object> object);
    bool GetJson(Poco::JSON::Object& object) const;
    bool GetJsonText(std::string& text) const;
    // {"ConnHeadsets": [records...]} in vector order, indented by two spaces per level.
    static void GetCombinedJsonText(const std::vector<UIHeadsetDetails>& records, std::string& text);

    const std::string& GetName() const { return m_strName; }
    bool GetDualSoftphoneSupport() const { return m_bDualSoftphoneSupport; }
    const std::string& GetDeviceInstance() const { return m_strDeviceInstance; }

private:
    std::string m_strName;
    bool m_bDualSoftphoneSupport = false;
    std::string m_strDeviceInstance;
};

} // namespace UiRecords
