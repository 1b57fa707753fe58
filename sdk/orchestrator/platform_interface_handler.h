#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/orchestrator/iplatform_interface_handler.h"

namespace kolt_sdk::orchestrator {

// Owns the device library's platform and is its listener. Device events are passed on directly, on the
// library's thread, to the UI and softphone hub handlers.
//
// The library reports from the moment the platform exists, also while the orchestrator is still wiring
// the handlers or already taking them down, so the links are kept under a lock and copied out before
// they are called. Calls into the platform run under the same lock (the library reports on its own
// threads, never from inside a call), so a reset never deletes the platform under a running call.
class CPlatformInterfaceHandler : public IPlatformInterfaceHandler, public kolt::callcontrol::sdk::IPlatformListener {
public:
    // Creates the device platform and hands it the busylight settings and the audio mode.
    CPlatformInterfaceHandler(std::shared_ptr<logmanager::ILogManager> logManager, const BLConfigValues& settings,
                              bool audioMode);
    // Deletes the platform when no reset did, so the library never calls into a freed listener.
    ~CPlatformInterfaceHandler() override;

    CPlatformInterfaceHandler(const CPlatformInterfaceHandler&) = delete;
    CPlatformInterfaceHandler& operator=(const CPlatformInterfaceHandler&) = delete;

    // IPlatformInterfaceHandler
    void SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler> handler) override;
    void SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) override;
    std::string GetApplicationState() const override;
    std::vector<HeadsetInfo> GetConnectedHSList() const override;
    std::vector<HeadsetInfo> GetConnectedBLList() const override;
    void SetBLConfig(const BLConfigValues& settings, bool ringtonePreview) override;
    std::string GetBLPresenceState(std::string& deviceInstance) const override;
    void NotifyDeviceUpgrade(DeviceUpgrade kind, bool underWay, const std::string& deviceInstance) override;
    void SetDefaultSoftphone(const std::string& softphoneName) override;
    void SetAudioMode(bool on) override;
    void ResetPlatformInterfaceHandler() override;

    // IPlatformListener, on the library's threads
    void NotifyHSConnected(const std::vector<kolt::callcontrol::sdk::DeviceInfo>& headsets) override;
    void NotifyHSDisconnected(const std::vector<kolt::callcontrol::sdk::DeviceInfo>& headsets) override;
    void NotifyBLConnected(const std::vector<kolt::callcontrol::sdk::DeviceInfo>& busylights) override;
    void NotifyBLDisconnected(const std::vector<kolt::callcontrol::sdk::DeviceInfo>& busylights) override;
    void NotifyCallDetails(const std::string& softphoneName, const std::string& deviceName,
                           const std::string& deviceInstance, const std::string& callDirection,
                           const std::string& startTime, const std::string& endTime) override;
    void NotifyBLPresenceState(const std::string& state, const std::string& softphone) override;
    void NotifyLastUsedSoftphoneChanged(const std::string& softphoneName) override;

    // The library's executor thread; empty (with an error in the log) without a platform, and every task
    // handed to the service's executor is then dropped.
    std::shared_ptr<kolt::callcontrol::sdk::ITaskExecutor> GetTaskExecutor() const;
    void SetBLConfigToBLController(const BLConfigValues& settings, bool ringtonePreview);
    std::vector<HeadsetInfo>
    GetAvailableHSListFromDeviceInfoList(const std::vector<kolt::callcontrol::sdk::DeviceInfo>& devices) const;
    // "VID_<vendor>&PID_00<product>", each id the low 16 bits in lower-case hex without leading zeros.
    std::string GetDevicePathFromHSInfo(const kolt::callcontrol::sdk::DeviceInfo& device) const;
    void SetAudioLinkToHSController(bool on);

private:
    std::shared_ptr<logmanager::ILogManager> LogManager() const;
    void Log(int level, const char* component, int line, const std::string& text) const;
    std::shared_ptr<IUIInterfaceHandler> UIHandler() const;
    void NotifyHSList(const std::vector<kolt::callcontrol::sdk::DeviceInfo>& headsets, bool connected,
                      const char* component, int line, const std::string& noHandlerText);
    std::unique_ptr<kolt::callcontrol::sdk::IPlatformInterface> TakePlatform();

    mutable std::mutex m_mutex; // guards the four members below
    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::shared_ptr<IUIInterfaceHandler> m_pUIInterfaceHandler;
    std::shared_ptr<ISoftphoneHubHandler> m_pSoftphoneHubHandler;
    std::unique_ptr<kolt::callcontrol::sdk::IPlatformInterface> m_pPlatform;
    AdapterCommon::CCallControlLogger m_callControlLogger;
};

} // namespace kolt_sdk::orchestrator
