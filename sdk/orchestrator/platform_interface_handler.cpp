#include "sdk/orchestrator/platform_interface_handler.h"

#include <cstdint>
#include <cstdio>

#include "sdk/orchestrator/isoftphone_hub_handler.h"
#include "sdk/orchestrator/iui_interface_handler.h"

namespace kolt_sdk::orchestrator {

namespace sdk = kolt::callcontrol::sdk;
using logmanager::LOG_DEBUG;
using logmanager::LOG_ERROR;
using logmanager::LOG_WARNING;

namespace {

const std::string IM_NOTIFICATION_STATE = "IMNotification";
const std::string NO_UI_HANDLER = "Invalid UI interface handler";
// Kept as the service has always written it, for whoever searches the logs for it.
const std::string NO_UI_HANDLER_MISSPELT = "Invalid UI interfcae handler";
const std::string NO_PLATFORM = "Invalid SP/Platform interface handler";

std::string Hex16(int32_t id) {
    char text[8];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(static_cast<uint16_t>(id)));
    return text;
}

int LibraryUpgradeKind(DeviceUpgrade kind) {
    switch (kind) {
    case BL_DEVICE_UPGRADE:
        return 0;
    case BL_RINGTONE_UPGRADE:
        return 1;
    default:
        return 2;
    }
}

} // namespace

CPlatformInterfaceHandler::CPlatformInterfaceHandler(std::shared_ptr<logmanager::ILogManager> logManager,
                                                     const BLConfigValues& settings, bool audioMode)
    : m_pLogManager(logManager), m_callControlLogger(logManager) {
    Log(LOG_DEBUG, "CPlatformInterfaceHandler", __LINE__, "CPlatformInterfaceHandler Constructor");
    // The library may report from here on, before the other handlers are set.
    std::unique_ptr<sdk::IPlatformInterface> platform = sdk::CreatePlatformInterface(m_callControlLogger, *this, true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pPlatform = std::move(platform);
    }
    SetBLConfigToBLController(settings, false);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pPlatform) m_pPlatform->SetAudioMode(audioMode);
}

CPlatformInterfaceHandler::~CPlatformInterfaceHandler() {
    // Here rather than with the members: a running callback may still log through the library logger.
    // The delete waits for it, and none comes after.
    TakePlatform().reset();
}

std::unique_ptr<sdk::IPlatformInterface> CPlatformInterfaceHandler::TakePlatform() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_pPlatform);
}

std::shared_ptr<logmanager::ILogManager> CPlatformInterfaceHandler::LogManager() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pLogManager;
}

void CPlatformInterfaceHandler::Log(int level, const char* component, int line, const std::string& text) const {
    if (auto log = LogManager()) log->Log(level, component, line, text);
}

std::shared_ptr<IUIInterfaceHandler> CPlatformInterfaceHandler::UIHandler() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pUIInterfaceHandler;
}

void CPlatformInterfaceHandler::SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler> handler) {
    if (!handler) {
        Log(LOG_WARNING, __func__, __LINE__, NO_UI_HANDLER);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pUIInterfaceHandler = std::move(handler);
}

void CPlatformInterfaceHandler::SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) {
    if (!handler) {
        Log(LOG_WARNING, __func__, __LINE__, "Invalid SoftphoneHub handler");
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSoftphoneHubHandler = std::move(handler);
}

std::string CPlatformInterfaceHandler::GetApplicationState() const {
    Log(LOG_DEBUG, __func__, __LINE__, "Get application state from sdk");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pPlatform ? m_pPlatform->GetApplicationState() : std::string();
}

std::vector<HeadsetInfo> CPlatformInterfaceHandler::GetConnectedHSList() const {
    Log(LOG_DEBUG, __func__, __LINE__, "Get connected HS list from sdk");
    std::vector<sdk::DeviceInfo> devices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pPlatform) devices = m_pPlatform->GetConnectedHSList();
    }
    return GetAvailableHSListFromDeviceInfoList(devices);
}

std::vector<HeadsetInfo> CPlatformInterfaceHandler::GetConnectedBLList() const {
    Log(LOG_DEBUG, __func__, __LINE__, "Get connected BL list from sdk");
    std::vector<sdk::DeviceInfo> devices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pPlatform) devices = m_pPlatform->GetConnectedBLList();
    }
    return GetAvailableHSListFromDeviceInfoList(devices);
}

void CPlatformInterfaceHandler::SetBLConfig(const BLConfigValues& settings, bool ringtonePreview) {
    Log(LOG_DEBUG, __func__, __LINE__, "Set BL config to BL controller");
    SetBLConfigToBLController(settings, ringtonePreview);
}

std::string CPlatformInterfaceHandler::GetBLPresenceState(std::string& deviceInstance) const {
    deviceInstance.clear();
    Log(LOG_DEBUG, __func__, __LINE__, "Get Busylight current state from sdk");
    std::string state;
    bool havePlatform = false;
    bool haveSoftphone = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pPlatform) {
            havePlatform = true;
            std::string softphone;
            state = m_pPlatform->GetActiveBLState(softphone);
            haveSoftphone = !softphone.empty();
            if (haveSoftphone) deviceInstance = m_pPlatform->GetSoftphoneDeviceInstance(softphone);
        }
    }
    if (!havePlatform) {
        Log(LOG_WARNING, __func__, __LINE__, NO_PLATFORM);
    } else if (!haveSoftphone) {
        Log(LOG_WARNING, __func__, __LINE__, "Sofpthone is not set or available");
    }
    return state;
}

void CPlatformInterfaceHandler::NotifyDeviceUpgrade(DeviceUpgrade kind, bool underWay,
                                                    const std::string& deviceInstance) {
    Log(LOG_DEBUG, __func__, __LINE__, "Notify device upgrade status to BL controller");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pPlatform) m_pPlatform->NotifyDeviceUpgrade(LibraryUpgradeKind(kind), underWay, deviceInstance);
}

void CPlatformInterfaceHandler::SetDefaultSoftphone(const std::string& softphoneName) {
    Log(LOG_DEBUG, __func__, __LINE__, "Set default softphone to sdk");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pPlatform) m_pPlatform->SetDefaultSoftphone(softphoneName);
}

void CPlatformInterfaceHandler::SetAudioMode(bool on) {
    Log(LOG_DEBUG, __func__, __LINE__, std::string("Set Audio Mode from sdk to ") + (on ? "true" : "false"));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pPlatform) m_pPlatform->SetAudioMode(on);
}

void CPlatformInterfaceHandler::ResetPlatformInterfaceHandler() {
    std::unique_ptr<sdk::IPlatformInterface> platform = TakePlatform();
    if (platform) {
        Log(LOG_DEBUG, __func__, __LINE__, "Reset Kolt PlatformInterface");
        // Outside the lock: the delete waits for a running callback, which may be waiting for the lock.
        platform.reset();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pUIInterfaceHandler.reset();
    m_pLogManager.reset();
}

void CPlatformInterfaceHandler::NotifyHSList(const std::vector<sdk::DeviceInfo>& headsets, bool connected,
                                             const char* component, int line, const std::string& noHandlerText) {
    Log(LOG_DEBUG, component, line, "Notify available hs list to UI: " + std::to_string(headsets.size()));
    std::shared_ptr<IUIInterfaceHandler> ui = UIHandler();
    if (!ui) {
        Log(LOG_DEBUG, component, line, noHandlerText);
        return;
    }
    ui->NotifyConnectedHSList(GetAvailableHSListFromDeviceInfoList(headsets), connected);
}

void CPlatformInterfaceHandler::NotifyHSConnected(const std::vector<sdk::DeviceInfo>& headsets) {
    NotifyHSList(headsets, true, __func__, __LINE__, NO_UI_HANDLER);
}

void CPlatformInterfaceHandler::NotifyHSDisconnected(const std::vector<sdk::DeviceInfo>& headsets) {
    NotifyHSList(headsets, false, __func__, __LINE__, NO_UI_HANDLER_MISSPELT);
}

void CPlatformInterfaceHandler::NotifyBLConnected(const std::vector<sdk::DeviceInfo>& busylights) {
    Log(LOG_DEBUG, __func__, __LINE__, "Ignoring BL Connected callback: " + std::to_string(busylights.size()));
}

void CPlatformInterfaceHandler::NotifyBLDisconnected(const std::vector<sdk::DeviceInfo>& busylights) {
    Log(LOG_DEBUG, __func__, __LINE__, "Notify BL disconnected to UI: " + std::to_string(busylights.size()));
}

void CPlatformInterfaceHandler::NotifyCallDetails(const std::string& softphoneName, const std::string& deviceName,
                                                  const std::string& deviceInstance, const std::string& callDirection,
                                                  const std::string& startTime, const std::string& endTime) {
    Log(LOG_DEBUG, __func__, __LINE__,
        "Notify call details to UI: " + softphoneName + " " + deviceName + " " + deviceInstance + " " + callDirection +
            " " + startTime + " " + endTime);
    std::shared_ptr<IUIInterfaceHandler> ui = UIHandler();
    if (!ui) {
        Log(LOG_DEBUG, __func__, __LINE__, NO_UI_HANDLER_MISSPELT);
        return;
    }
    ui->SendCallDetails(softphoneName, deviceName, deviceInstance, callDirection, startTime, endTime);
}

void CPlatformInterfaceHandler::NotifyBLPresenceState(const std::string& state, const std::string& softphone) {
    Log(LOG_DEBUG, __func__, __LINE__, "Notify BLState to UI: " + state + " from softphone " + softphone);
    std::string deviceInstance;
    bool havePlatform = false;
    std::shared_ptr<IUIInterfaceHandler> ui;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        havePlatform = m_pPlatform != nullptr;
        if (havePlatform && !softphone.empty()) deviceInstance = m_pPlatform->GetSoftphoneDeviceInstance(softphone);
        ui = m_pUIInterfaceHandler;
    }
    if (!havePlatform) {
        Log(LOG_WARNING, __func__, __LINE__, NO_PLATFORM);
    } else if (softphone.empty()) {
        Log(LOG_WARNING, __func__, __LINE__, "Sofpthone is not known");
    }
    if (!ui) {
        Log(LOG_DEBUG, __func__, __LINE__, NO_UI_HANDLER);
        return;
    }
    if (state == IM_NOTIFICATION_STATE) {
        ui->SendSPNewMessage(deviceInstance);
    } else {
        ui->SendSPPresenceState(deviceInstance, state);
    }
}

void CPlatformInterfaceHandler::NotifyLastUsedSoftphoneChanged(const std::string& softphoneName) {
    Log(LOG_DEBUG, __func__, __LINE__, "Setting last sp used to sdk " + softphoneName);
    std::shared_ptr<ISoftphoneHubHandler> hub;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hub = m_pSoftphoneHubHandler;
    }
    if (hub) hub->NotifyLastUsedSoftphoneChanged(softphoneName);
}

std::shared_ptr<sdk::ITaskExecutor> CPlatformInterfaceHandler::GetTaskExecutor() const {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pPlatform) return m_pPlatform->GetTaskExecutor();
    }
    Log(LOG_ERROR, __func__, __LINE__, "No device platform: service tasks will be dropped");
    return nullptr;
}

void CPlatformInterfaceHandler::SetBLConfigToBLController(const BLConfigValues& settings, bool ringtonePreview) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pPlatform) return;
    sdk::BLConfigValues config;
    for (const auto& [state, led] : settings.callStateConfigs) {
        config.callStateConfigs[state] = sdk::BLLEDSettings{led.ledColor, led.ledPattern};
    }
    for (const auto& [state, led] : settings.presenceConfigs) {
        config.presenceStateConfigs[state] = sdk::BLLEDSettings{led.ledColor, led.ledPattern};
    }
    config.ringingVolume = settings.ringingVolume;
    config.ringingPattern = settings.ringingPattern;
    config.ringtone = settings.ringtone;
    config.ledBrightness = settings.ledBrightness;
    config.ledColor = settings.ledColor;
    config.ringtonePreview = ringtonePreview;
    config.prioritizedState = settings.prioritizeIMOverCallStates;
    m_pPlatform->SetBLConfig(config);
}

std::vector<HeadsetInfo>
CPlatformInterfaceHandler::GetAvailableHSListFromDeviceInfoList(const std::vector<sdk::DeviceInfo>& devices) const {
    std::vector<HeadsetInfo> headsets;
    headsets.reserve(devices.size());
    for (const sdk::DeviceInfo& device : devices) {
        HeadsetInfo headset;
        headset.name = device.headsetName;
        headset.devicePath = GetDevicePathFromHSInfo(device);
        headset.deviceInstance = device.deviceInstanceId;
        headset.dualSoftphoneSupport = true;
        headsets.push_back(std::move(headset));
    }
    return headsets;
}

std::string CPlatformInterfaceHandler::GetDevicePathFromHSInfo(const sdk::DeviceInfo& device) const {
    return "VID_" + Hex16(device.vendorId) + "&PID_00" + Hex16(device.productId);
}

void CPlatformInterfaceHandler::SetAudioLinkToHSController(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pPlatform) m_pPlatform->SetAudioMode(on);
}

} // namespace kolt_sdk::orchestrator
