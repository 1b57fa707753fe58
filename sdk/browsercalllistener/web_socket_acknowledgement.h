#pragma once

// The answer to a websocket softphone's request: the request's identity and its result code.

#include <cstdint>
#include <string>

namespace kolt_sdk::wsadapter {

class WebSocketAcknowledgement {
public:
    // Empty texts are ignored by every setter: a field once filled stays filled.
    void SetEvent(std::string event);
    void SetEventType(std::string eventType);
    void SetCallID(std::string callId);
    void SetReturnCode(int32_t code) { m_iReturnCode = code; }
    void SetConfID(std::string confId);
    // -1 is ignored; an acceptance ("InCallAccepted", set before) never carries a headset status.
    void SetHSStatus(int32_t status);
    void SetHeadsetPath(std::string path);
    void SetProductVersion(const std::string& text);
    void SetProductName(const std::string& text);
    void SetFileVersion(const std::string& text);

    // Compact JSON, keys in byte order; empty when it cannot be written.
    std::string GetAcknowledgement() const;

private:
    std::string m_strEvent;
    std::string m_strEventType = "Acknowledgement";
    std::string m_strHeadsetPath;
    std::string m_strCallID;
    int32_t m_iReturnCode = 1;
    std::string m_strConfID;
    int32_t m_iHSStatus = -1;
    std::string m_strProductVersion;
    std::string m_strProductName;
    std::string m_strFileVersion;
};

} // namespace kolt_sdk::wsadapter
