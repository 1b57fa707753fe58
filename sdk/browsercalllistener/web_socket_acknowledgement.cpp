#include "sdk/browsercalllistener/web_socket_acknowledgement.h"

#include <Poco/JSON/Object.h>

#include <exception>
#include <iostream>
#include <sstream>

namespace kolt_sdk::wsadapter {

namespace {

void StoreIfGiven(std::string& field, std::string text) {
    if (!text.empty()) field = std::move(text);
}

} // namespace

void WebSocketAcknowledgement::SetEvent(std::string event) {
    if (event.empty()) return;
    m_strEvent = event == "DNDIncomingCallAccepted" ? std::string("InCallAccepted") : std::move(event);
}

void WebSocketAcknowledgement::SetEventType(std::string eventType) {
    StoreIfGiven(m_strEventType, std::move(eventType));
}

void WebSocketAcknowledgement::SetCallID(std::string callId) {
    StoreIfGiven(m_strCallID, std::move(callId));
}

void WebSocketAcknowledgement::SetConfID(std::string confId) {
    StoreIfGiven(m_strConfID, std::move(confId));
}

void WebSocketAcknowledgement::SetHSStatus(int32_t status) {
    if (status == -1) return;
    m_iHSStatus = m_strEvent == "InCallAccepted" ? -1 : status;
}

void WebSocketAcknowledgement::SetHeadsetPath(std::string path) {
    StoreIfGiven(m_strHeadsetPath, std::move(path));
}

void WebSocketAcknowledgement::SetProductVersion(const std::string& text) {
    StoreIfGiven(m_strProductVersion, text);
}

void WebSocketAcknowledgement::SetProductName(const std::string& text) {
    StoreIfGiven(m_strProductName, text);
}

void WebSocketAcknowledgement::SetFileVersion(const std::string& text) {
    StoreIfGiven(m_strFileVersion, text);
}

std::string WebSocketAcknowledgement::GetAcknowledgement() const {
    try {
        Poco::JSON::Object object(0);
        if (!m_strEvent.empty()) object.set("Event", m_strEvent);
        if (!m_strCallID.empty()) object.set("CallID", m_strCallID);
        if (!m_strConfID.empty()) object.set("ConfID", m_strConfID);
        if (m_iHSStatus != -1) object.set("HSSTATUS", m_iHSStatus);
        if (!m_strHeadsetPath.empty()) object.set("HeadsetPath", m_strHeadsetPath);
        if (!m_strProductVersion.empty()) object.set("ProductVersion", m_strProductVersion);
        if (!m_strProductName.empty()) object.set("ProductName", m_strProductName);
        if (!m_strFileVersion.empty()) object.set("FileVersion", m_strFileVersion);
        object.set("EventType", m_strEventType);
        object.set("ReturnCode", m_iReturnCode);
        std::ostringstream text;
        object.stringify(text, 0, -1);
        return text.str();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return {};
    }
}

} // namespace kolt_sdk::wsadapter
