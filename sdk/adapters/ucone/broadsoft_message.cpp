/*
 * Turns one JSON notification into plain fields. LoadFromJson unwraps the notification object,
 * maps its event name to a number and hands the parameters to the parser for that type, which
 * fills the members the getters return. The result tells the caller whether to keep the message,
 * not whether the news in it is good. Fields are not reset between loads, so each notification
 * needs a fresh object, or values from the previous one would remain.
 */
#include "sdk/adapters/ucone/broadsoft_message.h"

#include <Poco/Exception.h>

#include "sdk/adapters/ucone/broadsoft_defs.h"

namespace kolt_sdk::uconebridge {

using Poco::JSON::Object;

CBroadSoftMessage::CBroadSoftMessage(std::shared_ptr<logmanager::ILogManager> logManager)
    : m_logManager(std::move(logManager)) {}

void CBroadSoftMessage::Trace(const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(logmanager::LOG_TRACE, component, __LINE__, text);
}

bool CBroadSoftMessage::LoadFromJson(const Object::Ptr& json) {
    if (!json) {
        Trace(__func__, "Recieved null object");
        return false;
    }
    // getObject gives a null pointer for a key that is missing or holds something other than an
    // object, so this needs no try block.
    Object::Ptr notification = json->getObject(SZ_BroadSOFT_NOTIFICATION);
    if (!notification) {
        Trace(__func__, "Recieved null notification object");
        return false;
    }
    try {
        // A missing event name makes getValue throw, which ends in the handlers below and returns
        // false.
        m_msgType = GetBroadSoftEventType(notification->getValue<std::string>(SZ_BROADSOFT_EVENT));
        // May be null. The parsers check for that themselves, as events without a parser do not
        // need parameters.
        Object::Ptr parameters = notification->getObject(SZ_BROADSOFT_PARAMETERS);
        switch (m_msgType) {
        case BS_EVENT_REGISTRATION:
            return ParseParametersForRegistration(parameters);
        case BS_EVENT_SESSION_CAPABILITIES:
            return ParseParametersForSessionCapabilities(parameters);
        case BS_EVENT_NEW_CALL:
        case BS_EVENT_CALL_STATE:
            return ParseParametersForCallState(parameters);
        case BS_EVENT_CALL_MUTE:
            return ParseParametersForCallMuteState(parameters);
        // Heartbeat, sign-out and unknown events are kept on their type alone; for an unknown name
        // that type is -1.
        default:
            return true;
        }
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so it must be caught first; its displayText
        // also holds the detail message that what() leaves out.
        Trace(__func__, "Recieved JSON Parser exception " + e.displayText());
    } catch (const std::exception& e) {
        Trace(__func__, std::string("Recieved JSON Parser exception ") + e.what());
    }
    // Reached after either handler. Fields set before the exception keep their new values, so a
    // message that returned false should not be read.
    return false;
}

int CBroadSoftMessage::GetBroadSoftEventType(const std::string_view& eventName) {
    // Filled on the first call, and holds pointers to avoid copying the strings.
    static const std::pair<const std::string*, int> table[] = {
        {&SZ_BS_EVENT_REGISTRATION, BS_EVENT_REGISTRATION},
        {&SZ_BS_EVENT_SESSION_CAPABILITIES, BS_EVENT_SESSION_CAPABILITIES},
        {&SZ_BS_EVENT_HEART_BEAT, BS_EVENT_HEART_BEAT},
        {&SZ_BS_EVENT_NEW_CALL, BS_EVENT_NEW_CALL},
        {&SZ_BS_EVENT_CALL_STATE, BS_EVENT_CALL_STATE},
        {&SZ_BS_EVENT_SIGN_OUT, BS_EVENT_SIGN_OUT},
        {&SZ_BS_EVENT_CALL_MUTE, BS_EVENT_CALL_MUTE},
    };
    for (const auto& [name, number] : table)
        if (eventName == *name) return number;
    return BS_EVENT_OTHER;
}

bool CBroadSoftMessage::ParseParametersForRegistration(const Object::Ptr& parameters) {
    if (!parameters) {
        Trace(__func__, "Recieved null parameters object");
        return false;
    }
    // A missing answer drops the message, but a refusal does not: "accepted": false returns true
    // here and leaves IsBroadSoftregistered() false, so the caller gets to see it.
    if (!parameters->has(SZ_BROADSOFT_REGISTRATION_ACCEPT)) return false;
    m_registered = parameters->getValue<bool>(SZ_BROADSOFT_REGISTRATION_ACCEPT);
    return true;
}

bool CBroadSoftMessage::ParseParametersForSessionCapabilities(const Object::Ptr& parameters) {
    if (!parameters) {
        Trace(__func__, "Recieved null parameters object");
        return false;
    }
    if (!parameters->has(SZ_BROADSOFT_CAPABILITIES)) return false;
    m_capabilities = parameters->getValue<std::string>(SZ_BROADSOFT_CAPABILITIES);
    return true;
}

bool CBroadSoftMessage::ParseParametersForCallMuteState(const Object::Ptr& parameters) {
    if (!parameters) {
        Trace(__func__, "Recieved null parameters object");
        return false;
    }
    if (!parameters->has(SZ_BROADSOFT_MUTESTATE_VAL)) return false;
    // Kept as text and judged in GetMuteStatus: a JSON false is stored as "false", which reads as
    // not muted, and the message is still kept.
    m_muteState = parameters->getValue<std::string>(SZ_BROADSOFT_MUTESTATE_VAL);
    return true;
}

bool CBroadSoftMessage::ParseParametersForCallState(const Object::Ptr& parameters) {
    if (!parameters) {
        Trace(__func__, "Recieved null parameters object");
        return false;
    }
    // The contact id alone decides the result. With contact_id 7, id 12, "incoming" and "ringing"
    // the fields become 7, 12, 0 and 0 and the message is kept; without contact_id the others are
    // still filled in, but the result is false.
    const bool hasContact = parameters->has(SZ_BROADSOFT_CONTACT_ID);
    // Text that holds a number is converted, while text such as "abc" throws. The exception is
    // caught in LoadFromJson, not here, so a direct caller has to expect it.
    if (hasContact) m_contactId = parameters->getValue<int>(SZ_BROADSOFT_CONTACT_ID);
    if (parameters->has(SZ_BROADSOFT_ID)) m_callId = parameters->getValue<int>(SZ_BROADSOFT_ID);
    if (parameters->has(SZ_BROADSOFT_ADDRESS)) m_callAddress = parameters->getValue<std::string>(SZ_BROADSOFT_ADDRESS);
    if (parameters->has(SZ_BROADSOFT_CALL_DIRECTION)) {
        const auto direction = parameters->getValue<std::string>(SZ_BROADSOFT_CALL_DIRECTION);
        if (direction == SZ_BROADSOFT_CALL_DIRECTION_INCOMING)
            m_direction = BS_DIRECTION_INCOMING;
        else if (direction == SZ_BROADSOFT_CALL_DIRECTION_OUTGOING)
            m_direction = BS_DIRECTION_OUTGOING;
    }
    if (parameters->has(SZ_BROADSOFT_CALL_STATE)) {
        const auto state = parameters->getValue<std::string>(SZ_BROADSOFT_CALL_STATE);
        // A word that matches none of these leaves the status as it was, -1 in a fresh message,
        // without dropping the message.
        if (state == SZ_BROADSOFT_CALL_STATE_RINGING)
            m_status = BS_STATE_RINGING;
        else if (state == SZ_BROADSOFT_CALL_STATE_OPEN)
            m_status = BS_STATE_OPEN;
        else if (state == SZ_BROADSOFT_CALL_STATE_HOLD || state == SZ_BROADSOFT_CALL_STATE_HOLD_BY_PEER)
            m_status = BS_STATE_HOLD;
        else if (state == SZ_BROADSOFT_CALL_STATE_CLOSED)
            m_status = BS_STATE_CLOSED;
    }
    return hasContact;
}

} // namespace kolt_sdk::uconebridge
