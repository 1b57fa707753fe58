/*
 * Keeps the shared list of live adapters and owns the three bridge factories behind them. The
 * factories receive a reference to the registry when they are created, and adapters enter and
 * leave the list through the add and remove calls. The hub walks copies of that list, and the
 * preferred name stored here decides which adapter UpdatePreferredSP marks. The reset frees the
 * process-wide slot, shuts the factories down and only then drops the remaining adapters.
 */
#include "sdk/softphonehub/sp_adapter_factory.h"

#include <algorithm>

#include "sdk/adapters/ipc/ipc_bridge_factory.h"
#include "sdk/adapters/vsf/vsf_bridge_factory.h"

namespace kolt_sdk::softphone_hub {

using logmanager::LOG_DEBUG;
using logmanager::LOG_TRACE;

std::mutex CSPAdapterFactory::ms_instanceMutex;
std::shared_ptr<CSPAdapterFactory> CSPAdapterFactory::m_pSPFactoryInstance;

std::shared_ptr<CSPAdapterFactory> CSPAdapterFactory::GetInstance(std::shared_ptr<logmanager::ILogManager> log,
                                                                  int port, ISPAdapterListener& listener) {
    // Called once, by the hub's constructor; the lock keeps a late reset apart.
    std::lock_guard<std::mutex> lock(ms_instanceMutex);
    // The constructor runs under ms_instanceMutex, so nothing it waits for may call GetInstance or
    // the reset. If it throws, the slot stays empty and the next call tries again; after a reset a
    // new registry is built.
    if (!m_pSPFactoryInstance)
        m_pSPFactoryInstance = std::make_shared<CSPAdapterFactory>(std::move(log), port, listener);
    return m_pSPFactoryInstance;
}

CSPAdapterFactory::CSPAdapterFactory(std::shared_ptr<logmanager::ILogManager> log, int port,
                                     ISPAdapterListener& listener)
    : m_pLogManager(std::move(log)), m_rSPAdapterListener(listener) {
    Log(LOG_DEBUG, "CSPAdapterFactory", __LINE__, "Creating the adapter factories");
    try {
        // Uses the member because the log parameter has already been moved from.
        m_pIpcBridgeFactory = ipcbridgefactory::CIpcBridgeFactory::createInstance(m_pLogManager, *this, listener);
        m_pVsfBridgeFactory = vsfbridge::CVsfBridgeFactory::CreateInstance(*this, listener, m_pLogManager, port);
        m_pBrowserPhoneBridgeFactory =
            browserphonebridge::CWBSFFactoryImpl::GetWBSFFactoryInstance(m_pLogManager, listener, *this);
    } catch (...) {
        // The factories made so far are process-wide: take them down again before the error leaves.
        if (m_pIpcBridgeFactory) m_pIpcBridgeFactory->DestroyInstance();
        // The browser phone factory needs no branch here: its creation is the last step in the try
        // block, so when that throws there is no pointer to it.
        if (m_pVsfBridgeFactory) m_pVsfBridgeFactory->DestroyInstance();
        throw;
    }
    // Started only once all three factories exist.
    if (m_pBrowserPhoneBridgeFactory) m_pBrowserPhoneBridgeFactory->StartWBCCServices(true);
}

void CSPAdapterFactory::Log(int level, const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, component, line, text);
}

SPAdapterList CSPAdapterFactory::GetSPAdaptersList() {
    std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
    return m_lstSPAdapters;
}

void CSPAdapterFactory::SetPreferredSPName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
    m_strPreferredSPName = name;
}

std::string CSPAdapterFactory::GetPreferredSPName() const {
    std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
    return m_strPreferredSPName;
}

std::shared_ptr<browserphonebridge::IWBSFFactory> CSPAdapterFactory::GetBrowserPhoneBridgeFactory() const {
    std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
    return m_pBrowserPhoneBridgeFactory;
}

void CSPAdapterFactory::AddSPAdapterToFactory(std::shared_ptr<ISPAdapterInterface> adapter) {
    if (!adapter) return;
    std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
    // Duplicates are judged by pointer, so adding the same adapter twice lists it once, while two
    // objects with equal IDs are both kept.
    if (std::find(m_lstSPAdapters.begin(), m_lstSPAdapters.end(), adapter) == m_lstSPAdapters.end())
        m_lstSPAdapters.push_back(std::move(adapter));
}

void CSPAdapterFactory::RemoveSPAdapterFromFactory(std::shared_ptr<ISPAdapterInterface> adapter) {
    std::shared_ptr<ISPAdapterInterface> removed; // the adapter may end here: outside the lock
    std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
    auto it = std::find(m_lstSPAdapters.begin(), m_lstSPAdapters.end(), adapter);
    // An adapter that is not listed is ignored, for instance when its removal arrives after the
    // reset has emptied the list.
    if (it == m_lstSPAdapters.end()) return;
    removed = std::move(*it);
    m_lstSPAdapters.erase(it);
}

void CSPAdapterFactory::UpdatePreferredSP(const std::string_view& name) {
    std::string preferred;
    SPAdapterList adapters;
    {
        std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
        // With "A" stored, only a call for "A" goes on. An empty stored name stops here even for
        // an empty argument, so adapters without an ID are not marked by accident.
        if (m_strPreferredSPName.empty() || name != m_strPreferredSPName) return;
        preferred = m_strPreferredSPName;
        adapters = m_lstSPAdapters;
    }
    for (const auto& adapter : adapters) {
        if (adapter->GetID() != preferred) continue;
        Log(LOG_TRACE, __func__, __LINE__, "Updating preferred status of " + preferred);
        adapter->SetIsPreferredSP(true);
    }
}

void CSPAdapterFactory::ResetSPAdapterFactory() {
    Log(LOG_DEBUG, __func__, __LINE__, "Resetting the adapter factory");
    {
        std::shared_ptr<CSPAdapterFactory> instance; // ends outside the lock
        std::lock_guard<std::mutex> lock(ms_instanceMutex);
        // This drops the slot's reference, so the caller must hold its own. Otherwise the registry
        // would be destroyed when this block ends, with the rest of the reset still to run.
        instance.swap(m_pSPFactoryInstance);
    }
    std::shared_ptr<ISPGenericAdapterFactory> ipc, vsf;
    std::shared_ptr<browserphonebridge::IWBSFFactory> browser;
    {
        std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
        ipc = std::move(m_pIpcBridgeFactory);
        vsf = std::move(m_pVsfBridgeFactory);
        browser = m_pBrowserPhoneBridgeFactory;
    }
    // The VSF factory removes its own adapters from this registry on the way.
    if (ipc) ipc->DestroyInstance();
    // Must run without m_mutexSPAdapters: the removals come back through
    // RemoveSPAdapterFromFactory, which locks it, and would deadlock.
    if (vsf) vsf->DestroyInstance();
    if (browser) browser->DestroyWBSFFactory();
    ipc.reset();
    vsf.reset();

    // Declared outside the locked block so that adapters whose last reference is here end with the
    // mutex free, and their destructors can still call the registry.
    SPAdapterList adapters;
    {
        std::lock_guard<std::mutex> lock(m_mutexSPAdapters);
        adapters.swap(m_lstSPAdapters);
    }
}

} // namespace kolt_sdk::softphone_hub
