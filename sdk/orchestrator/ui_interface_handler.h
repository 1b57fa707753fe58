#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logkeeper/log_manager.h"
#include "sdk/orchestrator/bl_config_manager.h"
#include "sdk/orchestrator/isdk_data_manager.h"
#include "sdk/orchestrator/iui_interface_handler.h"
#include "sdk/uibridge/inative_ui.h"
#include "sdk/uibridge/iui_bridge_factory.h"

namespace kolt_sdk::orchestrator {

// The orchestrator's bridge to the UI bridge, through which the desktop application sees the headsets,
// calls and presence. StartUIListener makes the UI bridge and starts its websocket; the handler does not
// answer the bridge's requests yet (no IUIInterface is registered, so the clients hear that), and the
// events end here: the handler keeps the connected headsets and logs what it would send.
//
// The device library calls the events on its threads while the orchestrator wires and resets the
// handler, so the links and the headset list are kept under one lock.
class CUIInterfaceHandler : public IUIInterfaceHandler {
public:
    // Makes (or returns) the process-wide UI bridge factory.
    using UiBridgeFactoryMaker =
        std::function<std::shared_ptr<uibridge::IUiBridgeFactory>(std::shared_ptr<logmanager::ILogManager>)>;

    // Without createUiBridge the listener cannot start.
    CUIInterfaceHandler(std::shared_ptr<logmanager::ILogManager> logManager,
                        std::shared_ptr<ISDKDataManager> dataManager, std::shared_ptr<IBLConfigManager> blConfigManager,
                        UiBridgeFactoryMaker createUiBridge = {});
    ~CUIInterfaceHandler() override = default;

    CUIInterfaceHandler(const CUIInterfaceHandler&) = delete;
    CUIInterfaceHandler& operator=(const CUIInterfaceHandler&) = delete;

    void ResetUIInterfaceHandler() override;
    void StartUIListener() override;
    void SetPlatformInterfaceHandler(std::shared_ptr<IPlatformInterfaceHandler> handler) override;
    void SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) override;
    void NotifyConnectedHSList(const std::vector<HeadsetInfo>& headsets, bool connected) override;
    void SendCallDetails(const std::string& softphoneName, const std::string& deviceName,
                         const std::string& deviceInstance, const std::string& callDirection,
                         const std::string& startTime, const std::string& endTime) override;
    void SendSPPresenceState(const std::string& deviceInstance, const std::string& state) override;
    void SendSPNewMessage(const std::string& deviceInstance) override;
    void NotifySPListChanged() override;
    void NotifyMSTeamsStateToUI() override;

    // The headsets last reported connected.
    std::vector<HeadsetInfo> GetConnectedHeadsets() const;
    std::string GetDefaultSoftphoneName() const;

private:
    std::shared_ptr<logmanager::ILogManager> LogManager() const;
    void Log(int level, const char* component, int line, const std::string& text) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::shared_ptr<ISDKDataManager> m_dataManager;
    std::shared_ptr<IBLConfigManager> m_blConfigManager;
    std::shared_ptr<CSDKPDSData> m_pdsData;
    std::shared_ptr<IPlatformInterfaceHandler> m_platformHandler;
    std::shared_ptr<ISoftphoneHubHandler> m_hubHandler;
    std::vector<HeadsetInfo> m_connectedHeadsets;
    UiBridgeFactoryMaker m_createUiBridge;
    std::shared_ptr<uibridge::INativeUI> m_nativeUI;
    std::string m_defaultSoftphone = "None";
};

} // namespace kolt_sdk::orchestrator
