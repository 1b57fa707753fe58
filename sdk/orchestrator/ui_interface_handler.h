#pragma once

#include <Poco/JSON/Object.h>
#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <map>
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
#include "sdk/uibridge/iui_interface.h"

namespace kolt_sdk::orchestrator {

// The JSON texts of the children of the node at `key` ("." separates levels), in order; empty with
// `error` set when the path does not exist.
std::vector<std::string> GetJSONArrayValue(const boost::property_tree::ptree& tree, const std::string& key,
                                           std::string& error);

// The orchestrator's bridge to the UI bridge. Its IUIInterfaceHandler face carries the device, call,
// presence and softphone-list events towards the desktop application through the bridge's NativeUI;
// its IUIInterface face answers the bridge's requests from the settings store, the busylight settings,
// the device platform and the softphone hub, and applies the settings the UI changes.
//
// Made in two steps: the constructor creates the UI bridge factory, RegisterWithUIBridge (once the
// owner's shared pointer exists) hands the factory this handler's interface, so the factory shares the
// one ownership instead of starting a second.
//
// The device library calls the events on its threads while the executor runs the requests and the
// orchestrator wires and resets the handler: the links, the headset list and the two texts are kept
// under one lock, and no partner is called while it is held.
class CUIInterfaceHandler : public IUIInterfaceHandler,
                            public uibridge::IUIInterface,
                            public std::enable_shared_from_this<CUIInterfaceHandler> {
public:
    // Makes (or returns) the process-wide UI bridge factory.
    using UiBridgeFactoryMaker =
        std::function<std::shared_ptr<uibridge::IUiBridgeFactory>(std::shared_ptr<logmanager::ILogManager>)>;

    // Without createUiBridge there is no UI bridge: events are dropped and the listener cannot start.
    CUIInterfaceHandler(std::shared_ptr<logmanager::ILogManager> logManager,
                        std::shared_ptr<ISDKDataManager> dataManager, std::shared_ptr<IBLConfigManager> blConfigManager,
                        UiBridgeFactoryMaker createUiBridge = {});
    ~CUIInterfaceHandler() override = default;

    CUIInterfaceHandler(const CUIInterfaceHandler&) = delete;
    CUIInterfaceHandler& operator=(const CUIInterfaceHandler&) = delete;

    // The second step of creation: registers with the factory and takes its NativeUI. The handler must
    // be owned by a shared pointer.
    void RegisterWithUIBridge();

    // IUIInterfaceHandler
    void ResetUIInterfaceHandler() override;
    void StartUIListener() override;
    void SetPlatformInterfaceHandler(std::shared_ptr<IPlatformInterfaceHandler> handler) override;
    void SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) override;
    void NotifyConnectedHSList(const std::vector<HeadsetInfo>& headsets, bool connected) override;
    void NotifyActiveDeviceChanged(const HeadsetInfo headset, bool connected) override;
    void SendCallDetails(const std::string& softphoneName, const std::string& deviceName,
                         const std::string& deviceInstance, const std::string& callDirection,
                         const std::string& startTime, const std::string& endTime) override;
    void SendCallState(const std::string& callId, appdefs::CallState state) override;
    void SendSPPresenceState(const std::string& deviceInstance, const std::string& state) override;
    void SendSPNewMessage(const std::string& deviceInstance) override;
    void NotifyMSTeamsStateToUI() override;
    void NotifySPListChanged() override;

    // uibridge::IUIInterface
    void GetConnectedHSList(std::vector<HeadsetInfo>& headsets) override;
    std::string SetBLConfig(const std::string& settings) override;
    std::string GetBLConfig() const override;
    std::string GetBLCurrentState(std::string& deviceInstance) const override;
    std::string NotifyDeviceUpgrade(const std::string& request) override;
    void NotifyDeviceState(const std::string& deviceInstance, const std::string& state) override;
    void GetCCSettingsFromUI(std::shared_ptr<UICCSettingsDetails> settings) override;
    void SendAvailableSPListToUI(common_utils::SoftphoneInfoList& softphones) override;
    void SendCCSettingsToUI(std::string& settings) override;
    void GetCCSettings(std::string& settings) override;
    void GetApplicationState(std::string& state) override;

    // Whether a busylight settings reply says the ringtone or its volume changed.
    bool IsRingtonePreviewEnabled(const std::string& reply) const;
    void GetDefaultSettingForUI(std::map<std::string, Poco::JSON::Object>& settings) const;
    // The first stored headset whose device path, or failing that whose name, holds id (any case).
    HeadsetInfo GetHSInfo(const std::string& id) const;

    // The headsets last reported connected.
    std::vector<HeadsetInfo> GetConnectedHeadsets() const;
    std::string GetDefaultSoftphoneName() const;

private:
    std::shared_ptr<logmanager::ILogManager> LogManager() const;
    void Log(int level, const char* component, int line, const std::string& text) const;
    std::shared_ptr<uibridge::INativeUI> NativeUI() const;
    std::shared_ptr<IPlatformInterfaceHandler> Platform() const;
    std::shared_ptr<ISoftphoneHubHandler> Hub() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::shared_ptr<ISDKDataManager> m_dataManager;
    std::shared_ptr<IBLConfigManager> m_blConfigManager;
    std::shared_ptr<CSDKPDSData> m_pdsData;
    std::shared_ptr<uibridge::INativeUI> m_nativeUI;
    std::shared_ptr<IPlatformInterfaceHandler> m_platformHandler;
    std::shared_ptr<ISoftphoneHubHandler> m_hubHandler;
    std::vector<HeadsetInfo> m_connectedHeadsets;
    std::string m_defaultSoftphone = "None";
    std::string m_lastCCSettings;
    std::shared_ptr<uibridge::IUiBridgeFactory> m_uiBridgeFactory;
};

} // namespace kolt_sdk::orchestrator
