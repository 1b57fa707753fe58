#include "sdk/adapters/ipc/json_message_util.h"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>

namespace kolt_sdk::internal::secure_ipc {

namespace pt = boost::property_tree;
using namespace secure_ipc_messages;

namespace {

// Wire names by event number; 0 stands for every unknown event.
const char* const kEventNames[] = {"MSG_UNKNOWN",
                                   "MSG_SP_LOGIN",
                                   "MSG_SP_LOG_OUT",
                                   "MSG_INCOMING_CALL",
                                   "MSG_OUTGOING_CALL",
                                   "MSG_ACTIVE_CALL",
                                   "MSG_SP_MUTE",
                                   "MSG_HOLD_CALL",
                                   "MSG_END_CALL",
                                   "MSG_SP_ACTIVE_DEVICE_CHANGED",
                                   "MSG_SP_LOGIN_STATUS",
                                   "MSG_HS_ACCEPT_CALL",
                                   "MSG_HS_END_CALL",
                                   "MSG_HS_RESUME_CALL",
                                   "MSG_HS_REJECT_CALL",
                                   "MSG_HS_HOLD_CALL",
                                   "MSG_HS_CALL_MUTE",
                                   "MSG_HS_REDIAL",
                                   "MSG_HS_AVAILABLE",
                                   "MSG_HS_REMOVED",
                                   "MSG_HS_CONNECTED",
                                   "MSG_HS_DISCONNECTED",
                                   "MSG_HS_OFFHOOK",
                                   "MSG_SYSTEM_INFO",
                                   "MSG_SP_PRESENTING_STATUS",
                                   "MSG_SP_IM_EVENT",
                                   "MSG_SP_PRESENCE",
                                   "MSG_SP_DNDSTATUS"};
constexpr int kLastEvent = MSG_SP_DNDSTATUS;
static_assert(sizeof(kEventNames) / sizeof(kEventNames[0]) == kLastEvent + 1);

const char* Name(Events event) {
    return event > 0 && event <= kLastEvent ? kEventNames[event] : kEventNames[0];
}

void Put(pt::ptree& tree, const std::string& key, const std::string& value) {
    tree.push_back({key, pt::ptree(value)});
}

void PutFlag(pt::ptree& tree, const std::string& key, bool value) {
    Put(tree, key, value ? "true" : "false");
}

} // namespace

// clang-format off
const std::map<Events, CJsonMessageUtil::Writer> CJsonMessageUtil::m_mapSerializeMessageHandler = {
    {MSG_SP_LOGIN, &CJsonMessageUtil::LoginAndLogoutEventHandler},
    {MSG_SP_LOG_OUT, &CJsonMessageUtil::LoginAndLogoutEventHandler},
    {MSG_INCOMING_CALL, &CJsonMessageUtil::CallEventHandler},
    {MSG_OUTGOING_CALL, &CJsonMessageUtil::CallEventHandler},
    {MSG_ACTIVE_CALL, &CJsonMessageUtil::CallEventHandler},
    {MSG_SP_MUTE, &CJsonMessageUtil::MuteEventHandler},
    {MSG_HOLD_CALL, &CJsonMessageUtil::CallEventHandler},
    {MSG_END_CALL, &CJsonMessageUtil::CallEventHandler},
    {MSG_SP_ACTIVE_DEVICE_CHANGED, &CJsonMessageUtil::ActiveDeviceChangedHandler},
    {MSG_SP_LOGIN_STATUS, &CJsonMessageUtil::SPLoginStatusEventHandler},
    {MSG_HS_ACCEPT_CALL, &CJsonMessageUtil::HSCallEventHandler},
    {MSG_HS_END_CALL, &CJsonMessageUtil::HSCallEventHandler},
    {MSG_HS_RESUME_CALL, &CJsonMessageUtil::HSCallEventHandler},
    {MSG_HS_REJECT_CALL, &CJsonMessageUtil::HSCallEventHandler},
    {MSG_HS_HOLD_CALL, &CJsonMessageUtil::HSCallEventHandler},
    {MSG_HS_CALL_MUTE, &CJsonMessageUtil::HSMuteUnMuteStatusHandler},
    {MSG_HS_REDIAL, &CJsonMessageUtil::DeviceEventHandler},
    {MSG_HS_AVAILABLE, &CJsonMessageUtil::DeviceEventHandler},
    {MSG_HS_REMOVED, &CJsonMessageUtil::DeviceEventHandler},
    {MSG_HS_CONNECTED, &CJsonMessageUtil::DeviceEventHandler},
    {MSG_HS_DISCONNECTED, &CJsonMessageUtil::DeviceEventHandler},
    {MSG_HS_OFFHOOK, &CJsonMessageUtil::DeviceEventHandler},
    {MSG_SYSTEM_INFO, &CJsonMessageUtil::SystemInformation},
    {MSG_SP_PRESENTING_STATUS, &CJsonMessageUtil::PresentingStatusHandler},
    {MSG_SP_IM_EVENT, &CJsonMessageUtil::IMNotificationEventHandler},
    {MSG_SP_PRESENCE, &CJsonMessageUtil::SPPresenceHandler},
    {MSG_SP_DNDSTATUS, &CJsonMessageUtil::DNDStatusHandler},
};

const std::map<Events, CJsonMessageUtil::Reader> CJsonMessageUtil::m_mapDeserializeMessageHandler = {
    {MSG_SP_LOGIN, &CJsonMessageUtil::IPCLoginAndLogoutEventHandler},
    {MSG_SP_LOG_OUT, &CJsonMessageUtil::IPCLoginAndLogoutEventHandler},
    {MSG_INCOMING_CALL, &CJsonMessageUtil::IPCCallEventHandler},
    {MSG_OUTGOING_CALL, &CJsonMessageUtil::IPCCallEventHandler},
    {MSG_ACTIVE_CALL, &CJsonMessageUtil::IPCCallEventHandler},
    {MSG_SP_MUTE, &CJsonMessageUtil::IPCMuteEventHandler},
    {MSG_HOLD_CALL, &CJsonMessageUtil::IPCCallEventHandler},
    {MSG_END_CALL, &CJsonMessageUtil::IPCCallEventHandler},
    {MSG_SP_ACTIVE_DEVICE_CHANGED, &CJsonMessageUtil::IPCActiveDeviceChangedHandler},
    {MSG_SP_LOGIN_STATUS, &CJsonMessageUtil::IPCSPLoginStatusEventHandler},
    {MSG_HS_ACCEPT_CALL, &CJsonMessageUtil::IPCHSCallEventHandler},
    {MSG_HS_END_CALL, &CJsonMessageUtil::IPCHSCallEventHandler},
    {MSG_HS_RESUME_CALL, &CJsonMessageUtil::IPCHSCallEventHandler},
    {MSG_HS_REJECT_CALL, &CJsonMessageUtil::IPCHSCallEventHandler},
    {MSG_HS_HOLD_CALL, &CJsonMessageUtil::IPCHSCallEventHandler},
    {MSG_HS_CALL_MUTE, &CJsonMessageUtil::IPCHSMuteUnMuteStatusHandler},
    {MSG_HS_REDIAL, &CJsonMessageUtil::IPCDeviceEventHandler},
    {MSG_HS_AVAILABLE, &CJsonMessageUtil::IPCDeviceEventHandler},
    {MSG_HS_REMOVED, &CJsonMessageUtil::IPCDeviceEventHandler},
    {MSG_HS_CONNECTED, &CJsonMessageUtil::IPCDeviceEventHandler},
    {MSG_HS_DISCONNECTED, &CJsonMessageUtil::IPCDeviceEventHandler},
    {MSG_HS_OFFHOOK, &CJsonMessageUtil::IPCDeviceEventHandler},
    {MSG_SYSTEM_INFO, &CJsonMessageUtil::IPCSystemInformation},
    {MSG_SP_PRESENTING_STATUS, &CJsonMessageUtil::IPCPresentingStatusHandler},
    {MSG_SP_IM_EVENT, &CJsonMessageUtil::IPCIMNotificationEventHandler},
    {MSG_SP_PRESENCE, &CJsonMessageUtil::IPCSPPresenceHandler},
    {MSG_SP_DNDSTATUS, &CJsonMessageUtil::IPCDNDStatusHandler},
};
// clang-format on

CJsonMessageUtil::CJsonMessageUtil(ISecureIPCLogger& logger) : m_rLogger(logger) {
    m_rLogger.WriteLog(LEVEL_DEBUG, "JsonMessageUtil constructor");
    initializeEventMap();
}

void CJsonMessageUtil::initializeEventMap() {
    for (int event = 1; event <= kLastEvent; ++event) m_mapEventNames.emplace(kEventNames[event], Events(event));
}

std::string EventName(Events event) {
    return Name(event);
}

std::string CJsonMessageUtil::GetString(Events event) {
    return Name(event);
}

std::string CJsonMessageUtil::MessageToJsonStr(const CIPCMessage& message) {
    m_rLogger.WriteLog(LEVEL_DEBUG, "MessageToJsonStr");
    std::ostringstream text;
    try {
        pt::write_json(text, CreateJSON(message), true);
    } catch (const std::exception& e) {
        m_rLogger.WriteLog(LEVEL_WARNING, std::string("Exception during write_json:") + ":" + e.what());
    }
    m_rLogger.WriteLog(LEVEL_DEBUG, "JSON String:" + text.str());
    return text.str();
}

CIPCMessage CJsonMessageUtil::JsonStrToMessage(const std::string& text) {
    m_rLogger.WriteLog(LEVEL_DEBUG, "JSON String:" + text);
    Tree tree;
    try {
        std::istringstream stream(text);
        pt::read_json(stream, tree);
    } catch (const std::exception& e) {
        m_rLogger.WriteLog(LEVEL_WARNING, std::string("Exception during read_json:") + ":" + e.what());
        tree.clear();
    }
    return CreateIPCMessage(tree);
}

CJsonMessageUtil::Tree CJsonMessageUtil::CreateJSON(const CIPCMessage& message) const {
    Tree tree;
    auto handler = m_mapSerializeMessageHandler.find(message.m_event);
    if (handler == m_mapSerializeMessageHandler.end()) return tree;
    Put(tree, "MessageId", Name(message.m_event));
    (this->*handler->second)(message, tree);
    return tree;
}

CIPCMessage CJsonMessageUtil::CreateIPCMessage(const Tree& tree) const {
    const Events event = GetMessageEvent(tree);
    CIPCMessage message;
    auto handler = m_mapDeserializeMessageHandler.find(event);
    if (handler != m_mapDeserializeMessageHandler.end()) {
        (this->*handler->second)(tree, message);
    } else {
        m_rLogger.WriteLog(LEVEL_WARNING, std::string("Unhandled Event: ") + Name(event));
    }
    message.m_event = event;
    return message;
}

Events CJsonMessageUtil::GetMessageEvent(const Tree& tree) const {
    std::string errors;
    const std::string name = GetJSONValue(tree, "MessageId", std::string(), errors);
    WarnOnce(errors);
    auto found = m_mapEventNames.find(name);
    return found == m_mapEventNames.end() ? MSG_UNKNOWN : found->second;
}

std::string CJsonMessageUtil::GetJSONValue(const Tree& tree, const std::string& key, const std::string& fallback,
                                           std::string& errors) const {
    try {
        return tree.get<std::string>(key);
    } catch (const pt::ptree_bad_path& e) {
        errors += (errors.empty() ? "While parsing key " : ":While parsing key ") + key +
                  ", exception caught for bad path: " + e.what();
    } catch (const pt::ptree_error& e) {
        errors += (errors.empty() ? "While parsing key " : ":While parsing key ") + key +
                  "Exception caught for bad data: " + e.what();
    }
    return fallback;
}

bool CJsonMessageUtil::GetJSONValue(const Tree& tree, const std::string& key, bool fallback,
                                    std::string& errors) const {
    try {
        // The tree's translator takes "1", "0", "true" and "false", with white space around them.
        return tree.get<bool>(key);
    } catch (const pt::ptree_bad_path& e) {
        errors += (errors.empty() ? "While parsing key " : ":While parsing key ") + key +
                  ", exception caught for bad path: " + e.what();
    } catch (const pt::ptree_error& e) {
        errors += (errors.empty() ? "While parsing key " : ":While parsing key ") + key +
                  "Exception caught for bad data: " + e.what();
    }
    return fallback;
}

void CJsonMessageUtil::WarnOnce(const std::string& errors) const {
    if (!errors.empty()) m_rLogger.WriteLog(LEVEL_WARNING, errors);
}

// Writers.

void CJsonMessageUtil::LoginAndLogoutEventHandler(const CIPCMessage& message, Tree& tree) const {
    Put(tree, "SoftphoneName", message.m_strSoftphoneName);
    Put(tree, "SoftphoneBrandName", message.m_strSoftphoneBrandName);
    Put(tree, "SoftphoneVersion", message.m_strSoftphoneVersion);
    PutFlag(tree, "OffhookSupport", message.m_bOffhookSupport);
    PutFlag(tree, "RedialSupport", message.m_bRedialSupport);
}

void CJsonMessageUtil::CallEventHandler(const CIPCMessage& message, Tree& tree) const {
    Put(tree, "CallId", message.m_strCallId);
}

void CJsonMessageUtil::MuteEventHandler(const CIPCMessage& message, Tree& tree) const {
    Put(tree, "MuteStatus", message.m_bMuteStatus ? "1" : "0");
}

void CJsonMessageUtil::ActiveDeviceChangedHandler(const CIPCMessage& message, Tree& tree) const {
    Put(tree, "DeviceInstanceId", message.m_headset.m_strDeviceInstanceId);
    PutFlag(tree, "SupportedDevice", message.m_bSupportedDevice);
}

void CJsonMessageUtil::SPLoginStatusEventHandler(const CIPCMessage& message, Tree& tree) const {
    PutFlag(tree, "Status", message.m_bLoginStatus);
}

void CJsonMessageUtil::HSCallEventHandler(const CIPCMessage& message, Tree& tree) const {
    Put(tree, "CallId", message.m_strCallId);
}

void CJsonMessageUtil::HSMuteUnMuteStatusHandler(const CIPCMessage& message, Tree& tree) const {
    Put(tree, "DeviceInstanceId", message.m_headset.m_strDeviceInstanceId);
    Put(tree, "MuteStatus", message.m_bMuteStatus ? "1" : "0");
}

void CJsonMessageUtil::DeviceEventHandler(const CIPCMessage& message, Tree& tree) const {
    const HeadsetInfo& headset = message.m_headset;
    Put(tree, "HeadsetName", headset.m_strHeadsetName);
    Put(tree, "DeviceInstanceId", headset.m_strDeviceInstanceId);
    Put(tree, "DeviceSerialNo", headset.m_strSerialNo);
    Put(tree, "HeadsetPath", headset.m_strHeadsetPath);
    Put(tree, "PID", headset.m_strPID);
    Put(tree, "VID", headset.m_strVID);
}

void CJsonMessageUtil::SystemInformation(const CIPCMessage& message, Tree& tree) const {
    Put(tree, "ProductName", message.m_strProductName);
    Put(tree, "Version", message.m_strProductVersion);
}

void CJsonMessageUtil::PresentingStatusHandler(const CIPCMessage& message, Tree& tree) const {
    PutFlag(tree, "PresentingStatus", message.m_bPresentingStatus);
}

void CJsonMessageUtil::IMNotificationEventHandler(const CIPCMessage&, Tree&) const {}

void CJsonMessageUtil::SPPresenceHandler(const CIPCMessage& message, Tree& tree) const {
    Put(tree, "Presence", message.m_strPresence);
}

void CJsonMessageUtil::DNDStatusHandler(const CIPCMessage& message, Tree& tree) const {
    PutFlag(tree, "DNDStatus", message.m_bDNDStatus);
}

// Readers: every key of the event first, then one warning for all that were missing or bad.

void CJsonMessageUtil::IPCLoginAndLogoutEventHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_strSoftphoneName = GetJSONValue(tree, "SoftphoneName", std::string(), errors);
    message.m_strSoftphoneBrandName = GetJSONValue(tree, "SoftphoneBrandName", std::string(), errors);
    message.m_strSoftphoneVersion = GetJSONValue(tree, "SoftphoneVersion", std::string(), errors);
    message.m_bOffhookSupport = GetJSONValue(tree, "OffhookSupport", true, errors);
    message.m_bRedialSupport = GetJSONValue(tree, "RedialSupport", true, errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCCallEventHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_strCallId = GetJSONValue(tree, "CallId", std::string(), errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCMuteEventHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_bMuteStatus = GetJSONValue(tree, "MuteStatus", false, errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCActiveDeviceChangedHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_headset.m_strDeviceInstanceId = GetJSONValue(tree, "DeviceInstanceId", std::string(), errors);
    message.m_bSupportedDevice = GetJSONValue(tree, "SupportedDevice", true, errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCSPLoginStatusEventHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_bLoginStatus = GetJSONValue(tree, "Status", false, errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCHSCallEventHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_strCallId = GetJSONValue(tree, "CallId", std::string(), errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCHSMuteUnMuteStatusHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_headset.m_strDeviceInstanceId = GetJSONValue(tree, "DeviceInstanceId", std::string(), errors);
    message.m_bMuteStatus = GetJSONValue(tree, "MuteStatus", false, errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCDeviceEventHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    HeadsetInfo& headset = message.m_headset;
    headset.m_strHeadsetName = GetJSONValue(tree, "HeadsetName", std::string(), errors);
    headset.m_strDeviceInstanceId = GetJSONValue(tree, "DeviceInstanceId", std::string(), errors);
    headset.m_strFriendlyName = GetJSONValue(tree, "DeviceFriendlyName", std::string(), errors);
    headset.m_strSerialNo = GetJSONValue(tree, "DeviceSerialNo", std::string(), errors);
    headset.m_strHeadsetPath = GetJSONValue(tree, "HeadsetPath", std::string(), errors);
    headset.m_strPID = GetJSONValue(tree, "PID", std::string(), errors);
    headset.m_strVID = GetJSONValue(tree, "VID", std::string(), errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCSystemInformation(const Tree& tree, CIPCMessage& message) const {
    m_rLogger.WriteLog(LEVEL_DEBUG, "IPCSystemInformation Start");
    std::string errors;
    message.m_strProductName = GetJSONValue(tree, "ProductName", std::string(), errors);
    message.m_strProductVersion = GetJSONValue(tree, "Version", std::string(), errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCPresentingStatusHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_bPresentingStatus = GetJSONValue(tree, "PresentingStatus", false, errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCIMNotificationEventHandler(const Tree&, CIPCMessage&) const {
    m_rLogger.WriteLog(LEVEL_DEBUG, "IPCIMNotificationEventHandler");
}

void CJsonMessageUtil::IPCSPPresenceHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_strPresence = GetJSONValue(tree, "Presence", std::string(), errors);
    WarnOnce(errors);
}

void CJsonMessageUtil::IPCDNDStatusHandler(const Tree& tree, CIPCMessage& message) const {
    std::string errors;
    message.m_bDNDStatus = GetJSONValue(tree, "DNDStatus", false, errors);
    WarnOnce(errors);
}

} // namespace kolt_sdk::internal::secure_ipc
