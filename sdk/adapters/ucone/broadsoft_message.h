#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <Poco/JSON/Object.h>

#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::uconebridge {

// One notification of the UC-One client, parsed. Made, filled and read on one thread.
class CBroadSoftMessage {
public:
    explicit CBroadSoftMessage(std::shared_ptr<logmanager::ILogManager> logManager);

    // False when the notification is to be dropped; a JSON problem never escapes as an exception.
    bool LoadFromJson(const Poco::JSON::Object::Ptr& json);
    // The event number of a name (exact, case-sensitive); -1 for names outside the protocol.
    static int GetBroadSoftEventType(const std::string_view& eventName);

    bool ParseParametersForRegistration(const Poco::JSON::Object::Ptr& parameters);
    bool ParseParametersForSessionCapabilities(const Poco::JSON::Object::Ptr& parameters);
    bool ParseParametersForCallState(const Poco::JSON::Object::Ptr& parameters);
    bool ParseParametersForCallMuteState(const Poco::JSON::Object::Ptr& parameters);

    int GetBroadSoftMsgType() const { return m_msgType; }
    int GetCallId() const { return m_callId; }
    int GetContactId() const { return m_contactId; }
    int GetStatus() const { return m_status; }
    int GetBroadSoftCallDirection() const { return m_direction; }
    std::string GetBroadSoftCallAddress() const { return m_callAddress; }
    const std::string& GetSessionCapabilities() const { return m_capabilities; }
    bool IsBroadSoftregistered() const { return m_registered; }
    // Only the exact text "true" (a JSON true reads as that) is muted.
    bool GetMuteStatus() const { return m_muteState == "true"; }

private:
    void Trace(const char* component, const std::string& text) const;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    int m_msgType = -1;
    int m_direction = -1;
    int m_status = -1;
    int m_callId = -1;
    int m_contactId = -1;
    std::string m_capabilities;
    std::string m_muteState;
    std::string m_callAddress;
    bool m_registered = false;
};

} // namespace kolt_sdk::uconebridge
