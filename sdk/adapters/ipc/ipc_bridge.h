#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/ipc/ipc_call_control_listener.h"
#include "sdk/adapters/ipc/secure_ipc_server.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/cj_presence_finder.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::ipc_bridge {

// What the adapter answers a softphone's "MSG_SYSTEM_INFO" with.
inline const std::string g_strSystemProductName = "KOLTSDK";
inline const std::string g_strSystemProductVersion = "12.4.0.5478";

// The adapter of one softphone on the secure IPC channel, one per connected client id: the softphone's
// messages become device-library events, and the headset listener's requests go back to the softphone
// through the secure server. The call-control object exists while the softphone is logged in.
//
// Messages arrive on the transport's thread, the hub sets the preferred flag from its threads and the
// listener calls in on the library's threads: the flag is atomic, the rest of the shared state sits
// under one mutex that is never held across a call into the library, the hub or the server.
class CIpcBridge : public softphone_hub::ISPAdapterInterface, public IIpcBridgeInterface {
public:
    CIpcBridge(std::vector<uint8_t> clientId, std::shared_ptr<internal::secure_ipc_server::ISecureIPCServer> server,
               std::shared_ptr<logmanager::ILogManager> logManager, softphone_hub::ISPAdapterListener& hubListener);
    // Logs the softphone out first.
    ~CIpcBridge() override;

    CIpcBridge(const CIpcBridge&) = delete;
    CIpcBridge& operator=(const CIpcBridge&) = delete;

    // Every message of this client; on the transport's thread.
    void HandleSoftphoneEvents(const CIPCMessage& message);
    std::string GetSoftphoneName() const;

    // ISPAdapterInterface
    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    std::string GetID() const override;

    // IIpcBridgeInterface
    std::string GetDefaultHeadsetInstanceID() override;
    bool SendMessageToSoftphone(const CIPCMessage& message) override;
    bool IsPreferredSP() override;

private:
    using Handler = void (CIpcBridge::*)(const CIPCMessage&);

    void Log(const char* component, int line, const std::string& text, int level = logmanager::LOG_DEBUG) const;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> EventHandler() const;

    void LoginEventHandler(const CIPCMessage& message);
    void LogoutEventHandler(const CIPCMessage& message);
    void ActiveDeviceChangedEventHandler(const CIPCMessage& message);
    void SetIMNotificationEvent(const CIPCMessage& message);
    void IncomingCallEventHandler(const CIPCMessage& message);
    void OutgoingCallEventHandler(const CIPCMessage& message);
    void ActiveCallEventHandler(const CIPCMessage& message);
    void MuteAndUnmuteEventHandler(const CIPCMessage& message);
    void HoldCallEventHandler(const CIPCMessage& message);
    void EndCallEventHandler(const CIPCMessage& message);
    void SystemInformationEventHandler(const CIPCMessage& message);
    void SetPresentingContentStatus(const CIPCMessage& message);
    void SetPresenceStatus(const CIPCMessage& message);
    void SetDNDStatus(const CIPCMessage& message);
    void ConstructCJPresenceFinder();
    void DestroyCallControlInterface();

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::shared_ptr<internal::secure_ipc_server::ISecureIPCServer> m_pServer;
    AdapterCommon::CCallControlLogger m_callControlLogger;
    CCallControlListener m_callControlListener;
    softphone_hub::ISPAdapterListener& m_rHubListener;
    // Declared after the logger and the listener it was given, so it goes before them. Transport thread.
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_pCallControl;
    std::shared_ptr<cj_presence_finder::CJPresenceFinder> m_pPresenceFinder; // transport thread
    const std::vector<uint8_t> m_clientId;
    std::atomic<bool> m_bPreferred{false};

    mutable std::mutex m_mutex;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pEventHandler;
    std::string m_strSoftphoneName;
    std::string m_strSoftphoneBrandName;
    std::string m_strSoftphoneVersion;
    std::string m_strDefaultHeadsetInstanceId;

    static const std::map<internal::secure_ipc::Events, Handler> m_mapSoftphoneMessageHandler;
};

} // namespace kolt_sdk::ipc_bridge
