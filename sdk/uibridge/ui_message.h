#pragma once

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <map>
#include <string>

#include "sdk/uibridge/uibridge_defs.h"

namespace UiBridgeMessage {

// One request received from a UI client: the five envelope members read as text, with a flag for each
// that was present, and the command number.
class UIMessage {
public:
    // An empty pointer leaves the record empty.
    explicit UIMessage(const Poco::JSON::Object::Ptr& object);

    // False, reading nothing, when "cmd" is absent. Throws Poco::NullPointerException for an empty pointer.
    bool LoadFromJson(const Poco::JSON::Object::Ptr& object);
    // 0 when the request is acceptable; otherwise 2 to 5 with error set.
    int ValidateJson(std::string& error) const;

    UiBridge::UIEvents GetUIEvent() const { return m_uiEvent; }
    void SetUIEvent(const std::string& command);
    const std::string& GetCMDMessage() const { return m_strCMDMessage; }
    const std::string& GetDataMessage() const { return m_strDataMessage; }
    const std::string& GetVersionMessage() const { return m_strVersionMessage; }
    const std::string& GetTimestampMessage() const { return m_strTimestampMessage; }
    const std::string& GetTypeMessage() const { return m_strTypeMessage; }

    // Sets text to the member's value as text (objects and arrays as compact JSON) and the member's
    // presence flag. An absent member, or one whose value is JSON null, leaves both unchanged: null has no
    // text, and a request that carries it is answered as one that lacks the member.
    void GetValueString(const std::string& key, const Poco::JSON::Object::Ptr& object, std::string& text);
    // The library's conversion error leaves the call for a value without integer form.
    void GetValueInt(const std::string& key, const Poco::JSON::Object::Ptr& object, int32_t& value) const;

    static std::map<std::string, UiBridge::UIEvents> createWVEventNamesMapping();
    static const std::map<std::string, UiBridge::UIEvents> m_mapWVEventNames;

private:
    UiBridge::UIEvents m_uiEvent = UiBridge::UI_EVENT_NONE;
    std::string m_strCMDMessage;
    std::string m_strDataMessage;
    std::string m_strVersionMessage;
    std::string m_strTimestampMessage;
    std::string m_strTypeMessage;
    bool m_bCMDFound = false;
    bool m_bDataFound = false;
    bool m_bVersionFound = false;
    bool m_bTimestampFound = false;
    bool m_bTypeFound = false;
};

} // namespace UiBridgeMessage

namespace kolt_sdk::uibridge {

// The busylight state names of presence words.
class WVPresenceState {
public:
    // The state of a known word (exact bytes); "Available" for any other word.
    static std::string GetWVBLState(const std::string& presence);
};

} // namespace kolt_sdk::uibridge
