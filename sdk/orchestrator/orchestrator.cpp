#include "sdk/orchestrator/orchestrator.h"

#include "sdk/orchestrator/platform_interface_handler.h"
#include "sdk/orchestrator/sdk_data_manager.h"
#include "sdk/orchestrator/softphone_hub_handler.h"
#include "sdk/orchestrator/ui_interface_handler.h"
#include "sdk/uibridge/ui_bridge_factory.h"

namespace kolt_sdk {

using common_utils::CKOLTTaskExecutor;
using logmanager::LOG_DEBUG;
using logmanager::LOG_WARNING;
using namespace kolt_sdk::orchestrator;

namespace {

const std::string LOG_MANAGER_NAME = "AMLog";
const std::string SDK_VERSION = "12.4.0.5478";
const std::string BANNER(47, '=');

} // namespace

OrchestratorParts OrchestratorParts::Default() {
    OrchestratorParts parts;
    parts.createLogManager = [](const std::string& name, bool toFile, const std::string& level) {
        return std::make_shared<logmanager::CLogManager>(name, toFile, level);
    };
    parts.createSoftphoneHubHandler = [](std::shared_ptr<logmanager::ILogManager> logManager, int32_t refreshIntervalMs,
                                         const SoftphonePriorityMap& softphonePriorities, int32_t xmlListenerPort) {
        return std::make_shared<CSoftphoneHubHandler>(std::move(logManager), refreshIntervalMs, softphonePriorities,
                                                      xmlListenerPort);
    };
    parts.createUIInterfaceHandler = [](std::shared_ptr<logmanager::ILogManager> logManager,
                                        std::shared_ptr<ISDKDataManager> dataManager,
                                        std::shared_ptr<IBLConfigManager> blConfigManager) {
        auto handler = std::make_shared<CUIInterfaceHandler>(
            std::move(logManager), std::move(dataManager), std::move(blConfigManager),
            &uibridge::CUiBridgeFactory::CreateUiBridgeFactoryInstance);
        // Only now that the shared pointer exists can the bridge share it.
        handler->RegisterWithUIBridge();
        return handler;
    };
    return parts;
}

COrchestrator::COrchestrator() : COrchestrator(OrchestratorParts::Default()) {}

COrchestrator::COrchestrator(OrchestratorParts parts) {
    std::shared_ptr<CSDKDataManager> dataManager = CSDKDataManager::GetInstance();
    m_pDataManager = dataManager;
    m_pPDSData = m_pDataManager->GetSDKPDSDataInstance();
    m_pLogManager =
        parts.createLogManager(LOG_MANAGER_NAME, m_pPDSData->GetLogEntriesToFile(), m_pPDSData->GetLoggingLevel());

    m_pLogManager->Log(LOG_DEBUG, BANNER);
    m_pLogManager->Log(LOG_DEBUG, "KOLT SDK Version: " + SDK_VERSION);
    m_pLogManager->Log(LOG_DEBUG, BANNER);
    Log("COrchestrator", __LINE__, "COrchestrator Constructor");
    // The store read its file before there was a log to tell.
    for (const std::string& line : dataManager->TakePendingLogLines()) {
        m_pLogManager->Log(LOG_WARNING, "CSDKDataManager", __LINE__, line);
    }

    m_pBLConfigManager = std::make_shared<CBLConfigManager>(m_pLogManager);
    BLConfigValues blConfigValues = m_pBLConfigManager->GetBLConfigValues();
    bool audioMode = m_pPDSData->GetAudioModeStatus();

    auto platformHandler = std::make_shared<CPlatformInterfaceHandler>(m_pLogManager, blConfigValues, audioMode);
    m_pPlatformInterfaceHandler = platformHandler;
    m_pTaskExecutor = CKOLTTaskExecutor::CreateExecutorInstance(platformHandler->GetTaskExecutor());

    int32_t refreshInterval = m_pDataManager->GetSPListRefreshTimeInterval();
    SoftphonePriorityMap priorities = m_pDataManager->GetSoftphoneNameAndPriorityFromFile();
    for (const std::string& line : dataManager->TakePendingLogLines()) {
        m_pLogManager->Log(LOG_WARNING, "CSDKDataManager", __LINE__, line);
    }
    int32_t listenerPort = m_pDataManager->GetXMLMsgListenerPort();
    m_pSoftphoneHubHandler = parts.createSoftphoneHubHandler(m_pLogManager, refreshInterval, priorities, listenerPort);

    m_pUIInterfaceHandler = parts.createUIInterfaceHandler(m_pLogManager, m_pDataManager, m_pBLConfigManager);

    m_pPlatformInterfaceHandler->SetUIInterfaceHandler(m_pUIInterfaceHandler);
    m_pPlatformInterfaceHandler->SetSoftphoneHubHandler(m_pSoftphoneHubHandler);
    m_pSoftphoneHubHandler->SetUIInterfaceHandler(m_pUIInterfaceHandler);
    m_pUIInterfaceHandler->SetPlatformInterfaceHandler(m_pPlatformInterfaceHandler);
    m_pUIInterfaceHandler->SetSoftphoneHubHandler(m_pSoftphoneHubHandler);

    std::string defaultSoftphone = m_pDataManager->GetDefaultSoftphoneName();
    Log("COrchestrator", __LINE__, "Setting initial value of default SP to " + defaultSoftphone);
    m_pSoftphoneHubHandler->SetDefaultSoftphone(defaultSoftphone);
    m_pPlatformInterfaceHandler->SetDefaultSoftphone(defaultSoftphone);

    audioMode = m_pPDSData->GetAudioModeStatus();
    Log("COrchestrator", __LINE__,
        std::string("Setting initial value of Audio mode to ") + (audioMode ? "true" : "false"));
    m_pPlatformInterfaceHandler->SetAudioMode(audioMode);

    Log("COrchestrator", __LINE__, "Start UI Listener");
    m_pUIInterfaceHandler->StartUIListener();
}

void COrchestrator::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, component, line, text);
}

void COrchestrator::ResetOrchestrator() {
    if (m_bReset) return;
    m_bReset = true;
    if (m_pUIInterfaceHandler) {
        Log(__func__, __LINE__, "Reset UI interface handler");
        m_pUIInterfaceHandler->ResetUIInterfaceHandler();
    }
    if (m_pSoftphoneHubHandler) {
        Log(__func__, __LINE__, "Reset SoftphoneHub handler");
        m_pSoftphoneHubHandler->ResetSoftphoneHubHandler();
    }
    if (m_pPlatformInterfaceHandler) {
        Log(__func__, __LINE__, "Reset Platform interface handler");
        m_pPlatformInterfaceHandler->ResetPlatformInterfaceHandler();
    }
    if (m_pDataManager) {
        Log(__func__, __LINE__, "Reset Data Manager");
        m_pDataManager->DestroyInstance();
        m_pDataManager.reset();
    }
    Log(__func__, __LINE__, "Reset task executor instance");
    CKOLTTaskExecutor::DestroyExecutorInstance();
    if (m_pLogManager) {
        Log(__func__, __LINE__, "Reset Log Manager");
        m_pLogManager->CloseLogManager();
        m_pLogManager.reset();
    }
}

} // namespace kolt_sdk
