#include "sdk/browsercalllistener/wbcc_manager.h"

namespace BrowserCallListener {

using kolt_sdk::logmanager::LOG_DEBUG;

std::mutex CWBCCManager::m_mutexWbccM;

CWBCCManager::CWBCCManager(std::shared_ptr<kolt_sdk::logmanager::ILogManager> log, IWBCCFactory* factory, unsigned int,
                           unsigned int, unsigned int, unsigned int)
    : m_pLogManager(std::move(log)), m_pFactory(factory) {
    Log("CWBCCManager", __LINE__, "CWBCCManager constructor start");
    Log("CWBCCManager", __LINE__, "CWBCCManager constructor end");
}

void CWBCCManager::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(LOG_DEBUG, component, line, text);
}

bool CWBCCManager::StartServices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = true;
    return true;
}

bool CWBCCManager::StopServices() {
    std::lock_guard<std::mutex> classLock(m_mutexWbccM);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = false;
    return true;
}

bool CWBCCManager::AreServicesRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRunning;
}

} // namespace BrowserCallListener
