#include "sdk/adapters/ipc/ipc_call_control_listener.h"

#include <utility>

namespace kolt_sdk::ipc_bridge {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::sdk::LoginStatusValue;
namespace msg = internal::secure_ipc_messages;

CCallControlListener::CCallControlListener(IIpcBridgeInterface& adapter, softphone_hub::ISPAdapterListener& hubListener,
                                           std::shared_ptr<logmanager::ILogManager> logManager)
    : m_rAdapter(adapter), m_rHubListener(hubListener), m_pLogManager(std::move(logManager)) {}

void CCallControlListener::Log(const char* component, int line, const std::string& text, int level) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, line, text);
}

void CCallControlListener::SetSoftphoneName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSoftphoneName = name;
}

void CCallControlListener::SetSoftphoneBrandName(std::string_view brand) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSoftphoneBrandName = brand;
}

void CCallControlListener::SetSoftphoneVersion(std::string_view version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strSoftphoneVersion = version;
}

void CCallControlListener::Report(bool loggedIn) {
    std::string name, brand, version;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_strSoftphoneName;
        brand = m_strSoftphoneBrandName;
        version = m_strSoftphoneVersion;
        m_bReportedLoggedIn = loggedIn;
    }
    m_rHubListener.UpdateSPLoginStatus(name, brand, version, loggedIn);
}

void CCallControlListener::ReportLoggedOut() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bReportedLoggedIn) return;
    }
    Log(__func__, __LINE__, "Report logged out to the softphone hub");
    Report(false);
}

void CCallControlListener::LoginStatusChanged(LoginStatusValue status) {
    Log(__func__, __LINE__, "LoginStatusChanged: " + std::to_string(static_cast<int>(status)));
    // Logged in through another service (2) or still connecting (3) does not count here.
    const bool loggedIn = status == kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN;
    Report(loggedIn);
    Log(__func__, __LINE__, std::string("send MSG_SP_LOGIN_STATUS: ") + (loggedIn ? "true" : "false"));
    CIPCMessage message(msg::MSG_SP_LOGIN_STATUS);
    message.m_bLoginStatus = loggedIn;
    m_rAdapter.SendMessageToSoftphone(message);
}

void CCallControlListener::SendHeadsetEvent(internal::secure_ipc::Events event, const DeviceInfo& device) {
    CIPCMessage message(event);
    message.m_headset.m_strDeviceInstanceId = device.deviceInstanceId;
    message.m_headset.m_strHeadsetName = device.headsetName;
    message.m_headset.m_strFriendlyName = device.friendlyName;
    message.m_headset.m_strSerialNo = device.serialNumber;
    message.m_headset.m_strPID = std::to_string(device.productId);
    message.m_headset.m_strVID = std::to_string(device.vendorId);
    m_rAdapter.SendMessageToSoftphone(message);
}

void CCallControlListener::SendCallEvent(internal::secure_ipc::Events event, const std::string& callId) {
    CIPCMessage message(event);
    message.m_strCallId = callId;
    m_rAdapter.SendMessageToSoftphone(message);
}

void CCallControlListener::HeadsetAvailable(const DeviceInfo& device) {
    Log(__func__, __LINE__, "HeadsetAvailable: " + device.deviceInstanceId);
    SendHeadsetEvent(msg::MSG_HS_AVAILABLE, device);
}

void CCallControlListener::HeadsetRemoved(const DeviceInfo& device) {
    Log(__func__, __LINE__, "HeadsetRemoved: " + device.deviceInstanceId);
    SendHeadsetEvent(msg::MSG_HS_REMOVED, device);
}

void CCallControlListener::HeadsetConnected(const DeviceInfo& device) {
    Log(__func__, __LINE__, "HeadsetConnected: " + device.deviceInstanceId);
    SendHeadsetEvent(msg::MSG_HS_CONNECTED, device);
}

void CCallControlListener::HeadsetDisconnected(const DeviceInfo& device) {
    Log(__func__, __LINE__, "HeadsetDisconnected: " + device.deviceInstanceId);
    SendHeadsetEvent(msg::MSG_HS_DISCONNECTED, device);
}

void CCallControlListener::AcceptCall(const std::string& callId) {
    Log(__func__, __LINE__, "AcceptCall: " + callId);
    SendCallEvent(msg::MSG_HS_ACCEPT_CALL, callId);
}

void CCallControlListener::HoldCall(const std::string& callId) {
    Log(__func__, __LINE__, "HoldCall: " + callId);
    SendCallEvent(msg::MSG_HS_HOLD_CALL, callId);
}

void CCallControlListener::ResumeCall(const std::string& callId) {
    Log(__func__, __LINE__, "ResumeCall: " + callId);
    SendCallEvent(msg::MSG_HS_RESUME_CALL, callId);
}

void CCallControlListener::EndCall(const std::string& callId) {
    Log(__func__, __LINE__, "EndCall: " + callId);
    SendCallEvent(msg::MSG_HS_END_CALL, callId);
}

void CCallControlListener::RejectCall(const std::string& callId) {
    Log(__func__, __LINE__, "RejectCall: " + callId);
    SendCallEvent(msg::MSG_HS_REJECT_CALL, callId);
}

void CCallControlListener::RequestMuteStatus() {}

void CCallControlListener::SetMuteStatus(bool muted) {
    Log(__func__, __LINE__, std::string("SetMuteStatus: ") + (muted ? "1" : "0"));
    CIPCMessage message(msg::MSG_HS_CALL_MUTE);
    message.m_bMuteStatus = muted;
    m_rAdapter.SendMessageToSoftphone(message);
}

void CCallControlListener::OffHook(const std::string& deviceInstanceId) {
    Log(__func__, __LINE__, "OffHook: " + deviceInstanceId);
    if (!m_rAdapter.IsPreferredSP()) {
        Log(__func__, __LINE__, "Ignoring offhook event, since it is not set as preferred SP", logmanager::LOG_WARNING);
        return;
    }
    CIPCMessage message(msg::MSG_HS_OFFHOOK);
    message.m_headset.m_strDeviceInstanceId = deviceInstanceId;
    m_rAdapter.SendMessageToSoftphone(message);
}

void CCallControlListener::Redial(const std::string& deviceInstanceId) {
    Log(__func__, __LINE__, "Redial: " + deviceInstanceId);
    if (deviceInstanceId.empty() || !m_rAdapter.IsPreferredSP()) {
        Log(__func__, __LINE__, "Ignore redial as it is not a preferred SP");
        return;
    }
    CIPCMessage message(msg::MSG_HS_REDIAL);
    message.m_headset.m_strDeviceInstanceId = m_rAdapter.GetDefaultHeadsetInstanceID();
    m_rAdapter.SendMessageToSoftphone(message);
    Log(__func__, __LINE__, "Sent Redial event to Default Softphone");
}

void CCallControlListener::ResponseSystemInformation(const std::string& productName, const std::string& version) {
    Log(__func__, __LINE__, "Product Name: " + productName + ", Version: " + version, logmanager::LOG_WARNING);
}

} // namespace kolt_sdk::ipc_bridge
