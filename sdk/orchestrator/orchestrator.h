#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/task_executor.h"
#include "sdk/orchestrator/bl_config_manager.h"
#include "sdk/orchestrator/iplatform_interface_handler.h"
#include "sdk/orchestrator/isdk_data_manager.h"
#include "sdk/orchestrator/isoftphone_hub_handler.h"
#include "sdk/orchestrator/iui_interface_handler.h"

namespace kolt_sdk {

class IOrchestrator {
public:
    virtual ~IOrchestrator() = default;
    // Takes the service down in reverse order of its start-up. Runs once; later calls do nothing.
    virtual void ResetOrchestrator() = 0;
};

// How the orchestrator makes the parts that other components provide. The defaults make the service's
// own; tests put recording stand-ins in their place.
struct OrchestratorParts {
    using LogManagerFactory = std::function<std::shared_ptr<logmanager::ILogManager>(
        const std::string& name, bool toFile, const std::string& level)>;
    using SoftphoneHubHandlerFactory = std::function<std::shared_ptr<orchestrator::ISoftphoneHubHandler>(
        std::shared_ptr<logmanager::ILogManager> logManager, int32_t refreshIntervalMs,
        const orchestrator::SoftphonePriorityMap& softphonePriorities, int32_t xmlListenerPort)>;
    using UIInterfaceHandlerFactory = std::function<std::shared_ptr<orchestrator::IUIInterfaceHandler>(
        std::shared_ptr<logmanager::ILogManager> logManager, std::shared_ptr<orchestrator::ISDKDataManager> dataManager,
        std::shared_ptr<orchestrator::IBLConfigManager> blConfigManager)>;

    LogManagerFactory createLogManager;
    SoftphoneHubHandlerFactory createSoftphoneHubHandler;
    UIInterfaceHandlerFactory createUIInterfaceHandler;

    static OrchestratorParts Default();
};

// The root of the service. The constructor starts everything, on the calling thread: settings store,
// log, busylight settings, device platform, task executor, softphone hub handler and UI handler, wires
// the handlers to each other, hands out the default softphone and the audio mode and starts the UI
// listener. The handlers hold each other; only ResetOrchestrator breaks those cycles.
class COrchestrator : public IOrchestrator {
public:
    COrchestrator();
    explicit COrchestrator(OrchestratorParts parts);
    // Releases the orchestrator's own references only; it does not reset.
    ~COrchestrator() override = default;

    COrchestrator(const COrchestrator&) = delete;
    COrchestrator& operator=(const COrchestrator&) = delete;

    void ResetOrchestrator() override;

private:
    void Log(const char* component, int line, const std::string& text) const;

    // Released in reverse order: softphone hub handler first, settings store last.
    std::shared_ptr<orchestrator::ISDKDataManager> m_pDataManager;
    std::shared_ptr<common_utils::CKOLTTaskExecutor> m_pTaskExecutor;
    std::shared_ptr<orchestrator::IBLConfigManager> m_pBLConfigManager;
    std::shared_ptr<orchestrator::CSDKPDSData> m_pPDSData;
    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::shared_ptr<orchestrator::IUIInterfaceHandler> m_pUIInterfaceHandler;
    std::shared_ptr<orchestrator::IPlatformInterfaceHandler> m_pPlatformInterfaceHandler;
    std::shared_ptr<orchestrator::ISoftphoneHubHandler> m_pSoftphoneHubHandler;
    bool m_bReset = false;
};

} // namespace kolt_sdk
