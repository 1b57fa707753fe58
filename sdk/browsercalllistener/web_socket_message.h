#pragma once

// One message of a websocket softphone, read into typed fields with its call-control event number.
// Filled from either JSON reader the handler uses: the strict one (Poco) or the second one.

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/browsercalllistener/wbcc.h"

namespace kolt_sdk::wsadapter {

class WebSFMessage {
public:
    using JsonObjectPtr = Poco::SharedPtr<Poco::JSON::Object>;

    explicit WebSFMessage(JsonObjectPtr object);
    explicit WebSFMessage(const nlohmann::json& value);

    // The strict reader's record: false when "Event" is missing (nothing read) or a member name is not a
    // known one (everything read all the same).
    bool LoadFromJson(JsonObjectPtr object);
    // The second reader's record: false when value is no object or has no "Event".
    bool LoadFromJson(const nlohmann::json& value);
    bool LoadFromJson(WBCC::WBCCEvents event, const nlohmann::json& value);

    // A missing member leaves out unchanged; a value that cannot convert throws the reader's error.
    void GetValueString(const std::string& key, JsonObjectPtr source, std::string& out) const;
    void GetValueInt(const std::string& key, JsonObjectPtr source, int32_t& out) const;
    void GetValueString(const std::string& key, const nlohmann::json& source, std::string& out) const;
    void GetValueInt(const std::string& key, const nlohmann::json& source, int32_t& out) const;

    std::string GetEvent() const { return m_strEvent; }
    std::string GetEventType() const { return m_strEventType; }
    std::string GetSPName() const { return m_strSPName; }
    std::string GetSPBrandName() const { return m_strSPBrandName; }
    std::string GetSPVersion() const { return m_strSPVersion; }
    std::string GetSPIconImage() const { return m_strSPIconImage; }
    std::string GetRedialSupport() const { return m_strRedialSupport; }
    std::string GetOffHookSupport() const { return m_strOffHookSupport; }
    std::string GetMuteSupport() const { return m_strMuteSupport; }
    std::string GetAudioDeviceChangesSupport() const { return m_strAudioDeviceChangesSupport; }
    std::string GetDNDOption() const { return m_strDNDOption; }
    const std::string& GetCallPlacedTo() const { return m_strCallPlacedTo; }
    std::string GetLogFileName() const { return m_strLogFileName; }
    std::string GetHeadsetPath() const { return m_strHeadsetPath; }
    WBCC::WBCCEvents GetWBCCEvent() const { return m_eEvent; }
    WBCC::CallDirection GetCallDirection() const { return m_eCallDirection; }
    std::string GetCallID() const { return m_strCallID; }
    int32_t GetIDForResponse() const { return m_iIDForResponse; }
    int32_t GetWBCCReturnCode() const { return m_iReturnCode; }
    std::string GetConfID() const { return m_strConfID; }
    int32_t GetHSStatus() const { return m_iHSStatus; }
    bool GetSFMuteStatus() const { return m_bMute; }
    const std::string& GetProtocolVersion() const { return m_strProtocolVersion; }
    std::string& GetProductVersion() { return m_strProductVersion; }
    std::string& GetFileVersion() { return m_strFileVersion; }
    std::string& GetProductName() { return m_strProductName; }
    void setProductVersion(const std::string& text) { m_strProductVersion = text; }
    void setFileVersion(const std::string& text) { m_strFileVersion = text; }
    void setProductName(const std::string& text) { m_strProductName = text; }
    std::string GetPresenceStatus() const { return m_strPresenceStatus; }
    bool GetDNDStatus() const { return m_bDNDStatus; }
    bool GetPresentingStatus() const { return m_strPresentingStatus == "true"; }

    static std::map<std::string, WBCC::WBCCEvents> createEventNamesMapping();
    static std::vector<std::string> createFieldNamesList();

    static const std::map<std::string, WBCC::WBCCEvents> m_mapEventNames;
    static const std::vector<std::string> m_vecFieldNamesList;

private:
    bool LoadMembers(JsonObjectPtr object);
    bool LoadMembers(const nlohmann::json& value);

    std::string m_strEvent;
    std::string m_strEventType;
    std::string m_strSPName = kUnnamed;
    std::string m_strSPBrandName;
    std::string m_strSPVersion;
    std::string m_strSPIconImage;
    std::string m_strRedialSupport;
    std::string m_strOffHookSupport;
    std::string m_strMuteSupport;
    std::string m_strAudioDeviceChangesSupport;
    std::string m_strDNDOption;
    std::string m_strCallPlacedTo;
    std::string m_strLogFileName;
    std::string m_strHeadsetPath;
    WBCC::WBCCEvents m_eEvent = WBCC::WBCC_NO_EVENT;
    WBCC::CallDirection m_eCallDirection = WBCC::DIRECTION_NONE;
    std::string m_strCallID;
    int32_t m_iIDForResponse = 0;
    int32_t m_iReturnCode = 1;
    std::string m_strConfID;
    int32_t m_iHSStatus = -1;
    bool m_bMute = false;
    std::string m_strProtocolVersion = "1.0";
    std::string m_strProductVersion;
    std::string m_strFileVersion;
    std::string m_strProductName;
    std::string m_strPresenceStatus;
    bool m_bDNDStatus = false;
    std::string m_strPresentingStatus;

public:
    static constexpr const char* kUnnamed = "Unnamed WS Softphone";
};

} // namespace kolt_sdk::wsadapter
