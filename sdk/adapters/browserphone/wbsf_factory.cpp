#include "sdk/adapters/browserphone/wbsf_factory.h"

namespace kolt_sdk::browserphonebridge {

using logmanager::LOG_DEBUG;

std::shared_ptr<CWBSFFactoryImpl> CWBSFFactoryImpl::m_pWBSFFactoryInstance;
std::mutex CWBSFFactoryImpl::m_mutex;

std::shared_ptr<CWBSFFactoryImpl>
CWBSFFactoryImpl::GetWBSFFactoryInstance(std::shared_ptr<logmanager::ILogManager> log,
                                         softphone_hub::ISPAdapterListener& listener,
                                         softphone_hub::ISPFactoryInterface& registry) {
    // Called once, by the hub while it starts; the lock only keeps a late DestroyWBSFFactory apart.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pWBSFFactoryInstance)
        m_pWBSFFactoryInstance = std::make_shared<CWBSFFactoryImpl>(std::move(log), listener, registry);
    return m_pWBSFFactoryInstance;
}

CWBSFFactoryImpl::CWBSFFactoryImpl(std::shared_ptr<logmanager::ILogManager> log,
                                   softphone_hub::ISPAdapterListener& listener,
                                   softphone_hub::ISPFactoryInterface& registry)
    : m_rRegistry(registry), m_rListener(listener), m_pLogManager(std::move(log)) {
    Log("CWBSFFactoryImpl", __LINE__, "Start");
    m_pWBCCManager =
        std::make_unique<BrowserCallListener::CWBCCManager>(m_pLogManager, this, 41083, 41084, 41081, 41082);
}

CWBSFFactoryImpl::~CWBSFFactoryImpl() {
    Log("~CWBSFFactoryImpl", __LINE__, "Start");
    Log("~CWBSFFactoryImpl", __LINE__, "End");
}

void CWBSFFactoryImpl::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, component, line, text);
}

bool CWBSFFactoryImpl::StartWBCCServices(bool start) {
    Log("StartWBCCServices", __LINE__, "Start WBCCService");
    if (!m_pWBCCManager) return false;
    if (start) {
        m_pWBCCManager->StartServices();
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pWBCCManager->StopServices();
    }
    return true;
}

void CWBSFFactoryImpl::DestroyWBSFFactory() {
    std::shared_ptr<CWBSFFactoryImpl> self;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pWBSFFactoryInstance.get() == this) self.swap(m_pWBSFFactoryInstance);
}

std::shared_ptr<wsadapter::CWebSocketSFHandler<websocketpp::config::asio>>
CWBSFFactoryImpl::GetWebSocketSFHandler(bool, std::shared_ptr<BrowserCallListener::WSServer>,
                                        BrowserCallListener::WSConnectionHandle, const std::string&) {
    return nullptr;
}

std::shared_ptr<wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
CWBSFFactoryImpl::GetWebSocketSFHandler(bool, std::shared_ptr<BrowserCallListener::WSSServer>,
                                        BrowserCallListener::WSConnectionHandle, const std::string&) {
    return nullptr;
}

void CWBSFFactoryImpl::WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer>,
                                          BrowserCallListener::WSConnectionHandle) {}

void CWBSFFactoryImpl::WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer>,
                                          BrowserCallListener::WSConnectionHandle) {}

std::shared_ptr<restadapter::CRestHandler> CWBSFFactoryImpl::GetRESTSFHandler(bool, const std::string&) {
    return nullptr;
}

bool CWBSFFactoryImpl::AreServicesRunning() const {
    return m_pWBCCManager && m_pWBCCManager->AreServicesRunning();
}

} // namespace kolt_sdk::browserphonebridge
