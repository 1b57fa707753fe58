#include "sdk/adapters/vsf/vsf_bridge_factory.h"

namespace kolt_sdk::vsfbridge {

using logmanager::LOG_DEBUG;

std::mutex CVsfBridgeFactory::m_MutexVsfBridge;
std::shared_ptr<softphone_hub::ISPGenericAdapterFactory> CVsfBridgeFactory::m_hVsfBridgeFactoryInstance;

std::shared_ptr<softphone_hub::ISPGenericAdapterFactory>
CVsfBridgeFactory::CreateInstance(softphone_hub::ISPFactoryInterface& registry,
                                  softphone_hub::ISPAdapterListener& listener,
                                  std::shared_ptr<logmanager::ILogManager> log, int port) {
    std::lock_guard<std::mutex> lock(m_MutexVsfBridge);
    if (log) log->Log(LOG_DEBUG, "CreateInstance", __LINE__, "CVsfBridgeFactory is created");
    if (!m_hVsfBridgeFactoryInstance)
        m_hVsfBridgeFactoryInstance = std::make_shared<CVsfBridgeFactory>(registry, listener, std::move(log), port);
    return m_hVsfBridgeFactoryInstance;
}

CVsfBridgeFactory::CVsfBridgeFactory(softphone_hub::ISPFactoryInterface& registry,
                                     softphone_hub::ISPAdapterListener& listener,
                                     std::shared_ptr<logmanager::ILogManager> log, int port)
    : m_rRegistry(registry), m_rListener(listener), m_pLogManager(std::move(log)) {
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, "CVsfBridgeFactory", __LINE__, "Constructor Start");
    // Runs under m_MutexVsfBridge (held by CreateInstance), so the member needs no other guard here.
    m_pListener = VSFConnectionListener::CVSFConnectionListener::getInstance(this, port, m_pLogManager);
}

void CVsfBridgeFactory::TcpPortModified(int port) {
    if (m_pLogManager)
        m_pLogManager->Log(LOG_DEBUG, "TcpPortModified", __LINE__, "TCP Port Modified to :" + std::to_string(port));
    m_rListener.TCPPortModified(port);
}

void CVsfBridgeFactory::DestroyInstance() {
    std::shared_ptr<softphone_hub::ISPGenericAdapterFactory> self;
    std::lock_guard<std::mutex> lock(m_MutexVsfBridge);
    if (m_pListener) {
        m_pListener->destroy();
        m_pListener.reset();
    }
    if (m_hVsfBridgeFactoryInstance.get() == this) self.swap(m_hVsfBridgeFactoryInstance);
}

int CVsfBridgeFactory::GetListenerPort() const {
    std::lock_guard<std::mutex> lock(m_MutexVsfBridge);
    return m_pListener ? m_pListener->GetPort() : 0;
}

} // namespace kolt_sdk::vsfbridge
