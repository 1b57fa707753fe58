/*
 * Carries the default and preferred softphone and the device states down to the live adapters, and
 * reports from the finder and the adapters up to the listener. Commands walk a copy of the
 * registry's list; a login report also goes to the finder and may mark an adapter as preferred.
 * The constructor builds the registry before the finder, and the reset shuts them down in the same
 * order. Once the reset has taken the two references, commands reach no adapter and login reports
 * are dropped.
 */
#include "sdk/softphonehub/softphone_hub.h"

namespace kolt_sdk::softphone_hub {

using logmanager::LOG_DEBUG;
using logmanager::LOG_TRACE;

CSoftphoneHub::CSoftphoneHub(ISoftphoneHubListener& listener, int refreshIntervalMs,
                             const SoftphonePriorityTable& softphonePriorities, int xmlListenerPort,
                             std::shared_ptr<logmanager::ILogManager> log)
    : m_rSoftphoneHubListener(listener), m_pLogManager(std::move(log)) {
    Log(LOG_DEBUG, "CSoftphoneHub", __LINE__, "Creating the softphone hub");
    // The registry comes first: the finder registers the adapters it creates with it.
    std::shared_ptr<CSPAdapterFactory> registry = CSPAdapterFactory::GetInstance(m_pLogManager, xmlListenerPort, *this);
    std::shared_ptr<InstalledSPFinder> finder;
    try {
        finder = InstalledSPFinder::getInstance(*this, registry, refreshIntervalMs, softphonePriorities, m_pLogManager);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the registry is taken down here.
        // Otherwise it would stay in its process-wide slot with factories that still refer to this
        // unfinished hub.
        registry->ResetSPAdapterFactory();
        throw;
    }
    // The factories already know this object and may report from other threads, so the references
    // are published under the mutex. A login report that arrives earlier finds no finder and is
    // dropped.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pAdapterFactory = std::move(registry);
    m_pInstalledSPFinder = std::move(finder);
}

CSoftphoneHub::~CSoftphoneHub() {
    if (AdapterFactory() || Finder()) ResetSoftphoneHub();
}

void CSoftphoneHub::Log(int level, const char* component, int line, const std::string& text) const {
    std::shared_ptr<logmanager::ILogManager> log;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy keeps the logger alive if a reset swaps it out meanwhile. Callers must not hold
        // m_mutex, because one thread cannot lock a std::mutex twice.
        log = m_pLogManager;
    }
    if (log) log->Log(level, component, line, text);
}

std::shared_ptr<IAdapterFactory> CSoftphoneHub::AdapterFactory() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pAdapterFactory;
}

std::shared_ptr<IInstalledSPFinder> CSoftphoneHub::Finder() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pInstalledSPFinder;
}

void CSoftphoneHub::MarkPreferred(const std::string& name) {
    auto registry = AdapterFactory();
    if (!registry) return;
    // The copy keeps every adapter alive while it is called, even when it is removed meanwhile.
    for (const auto& adapter : registry->GetSPAdaptersList()) adapter->SetIsPreferredSP(adapter->GetID() == name);
}

void CSoftphoneHub::SetDefaultSoftphone(const std::string& name) {
    Log(LOG_DEBUG, __func__, __LINE__, "Default softphone: " + name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strDefaultSP = name;
    }
    if (auto finder = Finder()) finder->SetDefaultSP(name);
    // Keeps an earlier preferred softphone from being marked again at its next login: with "A"
    // preferred and "B" as the new default, a later UpdatePreferredSP("A") returns at once.
    if (auto registry = AdapterFactory()) registry->SetPreferredSPName("");
    MarkPreferred(name);
}

std::string CSoftphoneHub::GetDefaultSoftphone() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strDefaultSP;
}

void CSoftphoneHub::SetPreferredSoftphone(const std::string& name) {
    Log(LOG_DEBUG, __func__, __LINE__, "Preferred softphone: " + name);
    // Stored before the adapters are marked, so an adapter that registers after the walk took its
    // copy can still be marked through UpdatePreferredSP. The default name stays as it was.
    if (auto registry = AdapterFactory()) registry->SetPreferredSPName(name);
    MarkPreferred(name);
}

void CSoftphoneHub::NotifyDeviceState(const std::string& device, const std::string& state) {
    Log(LOG_DEBUG, __func__, __LINE__, "Device state: " + device + " " + state);
    auto registry = AdapterFactory();
    if (!registry) return;
    for (const auto& adapter : registry->GetSPAdaptersList()) adapter->NotifyDeviceState(device, state);
}

common_utils::SoftphoneInfoList CSoftphoneHub::GetSupportedSPList() {
    auto finder = Finder();
    return finder ? finder->GetSupportedSPList() : common_utils::SoftphoneInfoList{};
}

void CSoftphoneHub::ResetSoftphoneHub() {
    Log(LOG_DEBUG, __func__, __LINE__, "Softphone hub shutting down");
    std::shared_ptr<IAdapterFactory> registry;
    std::shared_ptr<IInstalledSPFinder> finder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moving the pointers out makes a second or concurrent reset find null and skip the
        // teardown.
        registry = std::move(m_pAdapterFactory);
        finder = std::move(m_pInstalledSPFinder);
    }
    if (registry) registry->ResetSPAdapterFactory();
    registry.reset();
    if (finder) finder->destroy();
    finder.reset();
    // Declared before the lock and therefore destroyed after it: if this is the last reference,
    // the logger ends with the mutex released.
    std::shared_ptr<logmanager::ILogManager> log;
    std::lock_guard<std::mutex> lock(m_mutex);
    log.swap(m_pLogManager);
}

void CSoftphoneHub::NotifyDefaultSPNotInstalled() {
    m_rSoftphoneHubListener.NotifyDefaultSPNotInstalled();
}

void CSoftphoneHub::NotifyMSTeamsStateToUI() {
    m_rSoftphoneHubListener.NotifyMSTeamsStateToUI();
}

void CSoftphoneHub::NotifySPListChanged() {
    m_rSoftphoneHubListener.NotifySPListChanged();
}

void CSoftphoneHub::TCPPortModified(int port) {
    m_rSoftphoneHubListener.TCPPortModified(port);
}

void CSoftphoneHub::UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string& version,
                                        bool loggedIn) {
    // Dropped after the reset.
    auto finder = Finder();
    if (!finder) return;
    finder->UpdateSPLoginStatus(name, vendor, version, loggedIn);
    // Setting the default emptied the registry's preferred name, so the registry marks nothing when the
    // default softphone connects later: its adapter is marked here as it logs in.
    if (!loggedIn || name.empty() || name != GetDefaultSoftphone()) return;
    auto registry = AdapterFactory();
    if (!registry) return;
    // No early exit: if several adapters share the ID, each is marked. Adapters with another ID
    // keep their flag, unlike in MarkPreferred.
    for (const auto& adapter : registry->GetSPAdaptersList()) {
        if (adapter->GetID() != name) continue;
        Log(LOG_TRACE, __func__, __LINE__, "Default softphone logged in: " + name);
        adapter->SetIsPreferredSP(true);
    }
}

} // namespace kolt_sdk::softphone_hub
