/*
 * Passes calls both ways between the orchestrator and the softphone hub: requests go to the hub,
 * and the hub's callbacks are logged or handed to the UI handler. Each link is copied under the
 * mutex and called after its release, because the mutex is not recursive and a callee may come
 * straight back into this object. Once the links are reset, requests do nothing or return empty
 * results, and log lines are dropped.
 */
#include "sdk/orchestrator/softphone_hub_handler.h"

#include "sdk/orchestrator/iui_interface_handler.h"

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
    // The hub may call TCPPortModified on this handler before it is stored.
    auto hub = std::make_shared<softphone_hub::CSoftphoneHub>(*this, refreshIntervalMs, softphonePriorities,
                                                              xmlListenerPort, m_pLogManager);
    // Locked only after the hub is built: TCPPortModified logs, and Log takes this same mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSoftphoneHub = std::move(hub);
}

CSoftphoneHubHandler::~CSoftphoneHubHandler() {
    // The hub refers to this handler: it must not outlive it. Its own destruction resets it when the
    // handler was never reset.
    std::shared_ptr<softphone_hub::ISoftphoneHub> hub;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The local is declared before the lock, so the hub is released after the mutex; a callback
    // during its destruction can still lock it.
    hub.swap(m_pSoftphoneHub);
}

void CSoftphoneHubHandler::Log(int level, const char* component, int line, const std::string& text) const {
    std::shared_ptr<logmanager::ILogManager> log;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        log = m_pLogManager;
    }
    if (log) log->Log(level, component, line, text);
}

std::shared_ptr<softphone_hub::ISoftphoneHub> CSoftphoneHubHandler::Hub() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSoftphoneHub;
}

std::shared_ptr<IUIInterfaceHandler> CSoftphoneHubHandler::UIHandler() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pUIInterfaceHandler;
}

// Takes the hub out first, so new callers already find none, and resets it while the log and UI
// links still serve its last callbacks. Those links go last. A second call finds only null links
// and does nothing.
void CSoftphoneHubHandler::ResetSoftphoneHubHandler() {
    std::shared_ptr<softphone_hub::ISoftphoneHub> hub;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hub.swap(m_pSoftphoneHub);
    }
    if (hub) hub->ResetSoftphoneHub();
    hub.reset();
    std::shared_ptr<IUIInterfaceHandler> ui;
    std::shared_ptr<logmanager::ILogManager> log;
    // Taken after ui and log are declared, so it is released before they are and neither
    // destructor runs under the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    ui.swap(m_pUIInterfaceHandler);
    log.swap(m_pLogManager);
}

void CSoftphoneHubHandler::SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler> handler) {
    // A null handler is ignored and the previous one stays; only the reset clears the link.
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
        // Only the stored copy turns an empty name into "None"; the hub below receives the empty
        // text unchanged.
        m_strDefaultSP = softphoneName.empty() ? NO_DEFAULT_SOFTPHONE : softphoneName;
    }
    Log(LOG_DEBUG, __func__, __LINE__, "Default softphone set to " + softphoneName);
    if (auto hub = Hub()) hub->SetDefaultSoftphone(softphoneName);
}

std::string CSoftphoneHubHandler::GetDefaultSoftphone() const {
    auto hub = Hub();
    // The hub's answer, not m_strDefaultSP: after the reset this is empty, while
    // GetDefaultSoftphoneName still returns the stored name.
    return hub ? hub->GetDefaultSoftphone() : "";
}

void CSoftphoneHubHandler::NotifyDeviceState(const std::string& device, const std::string& state) {
    if (auto hub = Hub()) hub->NotifyDeviceState(device, state);
}

common_utils::SoftphoneInfoList CSoftphoneHubHandler::GetSupportedSPList() {
    auto hub = Hub();
    return hub ? hub->GetSupportedSPList() : common_utils::SoftphoneInfoList{};
}

void CSoftphoneHubHandler::NotifyLastUsedSoftphoneChanged(const std::string& softphoneName) {
    Log(LOG_TRACE, __func__, __LINE__, "Last used softphone changed to " + softphoneName);
    bool preferred = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strLastUsedSP = softphoneName;
        // Decided under the same lock that stores the name. With the default at "None", a last
        // used "Zoom" becomes the hub's preferred softphone; with the default at "Webex" it is
        // only remembered.
        preferred = m_strDefaultSP == NO_DEFAULT_SOFTPHONE;
    }
    if (!preferred) return;
    Log(LOG_TRACE, __func__, __LINE__, "No default SP set, hence setting preferred SP to " + softphoneName);
    if (auto hub = Hub()) hub->SetPreferredSoftphone(softphoneName);
}

void CSoftphoneHubHandler::NotifyDefaultSPNotInstalled() {
    Log(LOG_TRACE, __func__, __LINE__, "NotifyPreferredVendorSPNotInstalled");
}

void CSoftphoneHubHandler::NotifyMSTeamsStateToUI() {
    Log(LOG_TRACE, __func__, __LINE__, "NotifyMSTeamsStateToUI");
    if (auto ui = UIHandler()) ui->NotifyMSTeamsStateToUI();
}

void CSoftphoneHubHandler::NotifySPListChanged() {
    Log(LOG_TRACE, __func__, __LINE__, "NotifySPListChanged");
    if (auto ui = UIHandler()) ui->NotifySPListChanged();
}

void CSoftphoneHubHandler::TCPPortModified(int port) {
    // The configured port stays in the settings: the next start tries it again.
    Log(LOG_DEBUG, __func__, __LINE__, "VSF listener port modified to " + std::to_string(port));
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
