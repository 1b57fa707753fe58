#include "sdk/orchestrator/softphone_hub_handler.h"

namespace kolt_sdk::orchestrator {

using logmanager::LOG_DEBUG;
using logmanager::LOG_TRACE;

CSoftphoneHubHandler::CSoftphoneHubHandler(std::shared_ptr<logmanager::ILogManager> logManager,
                                           int32_t refreshIntervalMs, const SoftphonePriorityMap& softphonePriorities,
                                           int32_t xmlListenerPort)
    : m_pLogManager(std::move(logManager)) {
    Log(LOG_DEBUG, "CSoftphoneHubHandler", __LINE__,
        "CSoftphoneHubHandler Constructor: refresh interval " + std::to_string(refreshIntervalMs) +
            " ms, listener port " + std::to_string(xmlListenerPort) + ", " +
            std::to_string(softphonePriorities.size()) + " softphones by priority");
}

void CSoftphoneHubHandler::Log(int level, const char* component, int line, const std::string& text) const {
    std::shared_ptr<logmanager::ILogManager> log;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        log = m_pLogManager;
    }
    if (log) log->Log(level, component, line, text);
}

void CSoftphoneHubHandler::ResetSoftphoneHubHandler() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pUIInterfaceHandler.reset();
    m_pLogManager.reset();
}

void CSoftphoneHubHandler::SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler> handler) {
    if (!handler) {
        Log(LOG_TRACE, __func__, __LINE__, "Invalid UI interface");
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pUIInterfaceHandler = std::move(handler);
}

void CSoftphoneHubHandler::SetDefaultSoftphone(const std::string& softphoneName) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strDefaultSP = softphoneName.empty() ? NO_DEFAULT_SOFTPHONE : softphoneName;
    }
    Log(LOG_DEBUG, __func__, __LINE__, "Default softphone set to " + softphoneName);
}

void CSoftphoneHubHandler::NotifyLastUsedSoftphoneChanged(const std::string& softphoneName) {
    Log(LOG_TRACE, __func__, __LINE__, "Last used softphone changed to " + softphoneName);
    bool preferred = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strLastUsedSP = softphoneName;
        preferred = m_strDefaultSP == NO_DEFAULT_SOFTPHONE;
    }
    if (preferred)
        Log(LOG_TRACE, __func__, __LINE__, "No default SP set, hence setting preferred SP to " + softphoneName);
}

std::string CSoftphoneHubHandler::GetDefaultSoftphoneName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strDefaultSP;
}

std::string CSoftphoneHubHandler::GetLastUsedSoftphoneName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strLastUsedSP;
}

} // namespace kolt_sdk::orchestrator
