#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/orchestrator/isdk_data_manager.h"
#include "sdk/orchestrator/isoftphone_hub_handler.h"
#include "sdk/softphonehub/softphone_hub.h"

namespace kolt_sdk::orchestrator {

// The orchestrator's bridge to the softphone hub, which it creates. It keeps the default softphone and
// applies the rule for the case without one: the softphone the device library used last becomes the
// preferred one. As the hub's listener it passes the list changes on to the UI handler.
//
// The names are written on the main and executor threads and by the device library's report thread,
// the links during wiring and reset: all of it is kept under one lock, and the hub and the UI handler
// are called on copies taken under it.
class CSoftphoneHubHandler : public ISoftphoneHubHandler, public softphone_hub::ISoftphoneHubListener {
public:
    static constexpr const char* NO_DEFAULT_SOFTPHONE = "None";

    // refreshIntervalMs, softphonePriorities and xmlListenerPort are handed to the hub unchanged.
    CSoftphoneHubHandler(std::shared_ptr<logmanager::ILogManager> logManager, int32_t refreshIntervalMs,
                         const SoftphonePriorityMap& softphonePriorities, int32_t xmlListenerPort);
    ~CSoftphoneHubHandler() override;

    CSoftphoneHubHandler(const CSoftphoneHubHandler&) = delete;
    CSoftphoneHubHandler& operator=(const CSoftphoneHubHandler&) = delete;

    void ResetSoftphoneHubHandler() override;
    void SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler> handler) override;
    void SetDefaultSoftphone(const std::string& softphoneName) override;
    std::string GetDefaultSoftphone() const override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    common_utils::SoftphoneInfoList GetSupportedSPList() override;
    void NotifyLastUsedSoftphoneChanged(const std::string& softphoneName) override;

    void NotifyDefaultSPNotInstalled() override;
    void NotifyMSTeamsStateToUI() override;
    void NotifySPListChanged() override;
    void TCPPortModified(int port) override;

    // The default softphone as this handler sees it: "None" for none.
    std::string GetDefaultSoftphoneName() const;
    std::string GetLastUsedSoftphoneName() const;

private:
    void Log(int level, const char* component, int line, const std::string& text) const;
    std::shared_ptr<softphone_hub::ISoftphoneHub> Hub() const;
    std::shared_ptr<IUIInterfaceHandler> UIHandler() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::shared_ptr<softphone_hub::ISoftphoneHub> m_pSoftphoneHub;
    std::shared_ptr<IUIInterfaceHandler> m_pUIInterfaceHandler;
    std::string m_strLastUsedSP;
    std::string m_strDefaultSP = NO_DEFAULT_SOFTPHONE;
};

} // namespace kolt_sdk::orchestrator
