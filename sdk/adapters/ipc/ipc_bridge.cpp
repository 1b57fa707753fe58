#include "sdk/adapters/ipc/ipc_bridge.h"

#include <utility>

#include "sdk/adapters/ipc/json_message_util.h"
#include "sdk/common/appdefs.h"

namespace kolt_sdk::ipc_bridge {

namespace msg = internal::secure_ipc_messages;
using internal::secure_ipc::Events;

const std::map<Events, CIpcBridge::Handler> CIpcBridge::m_mapSoftphoneMessageHandler = {
    {msg::MSG_INCOMING_CALL, &CIpcBridge::IncomingCallEventHandler},
    {msg::MSG_OUTGOING_CALL, &CIpcBridge::OutgoingCallEventHandler},
    {msg::MSG_ACTIVE_CALL, &CIpcBridge::ActiveCallEventHandler},
    {msg::MSG_SP_MUTE, &CIpcBridge::MuteAndUnmuteEventHandler},
    {msg::MSG_HOLD_CALL, &CIpcBridge::HoldCallEventHandler},
    {msg::MSG_END_CALL, &CIpcBridge::EndCallEventHandler},
    {msg::MSG_SYSTEM_INFO, &CIpcBridge::SystemInformationEventHandler},
    {msg::MSG_SP_PRESENTING_STATUS, &CIpcBridge::SetPresentingContentStatus},
    {msg::MSG_SP_PRESENCE, &CIpcBridge::SetPresenceStatus},
    {msg::MSG_SP_DNDSTATUS, &CIpcBridge::SetDNDStatus},
};

CIpcBridge::CIpcBridge(std::vector<uint8_t> clientId,
                       std::shared_ptr<internal::secure_ipc_server::ISecureIPCServer> server,
                       std::shared_ptr<logmanager::ILogManager> logManager,
                       softphone_hub::ISPAdapterListener& hubListener)
    : m_pLogManager(std::move(logManager)), m_pServer(std::move(server)), m_callControlLogger(m_pLogManager),
      m_callControlListener(*this, hubListener, m_pLogManager), m_rHubListener(hubListener),
      m_clientId(std::move(clientId)) {}

CIpcBridge::~CIpcBridge() {
    LogoutEventHandler(CIPCMessage(msg::MSG_SP_LOG_OUT));
}

void CIpcBridge::Log(const char* component, int line, const std::string& text, int level) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, line, text);
}

std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> CIpcBridge::EventHandler() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pEventHandler;
}

void CIpcBridge::HandleSoftphoneEvents(const CIPCMessage& message) {
    Log(__func__, __LINE__, "Handle received SP events");
    switch (message.m_event) {
    case msg::MSG_SP_LOGIN:
        LoginEventHandler(message);
        return;
    case msg::MSG_SP_LOG_OUT:
        LogoutEventHandler(message);
        return;
    case msg::MSG_SP_ACTIVE_DEVICE_CHANGED:
        ActiveDeviceChangedEventHandler(message);
        return;
    case msg::MSG_SP_IM_EVENT:
        SetIMNotificationEvent(message);
        return;
    default:
        break;
    }
    // The service's own events (10 to 22) and unknown ones are dropped.
    auto found = m_mapSoftphoneMessageHandler.find(message.m_event);
    if (found != m_mapSoftphoneMessageHandler.end()) (this->*found->second)(message);
}

std::string CIpcBridge::GetSoftphoneName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strSoftphoneName;
}

void CIpcBridge::SetIsPreferredSP(bool preferred) {
    m_bPreferred = preferred;
}

void CIpcBridge::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CIpcBridge::GetID() const {
    return GetSoftphoneName();
}

std::string CIpcBridge::GetDefaultHeadsetInstanceID() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strDefaultHeadsetInstanceId;
}

bool CIpcBridge::IsPreferredSP() {
    return m_bPreferred;
}

bool CIpcBridge::SendMessageToSoftphone(const CIPCMessage& message) {
    if (m_pServer && m_pServer->SendMessage(m_clientId, message)) return true;
    Log(__func__, __LINE__, "Message not sent to the softphone: " + internal::secure_ipc::EventName(message.m_event),
        logmanager::LOG_WARNING);
    return false;
}

void CIpcBridge::LoginEventHandler(const CIPCMessage& message) {
    const std::string& name = message.m_strSoftphoneName;
    Log(__func__, __LINE__, "Login: " + name);
    std::string stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strSoftphoneName = name;
        if (!name.empty()) {
            m_strSoftphoneBrandName = message.m_strSoftphoneBrandName;
            m_strSoftphoneVersion = message.m_strSoftphoneVersion;
        }
        stored = m_strSoftphoneName;
    }
    if (name.empty()) {
        Log(__func__, __LINE__, "Invalid softphone name", logmanager::LOG_ERROR);
    } else {
        m_callControlListener.SetSoftphoneName(name);
        m_callControlListener.SetSoftphoneBrandName(message.m_strSoftphoneBrandName);
        m_callControlListener.SetSoftphoneVersion(message.m_strSoftphoneVersion);
    }

    if (!m_pCallControl) {
        Log(__func__, __LINE__, "Create call control inteface for softphone: " + stored);
        m_pCallControl = kolt::callcontrol::sdk::CreateCallControlInstance({stored, "", ""}, m_callControlListener,
                                                                           m_callControlLogger, false);
        if (!m_pCallControl) {
            Log(__func__, __LINE__, "Call control instance not created", logmanager::LOG_WARNING);
            return;
        }
        auto handler = m_pCallControl->GetSoftphoneEventHandler();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pEventHandler = std::move(handler);
        }
        ConstructCJPresenceFinder();
    }
    if (auto handler = EventHandler()) {
        Log(__func__, __LINE__, "SendLoginEvent: " + stored);
        handler->SendLoginEvent();
    }
}

void CIpcBridge::ConstructCJPresenceFinder() {
    if (GetSoftphoneName() != appdefs::softphonestrings::CISCO_JABBER_STRING) return;
    m_pPresenceFinder = std::make_shared<cj_presence_finder::CJPresenceFinder>(m_pLogManager, EventHandler());
    m_pPresenceFinder->SetLoginState(true);
}

void CIpcBridge::LogoutEventHandler(const CIPCMessage&) {
    Log(__func__, __LINE__, "Logout");
    if (auto finder = std::exchange(m_pPresenceFinder, nullptr)) finder->SetLoginState(false);
    if (auto handler = EventHandler()) {
        Log(__func__, __LINE__, "SendLogoutEvent");
        handler->SendLogoutEvent();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strSoftphoneName.clear();
    }
    DestroyCallControlInterface();
}

void CIpcBridge::DestroyCallControlInterface() {
    if (!m_pCallControl) return;
    Log(__func__, __LINE__, "Delete call control interface");
    // Waits for a listener call of this object that is running; none runs after it.
    m_pCallControl.reset();
    // The library's answer to the logout went with the object.
    m_callControlListener.ReportLoggedOut();
}

void CIpcBridge::ActiveDeviceChangedEventHandler(const CIPCMessage& message) {
    const std::string& id = message.m_headset.m_strDeviceInstanceId;
    Log(__func__, __LINE__, "SendActiveDeviceChanged: " + std::string(message.m_bSupportedDevice ? "1 " : "0 ") + id);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strDefaultHeadsetInstanceId = id;
    }
    if (auto handler = EventHandler()) handler->SendActiveDeviceChanged(message.m_bSupportedDevice, id);
}

void CIpcBridge::SetIMNotificationEvent(const CIPCMessage&) {
    Log(__func__, __LINE__, "SendIMNotification");
    if (auto handler = EventHandler()) handler->SendIMNotification();
}

void CIpcBridge::IncomingCallEventHandler(const CIPCMessage& message) {
    Log(__func__, __LINE__, "SendIncomingCallEvent: " + message.m_strCallId);
    if (auto handler = EventHandler()) handler->SendIncomingCallEvent(message.m_strCallId);
}

void CIpcBridge::OutgoingCallEventHandler(const CIPCMessage& message) {
    Log(__func__, __LINE__, "SendOutgoingCallEvent: " + message.m_strCallId);
    if (auto handler = EventHandler()) handler->SendOutgoingCallEvent(message.m_strCallId);
}

void CIpcBridge::ActiveCallEventHandler(const CIPCMessage& message) {
    Log(__func__, __LINE__, "SendActiveCallEvent: " + message.m_strCallId);
    if (auto handler = EventHandler()) handler->SendActiveCallEvent(message.m_strCallId);
}

void CIpcBridge::MuteAndUnmuteEventHandler(const CIPCMessage& message) {
    Log(__func__, __LINE__, std::string("SendMuteStatus: ") + (message.m_bMuteStatus ? "1" : "0"));
    if (auto handler = EventHandler()) handler->SendMuteStatus(message.m_bMuteStatus);
}

void CIpcBridge::HoldCallEventHandler(const CIPCMessage& message) {
    Log(__func__, __LINE__, "SendHoldCallEvent: " + message.m_strCallId);
    if (auto handler = EventHandler()) handler->SendHoldCallEvent(message.m_strCallId);
}

void CIpcBridge::EndCallEventHandler(const CIPCMessage& message) {
    Log(__func__, __LINE__, "SendEndCallEvent: " + message.m_strCallId);
    if (auto handler = EventHandler()) handler->SendEndCallEvent(message.m_strCallId);
}

void CIpcBridge::SystemInformationEventHandler(const CIPCMessage&) {
    Log(__func__, __LINE__, "Process secure_ipc_messages::Events::MSG_SYSTEM_INFO Event");
    CIPCMessage answer(msg::MSG_SYSTEM_INFO);
    answer.m_strProductName = g_strSystemProductName;
    answer.m_strProductVersion = g_strSystemProductVersion;
    SendMessageToSoftphone(answer);
}

void CIpcBridge::SetPresentingContentStatus(const CIPCMessage& message) {
    Log(__func__, __LINE__, std::string("SendPresentingStatus: ") + (message.m_bPresentingStatus ? "1" : "0"));
    if (auto handler = EventHandler()) handler->SendPresentingStatus(message.m_bPresentingStatus);
}

void CIpcBridge::SetPresenceStatus(const CIPCMessage& message) {
    Log(__func__, __LINE__, "SendPresence: " + message.m_strPresence);
    if (auto handler = EventHandler()) handler->SendPresence(message.m_strPresence);
}

void CIpcBridge::SetDNDStatus(const CIPCMessage& message) {
    Log(__func__, __LINE__, std::string("SendDNDStatus: ") + (message.m_bDNDStatus ? "1" : "0"));
    if (auto handler = EventHandler()) handler->SendDNDStatus(message.m_bDNDStatus);
}

} // namespace kolt_sdk::ipc_bridge
