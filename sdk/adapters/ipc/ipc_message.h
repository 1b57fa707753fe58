#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kolt_sdk::internal::secure_ipc_messages {

// The events of the IPC channel; each enumerator's name is its word on the wire.
enum Events : int32_t {
    MSG_UNKNOWN = 0,
    MSG_SP_LOGIN = 1,
    MSG_SP_LOG_OUT = 2,
    MSG_INCOMING_CALL = 3,
    MSG_OUTGOING_CALL = 4,
    MSG_ACTIVE_CALL = 5,
    MSG_SP_MUTE = 6,
    MSG_HOLD_CALL = 7,
    MSG_END_CALL = 8,
    MSG_SP_ACTIVE_DEVICE_CHANGED = 9,
    MSG_SP_LOGIN_STATUS = 10,
    MSG_HS_ACCEPT_CALL = 11,
    MSG_HS_END_CALL = 12,
    MSG_HS_RESUME_CALL = 13,
    MSG_HS_REJECT_CALL = 14,
    MSG_HS_HOLD_CALL = 15,
    MSG_HS_CALL_MUTE = 16,
    MSG_HS_REDIAL = 17,
    MSG_HS_AVAILABLE = 18,
    MSG_HS_REMOVED = 19,
    MSG_HS_CONNECTED = 20,
    MSG_HS_DISCONNECTED = 21,
    MSG_HS_OFFHOOK = 22,
    MSG_SYSTEM_INFO = 23,
    MSG_SP_PRESENTING_STATUS = 24,
    MSG_SP_IM_EVENT = 25,
    MSG_SP_PRESENCE = 26,
    MSG_SP_DNDSTATUS = 27,
};

} // namespace kolt_sdk::internal::secure_ipc_messages

namespace kolt_sdk::internal::secure_ipc {

using secure_ipc_messages::Events;

// The headset record of a message (not the service's own headset record of that name).
struct HeadsetInfo {
    HeadsetInfo() = default;
    HeadsetInfo(std::string deviceInstanceId, std::string friendlyName, std::string serialNo, std::string headsetName,
                std::string headsetPath, std::string pid, std::string vid)
        : m_strDeviceInstanceId(std::move(deviceInstanceId)), m_strFriendlyName(std::move(friendlyName)),
          m_strSerialNo(std::move(serialNo)), m_strHeadsetName(std::move(headsetName)),
          m_strHeadsetPath(std::move(headsetPath)), m_strPID(std::move(pid)), m_strVID(std::move(vid)) {}

    std::string m_strDeviceInstanceId;
    std::string m_strFriendlyName;
    std::string m_strSerialNo;
    std::string m_strHeadsetName;
    std::string m_strHeadsetPath;
    std::string m_strPID; // decimal
    std::string m_strVID; // decimal

    bool operator==(const HeadsetInfo&) const = default;
};

// One message of the channel with every field any event carries; which ones count depends on the event.
class CIPCMessage {
public:
    CIPCMessage() = default;
    explicit CIPCMessage(Events event) : m_event(event) {}
    CIPCMessage(const CIPCMessage&) = default;
    CIPCMessage& operator=(const CIPCMessage&) = default;
    virtual ~CIPCMessage() = default;

    bool operator==(const CIPCMessage&) const = default;

    Events m_event = secure_ipc_messages::MSG_UNKNOWN;
    std::string m_strSoftphoneName;
    std::string m_strSoftphoneBrandName;
    std::string m_strSoftphoneVersion;
    std::string m_strCallId;
    bool m_bMuteStatus = false;
    bool m_bLoginStatus = false;
    HeadsetInfo m_headset;
    bool m_bOffhookSupport = false;
    bool m_bRedialSupport = false;
    bool m_bSupportedDevice = false;
    std::string m_strProductName;
    std::string m_strProductVersion;
    bool m_bPresentingStatus = false;
    std::string m_strPresence;
    bool m_bDNDStatus = false;
};

} // namespace kolt_sdk::internal::secure_ipc
