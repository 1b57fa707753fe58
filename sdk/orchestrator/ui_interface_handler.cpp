#include "sdk/orchestrator/ui_interface_handler.h"

#include "sdk/common/ui_records.h"
#include "sdk/orchestrator/isoftphone_hub_handler.h"

namespace kolt_sdk::orchestrator {

using logmanager::LOG_DEBUG;
using logmanager::LOG_TRACE;
using logmanager::LOG_WARNING;

CUIInterfaceHandler::CUIInterfaceHandler(std::shared_ptr<logmanager::ILogManager> logManager,
                                         std::shared_ptr<ISDKDataManager> dataManager,
                                         std::shared_ptr<IBLConfigManager> blConfigManager,
                                         UiBridgeFactoryMaker createUiBridge)
    : m_logManager(std::move(logManager)), m_dataManager(std::move(dataManager)),
      m_blConfigManager(std::move(blConfigManager)), m_createUiBridge(std::move(createUiBridge)) {
    Log(LOG_WARNING, "CUIInterfaceHandler", __LINE__, "UI Interface Handler Constructor");
    if (m_dataManager) {
        m_pdsData = m_dataManager->GetSDKPDSDataInstance();
        m_defaultSoftphone = m_dataManager->GetDefaultSoftphoneName();
    }
    Log(LOG_WARNING, "CUIInterfaceHandler", __LINE__, "Default SP : " + m_defaultSoftphone);
}

std::shared_ptr<logmanager::ILogManager> CUIInterfaceHandler::LogManager() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logManager;
}

void CUIInterfaceHandler::Log(int level, const char* component, int line, const std::string& text) const {
    if (auto log = LogManager()) log->Log(level, component, line, text);
}

void CUIInterfaceHandler::ResetUIInterfaceHandler() {
    std::shared_ptr<uibridge::INativeUI> nativeUI;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        nativeUI.swap(m_nativeUI);
    }
    // Outside the lock: stopping waits for the websocket's thread, whose events may log through here.
    if (nativeUI) nativeUI->StopUIListener();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_createUiBridge = nullptr;
    m_blConfigManager.reset();
    m_platformHandler.reset();
    m_hubHandler.reset();
    m_pdsData.reset();
    m_dataManager.reset();
    m_logManager.reset();
}

void CUIInterfaceHandler::StartUIListener() {
    std::shared_ptr<logmanager::ILogManager> logManager;
    UiBridgeFactoryMaker createUiBridge;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        logManager = m_logManager;
        createUiBridge = m_createUiBridge;
    }
    if (!createUiBridge) {
        Log(LOG_WARNING, __func__, __LINE__, "UI Listener start Error: no UI bridge in this build");
        return;
    }
    std::shared_ptr<uibridge::IUiBridgeFactory> factory = createUiBridge(logManager);
    if (!factory) {
        Log(LOG_WARNING, __func__, __LINE__, "UI Listener start Error: no UI bridge factory");
        return;
    }
    // The bridge's requests are not answered by this handler yet: with no interface registered the
    // clients are told so, and only the service version is served.
    factory->RegisterUIInterface(nullptr);
    std::shared_ptr<uibridge::INativeUI> nativeUI = factory->GetUINativeUIInstance();
    std::string error;
    if (!nativeUI || !nativeUI->StartUIListener(error)) {
        Log(LOG_WARNING, __func__, __LINE__, "UI Listener start Error: " + error);
    } else {
        Log(LOG_DEBUG, __func__, __LINE__, "UI Listener started");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nativeUI = std::move(nativeUI);
}

void CUIInterfaceHandler::SetPlatformInterfaceHandler(std::shared_ptr<IPlatformInterfaceHandler> handler) {
    if (!handler) Log(LOG_WARNING, __func__, __LINE__, "Invalid platform interface handler");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_platformHandler = std::move(handler);
}

void CUIInterfaceHandler::SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) {
    if (!handler) Log(LOG_WARNING, __func__, __LINE__, "Invalid SoftphoneHub handler");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hubHandler = std::move(handler);
}

void CUIInterfaceHandler::NotifyConnectedHSList(const std::vector<HeadsetInfo>& headsets, bool connected) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectedHeadsets = headsets;
    }
    std::string records;
    for (const HeadsetInfo& headset : headsets) {
        std::string record;
        UiRecords::UIHeadsetDetails(headset).GetJsonText(record);
        records += (records.empty() ? "" : ",") + record;
    }
    Log(LOG_DEBUG, __func__, __LINE__,
        std::string("Connected headsets for the UI (") + (connected ? "connected" : "disconnected") + "): [" + records +
            "]");
}

void CUIInterfaceHandler::SendCallDetails(const std::string& softphoneName, const std::string& deviceName,
                                          const std::string& deviceInstance, const std::string& callDirection,
                                          const std::string& startTime, const std::string& endTime) {
    Log(LOG_TRACE, __func__, __LINE__,
        "Call details for the UI: " + softphoneName + " " + deviceName + " " + deviceInstance + " " + callDirection +
            " " + startTime + " " + endTime);
}

void CUIInterfaceHandler::SendSPPresenceState(const std::string& deviceInstance, const std::string& state) {
    Log(LOG_TRACE, __func__, __LINE__, "Presence state for the UI: " + deviceInstance + " " + state);
}

void CUIInterfaceHandler::SendSPNewMessage(const std::string& deviceInstance) {
    Log(LOG_TRACE, __func__, __LINE__, "New message for the UI: " + deviceInstance);
}

void CUIInterfaceHandler::NotifySPListChanged() {
    std::shared_ptr<ISoftphoneHubHandler> hub;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hub = m_hubHandler;
    }
    if (!hub) return;
    // The UI lists the available softphones only.
    std::string records;
    for (const auto& info : hub->GetSupportedSPList()) {
        if (!info->available) continue;
        std::string record;
        UiRecords::UISoftphonepDetails(info).GetJsonText(record);
        records += (records.empty() ? "" : ",") + record;
    }
    Log(LOG_DEBUG, __func__, __LINE__, "Softphones for the UI: [" + records + "]");
}

void CUIInterfaceHandler::NotifyMSTeamsStateToUI() {
    Log(LOG_TRACE, __func__, __LINE__, "Teams state for the UI");
}

std::vector<HeadsetInfo> CUIInterfaceHandler::GetConnectedHeadsets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectedHeadsets;
}

std::string CUIInterfaceHandler::GetDefaultSoftphoneName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultSoftphone;
}

} // namespace kolt_sdk::orchestrator
