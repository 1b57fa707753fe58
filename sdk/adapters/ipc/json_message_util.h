#pragma once

#include <map>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "sdk/adapters/ipc/ipc_message.h"
#include "sdk/adapters/ipc/secure_ipc_logger.h"

namespace kolt_sdk::internal::secure_ipc {

// The wire word of an event; "MSG_UNKNOWN" for any number outside the set.
std::string EventName(Events event);

// Turns messages into the channel's JSON text and back.
class IJsonMessageUtil {
public:
    virtual ~IJsonMessageUtil() = default;
    virtual std::string MessageToJsonStr(const CIPCMessage& message) = 0;
    // A message of event 0 for any text it cannot use.
    virtual CIPCMessage JsonStrToMessage(const std::string& text) = 0;
    virtual std::string GetString(Events event) = 0;
};

// Every value is written as a JSON string; reading takes any JSON type's text. Faults of the JSON
// reader and writer and missing or bad keys are logged, never thrown. Safe from any thread.
class CJsonMessageUtil : public IJsonMessageUtil {
public:
    explicit CJsonMessageUtil(ISecureIPCLogger& logger);

    std::string MessageToJsonStr(const CIPCMessage& message) override;
    CIPCMessage JsonStrToMessage(const std::string& text) override;
    std::string GetString(Events event) override;

private:
    using Tree = boost::property_tree::ptree;
    using Writer = void (CJsonMessageUtil::*)(const CIPCMessage&, Tree&) const;
    using Reader = void (CJsonMessageUtil::*)(const Tree&, CIPCMessage&) const;

    void initializeEventMap();
    Tree CreateJSON(const CIPCMessage& message) const;
    CIPCMessage CreateIPCMessage(const Tree& tree) const;
    Events GetMessageEvent(const Tree& tree) const;
    std::string GetJSONValue(const Tree& tree, const std::string& key, const std::string& fallback,
                             std::string& errors) const;
    bool GetJSONValue(const Tree& tree, const std::string& key, bool fallback, std::string& errors) const;
    void WarnOnce(const std::string& errors) const;

    // Writers, one per group of events.
    void LoginAndLogoutEventHandler(const CIPCMessage& message, Tree& tree) const;
    void CallEventHandler(const CIPCMessage& message, Tree& tree) const;
    void MuteEventHandler(const CIPCMessage& message, Tree& tree) const;
    void ActiveDeviceChangedHandler(const CIPCMessage& message, Tree& tree) const;
    void SPLoginStatusEventHandler(const CIPCMessage& message, Tree& tree) const;
    void HSCallEventHandler(const CIPCMessage& message, Tree& tree) const;
    void HSMuteUnMuteStatusHandler(const CIPCMessage& message, Tree& tree) const;
    void DeviceEventHandler(const CIPCMessage& message, Tree& tree) const;
    void SystemInformation(const CIPCMessage& message, Tree& tree) const;
    void PresentingStatusHandler(const CIPCMessage& message, Tree& tree) const;
    void IMNotificationEventHandler(const CIPCMessage& message, Tree& tree) const;
    void SPPresenceHandler(const CIPCMessage& message, Tree& tree) const;
    void DNDStatusHandler(const CIPCMessage& message, Tree& tree) const;

    // Readers, the same groups.
    void IPCLoginAndLogoutEventHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCCallEventHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCMuteEventHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCActiveDeviceChangedHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCSPLoginStatusEventHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCHSCallEventHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCHSMuteUnMuteStatusHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCDeviceEventHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCSystemInformation(const Tree& tree, CIPCMessage& message) const;
    void IPCPresentingStatusHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCIMNotificationEventHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCSPPresenceHandler(const Tree& tree, CIPCMessage& message) const;
    void IPCDNDStatusHandler(const Tree& tree, CIPCMessage& message) const;

    ISecureIPCLogger& m_rLogger;
    std::map<std::string, Events> m_mapEventNames; // read-only after construction

    static const std::map<Events, Writer> m_mapSerializeMessageHandler;
    static const std::map<Events, Reader> m_mapDeserializeMessageHandler;
};

} // namespace kolt_sdk::internal::secure_ipc
