#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/zoom/zoom_call_control_listener.h"
#include "sdk/adapters/zoom/zoom_sdk_wrapper.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::zoombridge {

// The adapter of the Zoom client, one per process while the client runs. It connects to the Zoom client
// SDK, logs the softphone "Zoom" in to the device library, turns Zoom's audio and presence reports into
// call events under the one call id "1", and carries the headset's answer, end and mute out on Zoom.
// Its call state, the active adapter and the SDK wrapper share ZoomBridgeMutex.
class CZoomImpl : public softphone_hub::ISPAdapterInterface,
                  public IZoomCallInterface,
                  public std::enable_shared_from_this<CZoomImpl> {
    struct Passkey {}; // made only by CreateInstance

public:
    // The first call creates the adapter and logs it in; later calls, until Destroy, return it unchanged
    // and ignore their arguments.
    static std::shared_ptr<CZoomImpl> CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                     std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    // Logs out and disconnects; the adapter is no longer the active one.
    void Destroy();
    void Disconnect();

    CZoomImpl(Passkey, std::shared_ptr<logmanager::ILogManager> logManager);
    ~CZoomImpl() override = default;

    // ISPAdapterInterface
    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    std::string GetID() const override;
    bool IsPreferredSP() const { return m_bIsPreferredSP; }

    // The framework's reports, from the delegate on the SDK's thread.
    static void ZoomAudioCallBack(const AudioData_s* data);
    static void ZoomPresenceCallBack(const IMPresenceData_s* data);

    // IZoomCallInterface, from the headset listener on the device library's threads.
    void CallEnded() override;
    void CallAccepted(const std::string& callId) override;
    bool MuteCall(bool mute) override;
    void InformHeadsetAvailable(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void InformHeadsetRemoved(const kolt::callcontrol::sdk::DeviceInfo& device) override;
    void InformHeadsetConnected(const kolt::callcontrol::sdk::DeviceInfo& device) override;

    // The headset name that picks Zoom's active device among the available headsets; empty at start.
    std::string GetConnectedHSName() const;
    void SetConnectedHSName(std::string_view name);

    // For tests: the call state.
    int GetActiveCallCount() const;
    static std::string GetActiveCallID();
    std::vector<kolt::callcontrol::sdk::DeviceInfo> GetAvailableHeadsets() const;

private:
    // Under ZoomBridgeMutex.
    bool Connect() const;
    void ProcessLoginEvents(const std::shared_ptr<softphone_hub::IInstalledSPFinder>& finder);
    void HandleAudio(int32_t status, kolt::callcontrol::sdk::ISoftphoneEventHandler& handler);
    void HandlePresence(int32_t status, kolt::callcontrol::sdk::ISoftphoneEventHandler& handler);

    // Under m_headsetListMutex.
    void DeviceListUpdated();
    bool ZoomMatchingDevice(kolt::callcontrol::sdk::DeviceInfo& device) const;

    void Log(const char* tag, int line, const std::string& text, int level = logmanager::LOG_DEBUG) const;

    // The active adapter and the active call's id; under ZoomBridgeMutex.
    static std::shared_ptr<CZoomImpl> m_pActiveInstance;
    static std::string m_strActiveCallID;

    std::atomic<bool> m_bIsPreferredSP{false};
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    AdapterCommon::CCallControlLogger m_callControlLogger;

    // Under ZoomBridgeMutex.
    bool m_bConnected = false;
    bool m_bIsLoggedIn = false;
    bool m_bCallEndedByHeadset = false;
    int32_t m_iActiveCallCount = 0;
    std::shared_ptr<CZoomCallControlListener> m_pCallControlListener;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_pSoftphoneEventHandler;
    // Declared after the logger and the listener it was given, so it goes before them.
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_pCallControl;

    mutable std::mutex m_headsetListMutex; // taken before ZoomBridgeMutex, never after
    std::vector<kolt::callcontrol::sdk::DeviceInfo> m_availableHeadsets;
    std::string m_strConnectedHSName;
};

} // namespace kolt_sdk::zoombridge
