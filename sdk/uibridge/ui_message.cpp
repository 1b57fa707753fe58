#include "sdk/uibridge/ui_message.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <vector>

#include "sdk/common/common_utilities.h"

namespace UiBridgeMessage {

using kolt_sdk::common_utils::CCommonUtilities;
using namespace UiBridge;

namespace {

const std::string ERROR_MANDATORY_FIELDS =
    "Mandatory JSON Fields: cmd or data or version or timestamp or type field is missed";
const std::string ERROR_VERSION_FORMAT = "Invalid API version number, please check format of API version number";
const std::string ERROR_VERSION_UNSUPPORTED = "This API version is not supported, Please use correct API version";
const std::string ERROR_INVALID_COMMAND = "Invalid Command Received: ";
const std::string ERROR_INVALID_TYPE = "Invalid Type Received: ";

constexpr int SUPPORTED_MAJOR = 2;
constexpr long MINOR_LIMIT = 1000;

// A run of decimal digits as a 32-bit signed number; false when it does not fit.
bool ToInt32(const std::string& digits, long& value) {
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(digits.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0' || parsed > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<long>(parsed);
    return true;
}

std::string Compact(const Poco::Dynamic::Var& value) {
    std::ostringstream out;
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        value.extract<Poco::JSON::Object::Ptr>()->stringify(out, 0);
    } else {
        value.extract<Poco::JSON::Array::Ptr>()->stringify(out, 0);
    }
    return out.str();
}

} // namespace

const std::map<std::string, UIEvents> UIMessage::m_mapWVEventNames = UIMessage::createWVEventNamesMapping();

std::map<std::string, UIEvents> UIMessage::createWVEventNamesMapping() {
    return {
        {SZ_GET_CONNECTEDHSLIST, UI_GET_CONNECTEDHSLIST},
        {SZ_GET_DEFAULTSPPRESENCE, UI_GET_DEFAULTSPPRESENCE},
        {SZ_GET_CC_SETTING, UI_GET_CC_SETTING},
        {SZ_GET_AVAILABLESPLIST, UI_GET_AVAILABLESPLIST},
        {SZ_SET_CC_SETTINGS, UI_SET_CC_SETTINGS},
        {SZ_SET_DEVICE_STATE, UI_SET_DEVICE_STATE},
        {SZ_GET_APP_STATE, UI_GET_APP_STATE},
        {SZ_SET_KBL_SETTINGS, UI_SET_KBL_SETTINGS},
        {SZ_GET_KBL_SETTINGS, UI_GET_KBL_SETTINGS},
        {SZ_SET_DEVICE_UPDATE, UI_SET_DEVICE_UPDATE},
        {SZ_GET_APP_VERSION, UI_GET_APP_VERSION},
        {SZ_HEARTBEAT_MSG, UI_HEARTBEAT_MSG},
        {SZ_AGENT_REGISTER_MSG, UI_AGENT_REGISTER_MSG},
    };
}

UIMessage::UIMessage(const Poco::JSON::Object::Ptr& object) {
    if (object) LoadFromJson(object);
}

bool UIMessage::LoadFromJson(const Poco::JSON::Object::Ptr& object) {
    if (!object) throw Poco::NullPointerException("UI message without an object");
    if (!object->has(SZ_CMD_VAL)) return false;
    GetValueString(SZ_TYPE_VAL, object, m_strTypeMessage);
    GetValueString(SZ_CMD_VAL, object, m_strCMDMessage);
    if (!m_strCMDMessage.empty()) SetUIEvent(m_strCMDMessage);
    GetValueString(SZ_DATA_VAL, object, m_strDataMessage);
    GetValueString(SZ_VERSION_VAL, object, m_strVersionMessage);
    GetValueString(SZ_TIMESTAMP_VAL, object, m_strTimestampMessage);
    return true;
}

void UIMessage::SetUIEvent(const std::string& command) {
    auto found = m_mapWVEventNames.find(command);
    if (found != m_mapWVEventNames.end()) m_uiEvent = found->second;
}

int UIMessage::ValidateJson(std::string& error) const {
    if (!m_bCMDFound || !m_bTypeFound || !m_bTimestampFound || !m_bVersionFound || !m_bDataFound) {
        error = ERROR_MANDATORY_FIELDS;
        return 2;
    }
    std::vector<std::string> pieces;
    CCommonUtilities::tokenizeString(m_strVersionMessage, '.', pieces);
    if (pieces.size() != 2 || !CCommonUtilities::isNumericString(pieces[0]) ||
        !CCommonUtilities::isNumericString(pieces[1])) {
        error = ERROR_VERSION_FORMAT;
        return 3;
    }
    long major = 0;
    long minor = 0;
    // Digits beyond the 32-bit range are an unsupported version, not a conversion error.
    if (!ToInt32(pieces[0], major) || !ToInt32(pieces[1], minor) || major != SUPPORTED_MAJOR || minor >= MINOR_LIMIT) {
        error = ERROR_VERSION_UNSUPPORTED;
        return 3;
    }
    if (m_uiEvent == UI_EVENT_NONE) {
        error = ERROR_INVALID_COMMAND + m_strCMDMessage;
        return 4;
    }
    if (m_strTypeMessage != SZ_TYPE_REQUEST) {
        error = ERROR_INVALID_TYPE + m_strTypeMessage;
        return 5;
    }
    return 0;
}

void UIMessage::GetValueString(const std::string& key, const Poco::JSON::Object::Ptr& object, std::string& text) {
    if (!object) throw Poco::NullPointerException("UI message without an object");
    if (!object->has(key)) return;
    Poco::Dynamic::Var value = object->get(key);
    if (value.isEmpty()) return;
    if (value.type() == typeid(Poco::JSON::Object::Ptr) || value.type() == typeid(Poco::JSON::Array::Ptr)) {
        text = Compact(value);
    } else {
        text = value.convert<std::string>();
    }
    if (key == SZ_CMD_VAL)
        m_bCMDFound = true;
    else if (key == SZ_DATA_VAL)
        m_bDataFound = true;
    else if (key == SZ_TYPE_VAL)
        m_bTypeFound = true;
    else if (key == SZ_TIMESTAMP_VAL)
        m_bTimestampFound = true;
    else if (key == SZ_VERSION_VAL)
        m_bVersionFound = true;
}

void UIMessage::GetValueInt(const std::string& key, const Poco::JSON::Object::Ptr& object, int32_t& value) const {
    if (!object) throw Poco::NullPointerException("UI message without an object");
    if (!object->has(key)) return;
    value = object->get(key).convert<int32_t>();
}

} // namespace UiBridgeMessage

namespace kolt_sdk::uibridge {

namespace {

const std::map<std::string, std::string> m_MapBLState = {
    {"Available", "SOFTPHONE_AVAILABLE"},
    {"Busy", "SOFTPHONE_BUSY"},
    {"Away", "SOFTPHONE_AWAY"},
    {"DoNotDisturb", "SOFTPHONE_DND"},
    {"Presenting", "SOFTPHONE_PRESENTING"},
    {"Be right back", "SOFTPHONE_AWAY"},
    {"In a meeting", "SOFTPHONE_MEETING"},
    {"Offline", "SOFTPHONE_RELEASE"},
};

} // namespace

std::string WVPresenceState::GetWVBLState(const std::string& presence) {
    auto found = m_MapBLState.find(presence);
    return found == m_MapBLState.end() ? "Available" : found->second;
}

} // namespace kolt_sdk::uibridge
