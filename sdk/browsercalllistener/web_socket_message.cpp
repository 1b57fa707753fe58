#include "sdk/browsercalllistener/web_socket_message.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "sdk/common/json_fallback_reader.h"

namespace kolt_sdk::wsadapter {

namespace {

WBCC::CallDirection DirectionOf(const std::string& text, WBCC::CallDirection current) {
    if (text == "Incoming") return WBCC::DIRECTION_INCOMING;
    if (text == "Outgoing") return WBCC::DIRECTION_OUTGOING;
    return current;
}

} // namespace

const std::map<std::string, WBCC::WBCCEvents> WebSFMessage::m_mapEventNames = WebSFMessage::createEventNamesMapping();
const std::vector<std::string> WebSFMessage::m_vecFieldNamesList = WebSFMessage::createFieldNamesList();

std::map<std::string, WBCC::WBCCEvents> WebSFMessage::createEventNamesMapping() {
    return {
        {"EstablishConnection", WBCC::ESTABLISH_CONNECTION},
        {"TerminateConnection", WBCC::TERMINATE_CONNECTION},
        {"SPLoggedIn", WBCC::SP_LOGGED_IN},
        {"SPLoggedOut", WBCC::SP_LOGGED_OUT},
        {"IncomingCall", WBCC::CALL_CREATED},
        {"OutgoingCall", WBCC::CALL_CREATED},
        {"InCallRejected", WBCC::CALL_REJECTED},
        {"OutCallRejected", WBCC::CALL_REJECTED},
        {"CallHold", WBCC::CALL_HELD},
        {"CallHeld", WBCC::CALL_HELD},
        {"HeldCallResumed", WBCC::CALL_RESUMED},
        {"InCallAccepted", WBCC::CALL_ACCEPTED},
        {"OutCallAccepted", WBCC::CALL_ACCEPTED},
        {"CallEnded", WBCC::CALL_ENDED},
        {"MuteHeadset", WBCC::CALL_MUTED},
        {"UnmuteHeadset", WBCC::CALL_UNMUTED},
        {"RedialLastUser", WBCC::REDIAL_RESPONSE},
        {"CallFailed", WBCC::CALL_FAILED},
        {"StartConfCall", WBCC::CONF_CALL_STARTED},
        {"EndConfCall", WBCC::CONF_CALL_ENDED},
        {"ConfCallOnHold", WBCC::CONF_CALL_ON_HOLD},
        {"HeldConfCallResumed", WBCC::CONF_CALL_RESUMED},
        {"OffHook", WBCC::OFF_HOOK_RESPONSE},
        {"EnableLogging", WBCC::ENABLE_LOGGING},
        {"DisableLogging", WBCC::DISABLE_LOGGING},
        {"ActiveDeviceChanged", WBCC::ACTIVE_DEVICE_CHANGED},
        {"DNDIncomingCallAccepted", WBCC::DND_INCOMING_CALL_ACCEPTED},
        {"SystemInformation", WBCC::SYSTEM_INFORMATION},
        {"SetPresence", WBCC::SET_PRESENCE},
        {"IMNotification", WBCC::IM_NOTIFICATION},
        {"Presenting", WBCC::PRESENTING_STATUS},
        {"DNDStatus", WBCC::DND_STATUS},
    };
}

std::vector<std::string> WebSFMessage::createFieldNamesList() {
    return {"Event",           "EventType",     "SPName",        "SPIconImage",
            "OffHookSupport",  "RedialSupport", "MuteSupport",   "AudioDeviceChangesSupport",
            "DNDOption",       "CallID",        "CallPlacedTo",  "CallDirection",
            "IDForResponse",   "ReturnCode",    "ConfID",        "LogFileName",
            "CallPlacedTo",    "HeadsetPath",   "HSSTATUS",      "Mute",
            "State",           "IMNotification", "PresentingStatus", "DNDStatus"};
}

WebSFMessage::WebSFMessage(JsonObjectPtr object) {
    if (object) LoadFromJson(object);
}

WebSFMessage::WebSFMessage(const nlohmann::json& value) {
    LoadFromJson(value);
}

// ---- strict reader ----

void WebSFMessage::GetValueString(const std::string& key, JsonObjectPtr source, std::string& out) const {
    if (!source) throw Poco::NullPointerException();
    if (source->has(key)) out = source->get(key).convert<std::string>();
}

void WebSFMessage::GetValueInt(const std::string& key, JsonObjectPtr source, int32_t& out) const {
    if (!source) throw Poco::NullPointerException();
    if (source->has(key)) out = source->get(key).convert<int32_t>();
}

bool WebSFMessage::LoadFromJson(JsonObjectPtr object) {
    try {
        return LoadMembers(object);
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return true;
    }
}

bool WebSFMessage::LoadMembers(JsonObjectPtr object) {
    if (!object || !object->has("Event")) return false;
    GetValueString("Event", object, m_strEvent);
    if (!m_strEvent.empty()) {
        auto found = m_mapEventNames.find(m_strEvent);
        if (found != m_mapEventNames.end()) m_eEvent = found->second;
    }
    GetValueString("EventType", object, m_strEventType);
    GetValueString("SPName", object, m_strSPName);
    if (m_strSPName.empty()) m_strSPName = kUnnamed;
    GetValueString("SPBrandName", object, m_strSPBrandName);
    GetValueString("SPVersion", object, m_strSPVersion);
    GetValueString("SPIconImage", object, m_strSPIconImage);
    GetValueString("RedialSupport", object, m_strRedialSupport);
    GetValueString("OffHookSupport", object, m_strOffHookSupport);
    GetValueString("MuteSupport", object, m_strMuteSupport);
    GetValueString("ProtocolVersion", object, m_strProtocolVersion);
    GetValueString("AudioDeviceChangesSupport", object, m_strAudioDeviceChangesSupport);
    GetValueString("DNDOption", object, m_strDNDOption);
    GetValueString("CallID", object, m_strCallID);
    GetValueString("CallPlacedTo", object, m_strCallPlacedTo);
    std::string direction;
    GetValueString("CallDirection", object, direction);
    m_eCallDirection = DirectionOf(direction, m_eCallDirection);
    GetValueInt("IDForResponse", object, m_iIDForResponse);
    GetValueInt("ReturnCode", object, m_iReturnCode);
    GetValueString("ConfID", object, m_strConfID);
    GetValueString("LogFileName", object, m_strLogFileName);
    GetValueString("CallPlacedTo", object, m_strCallPlacedTo);
    GetValueString("HeadsetPath", object, m_strHeadsetPath);
    GetValueInt("HSSTATUS", object, m_iHSStatus);
    std::string mute;
    GetValueString("Mute", object, mute);
    m_bMute = mute == "Yes";
    GetValueString("State", object, m_strPresenceStatus);
    GetValueString("PresentingStatus", object, m_strPresentingStatus);
    std::string dnd;
    GetValueString("DNDStatus", object, dnd);
    m_bDNDStatus = dnd == "true";

    std::vector<std::string> names;
    object->getNames(names);
    for (const auto& name : names) {
        if (std::find(m_vecFieldNamesList.begin(), m_vecFieldNamesList.end(), name) == m_vecFieldNamesList.end())
            return false;
    }
    return true;
}

// ---- second reader ----

void WebSFMessage::GetValueString(const std::string& key, const nlohmann::json& source, std::string& out) const {
    if (!source.is_object()) return;
    auto found = source.find(key);
    if (found != source.end()) out = kolt_sdk::common_utils::JsonValueAsText(*found);
}

void WebSFMessage::GetValueInt(const std::string& key, const nlohmann::json& source, int32_t& out) const {
    if (!source.is_object()) return;
    auto found = source.find(key);
    if (found != source.end()) out = kolt_sdk::common_utils::JsonValueAsInt(*found);
}

bool WebSFMessage::LoadFromJson(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("Event")) return false;
    try {
        GetValueString("Event", value, m_strEvent);
        auto found = m_mapEventNames.find(m_strEvent);
        if (found != m_mapEventNames.end()) m_eEvent = found->second;
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return true;
    }
    return LoadFromJson(m_eEvent, value);
}

bool WebSFMessage::LoadFromJson(WBCC::WBCCEvents event, const nlohmann::json& value) {
    m_eEvent = event;
    try {
        return LoadMembers(value);
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return false;
    }
}

bool WebSFMessage::LoadMembers(const nlohmann::json& value) {
    GetValueString("EventType", value, m_strEventType);
    GetValueString("SPName", value, m_strSPName);
    if (m_strSPName.empty()) m_strSPName = kUnnamed;
    std::string direction;
    GetValueString("CallDirection", value, direction);
    m_eCallDirection = DirectionOf(direction, m_eCallDirection);
    GetValueString("SPBrandName", value, m_strSPBrandName);
    GetValueString("SPVersion", value, m_strSPVersion);
    GetValueString("SPIconImage", value, m_strSPIconImage);
    GetValueString("RedialSupport", value, m_strRedialSupport);
    GetValueString("OffHookSupport", value, m_strOffHookSupport);
    GetValueString("MuteSupport", value, m_strMuteSupport);
    GetValueString("ProtocolVersion", value, m_strProtocolVersion);
    GetValueString("AudioDeviceChangesSupport", value, m_strAudioDeviceChangesSupport);
    GetValueString("DNDOption", value, m_strDNDOption);
    GetValueString("CallPlacedTo", value, m_strCallPlacedTo);
    GetValueString("CallID", value, m_strCallID);
    GetValueInt("IDForResponse", value, m_iIDForResponse);
    GetValueInt("ReturnCode", value, m_iReturnCode);
    std::string mute;
    GetValueString("Mute", value, mute);
    m_bMute = mute == "Yes";
    GetValueString("LogFileName", value, m_strLogFileName);
    GetValueString("HeadsetPath", value, m_strHeadsetPath);
    GetValueInt("HSSTATUS", value, m_iHSStatus);
    GetValueString("ConfID", value, m_strConfID);
    GetValueString("State", value, m_strPresenceStatus);
    GetValueString("PresentingStatus", value, m_strPresentingStatus);
    std::string dnd;
    GetValueString("DNDStatus", value, dnd);
    m_bDNDStatus = dnd == "true";
    return true;
}

} // namespace kolt_sdk::wsadapter
