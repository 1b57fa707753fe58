#include "sdk/adapters/ipc/ipc_bridge_factory.h"

#include <utility>

namespace kolt_sdk::ipcbridgefactory {

std::mutex CIpcBridgeFactory::ms_mutex;
std::shared_ptr<CIpcBridgeFactory> CIpcBridgeFactory::ms_pInstance;

std::shared_ptr<CIpcBridgeFactory>
CIpcBridgeFactory::createInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                  softphone_hub::ISPFactoryInterface& registry,
                                  softphone_hub::ISPAdapterListener& listener) {
    auto factory = std::make_shared<CIpcBridgeFactory>(std::move(logManager), registry, listener);
    std::shared_ptr<CIpcBridgeFactory> earlier;
    {
        std::lock_guard<std::mutex> lock(ms_mutex);
        earlier = std::exchange(ms_pInstance, factory);
    }
    return factory; // an earlier factory ends outside the lock
}

std::shared_ptr<CIpcBridgeFactory> CIpcBridgeFactory::getInstance() {
    std::lock_guard<std::mutex> lock(ms_mutex);
    return ms_pInstance;
}

CIpcBridgeFactory::CIpcBridgeFactory(std::shared_ptr<logmanager::ILogManager> logManager,
                                     softphone_hub::ISPFactoryInterface& registry,
                                     softphone_hub::ISPAdapterListener& listener)
    : m_pLogManager(std::move(logManager)), m_rRegistry(registry), m_rListener(listener) {
    if (m_pLogManager)
        m_pLogManager->Log(logmanager::LOG_DEBUG, "CIpcBridgeFactory", __LINE__, "IPC bridge factory created");
}

void CIpcBridgeFactory::DestroyInstance() {
    std::shared_ptr<CIpcBridgeFactory> self;
    {
        std::lock_guard<std::mutex> lock(ms_mutex);
        if (ms_pInstance.get() == this) self.swap(ms_pInstance);
    }
    if (m_pLogManager)
        m_pLogManager->Log(logmanager::LOG_DEBUG, "DestroyInstance", __LINE__, "IPC bridge factory destroyed");
}

} // namespace kolt_sdk::ipcbridgefactory
