#pragma once

#include <Poco/JSON/Object.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logkeeper/log_manager.h"
#include "sdk/uibridge/inative_ui.h"
#include "sdk/uibridge/iui_connection_handler.h"

namespace kolt_sdk::uibridge {

// The notifications to the UI clients: each sending operation builds one notification and hands it to
// the connection handler's fan-out. Callable on any thread.
class NativeUI : public INativeUI {
public:
    // Takes the connection handler from the factory.
    explicit NativeUI(std::shared_ptr<logmanager::ILogManager> logManager);
    NativeUI(std::shared_ptr<logmanager::ILogManager> logManager,
             std::shared_ptr<IUIConnectionHandler> connectionHandler);
    ~NativeUI() override = default;

    NativeUI(const NativeUI&) = delete;
    NativeUI& operator=(const NativeUI&) = delete;

    bool StartUIListener(std::string& error) override;
    void StopUIListener() override;
    void HSIconStateChanged(UiRecords::HSIconState state) override;
    void CCSettingsChanged(const std::string& settings) override;
    void KBLSettingsChanged(const std::string& settings) override;
    void SoftphoneConnChanged(std::vector<UiRecords::UISoftphonepDetails> softphones) override;
    void HeadsetConnChanged(bool connected, const HeadsetInfo headset) override;
    void CallControlTerminated() override;
    void DefaultSoftphoneChanged(const std::string softphoneName) override;
    void SendConnectedHSListToUI(const std::vector<HeadsetInfo> headsets) override;
    void SendAvailableSPListToUI(std::vector<UiRecords::UISoftphonepDetails> softphones) override;
    void SendApplicationStateToUI(int state) override;
    void SendSPPresenceStateToUI(const std::string deviceInstance, const std::string presence) override;
    void SendSFNewMessageDetailsToUI(const std::string deviceInstance) override;
    void SendCallDetailsToUI(const std::string softphoneName, const std::string deviceName,
                             const std::string deviceInstance, const std::string callDirection,
                             const std::string startTime, const std::string endTime) override;

    void GetCommonFormatJson(Poco::JSON::Object& envelope, const std::string& name, Poco::JSON::Object& data) const;
    std::string GetBusylightState(const std::string& presence) const;

    // What the recording operations last recorded.
    std::string GetHeadsetListText() const;
    std::string GetSoftphoneListText() const;
    std::string GetApplicationStateText() const;

private:
    // Builds the envelope around data and hands it to the fan-out; logs it at debug level when tag is set.
    void Notify(const std::string& name, Poco::JSON::Object& data, const char* tag = nullptr, bool indented = false);
    // Sends the settings object under member; a text that is not a JSON object is logged and sends nothing.
    void SettingsChanged(const std::string& member, const std::string& settings, const char* operation);
    void Log(int level, const char* component, int line, const std::string& text) const;

    // The three recording operations may run on different threads at once: one mutex keeps each text
    // and its flag whole.
    mutable std::mutex m_recordMutex;
    std::condition_variable m_headsetListSignal;
    std::condition_variable m_softphoneListSignal;
    std::condition_variable m_applicationStateSignal;
    std::string m_softphoneListText;
    std::string m_headsetListText;
    std::string m_applicationStateText;
    bool m_headsetListReady = false;
    bool m_softphoneListReady = false;
    bool m_applicationStateReady = false;
    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::shared_ptr<IUIConnectionHandler> m_connectionHandler;
};

} // namespace kolt_sdk::uibridge
