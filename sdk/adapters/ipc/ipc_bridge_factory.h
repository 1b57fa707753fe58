#pragma once

#include <memory>
#include <mutex>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::ipcbridgefactory {

// The entry of the IPC bridge: the factory whose adapters serve softphones that embed the service's IPC
// client. So far it carries what the softphone hub relies on, the process-wide instance and its
// shutdown; the secure shared-memory server and its per-client adapters join it later.
class CIpcBridgeFactory : public softphone_hub::ISPGenericAdapterFactory {
public:
    // Creates a new factory and makes it the process-wide one, releasing any earlier one.
    static std::shared_ptr<CIpcBridgeFactory> createInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                             softphone_hub::ISPFactoryInterface& registry,
                                                             softphone_hub::ISPAdapterListener& listener);
    // The process-wide factory; empty after DestroyInstance.
    static std::shared_ptr<CIpcBridgeFactory> getInstance();

    CIpcBridgeFactory(std::shared_ptr<logmanager::ILogManager> logManager, softphone_hub::ISPFactoryInterface& registry,
                      softphone_hub::ISPAdapterListener& listener);
    ~CIpcBridgeFactory() override = default;

    // Empties the process-wide instance; the object lives on while others hold it.
    void DestroyInstance() override;

private:
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    softphone_hub::ISPFactoryInterface& m_rRegistry;
    softphone_hub::ISPAdapterListener& m_rListener;

    static std::mutex ms_mutex;
    static std::shared_ptr<CIpcBridgeFactory> ms_pInstance;
};

} // namespace kolt_sdk::ipcbridgefactory
