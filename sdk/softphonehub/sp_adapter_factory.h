#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/browserphone/wbsf_factory.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::softphone_hub {

using SPAdapterList = std::list<std::shared_ptr<ISPAdapterInterface>>;

// The registry as the hub uses it.
class IAdapterFactory {
public:
    virtual ~IAdapterFactory() = default;
    // A copy of the list as it is now, in order of registration: adapters come and go on other threads,
    // so a walk works on its own copy.
    virtual SPAdapterList GetSPAdaptersList() = 0;
    // The empty name clears the preferred softphone. No adapter is told.
    virtual void SetPreferredSPName(const std::string& name) = 0;
    // Shuts the IPC, VSF and browser phone bridge factories down and empties the list.
    virtual void ResetSPAdapterFactory() = 0;
};

// The process-wide registry of live softphone adapters. Its constructor creates the IPC, VSF and browser
// phone bridge factories and starts the browser call-control services.
//
// Adds and removes arrive on network threads and the finder's thread while the hub walks the list on
// the executor and the device library's threads: the list and the preferred name are kept under one
// mutex, and no adapter or factory is called while it is held.
class CSPAdapterFactory : public IAdapterFactory, public ISPFactoryInterface {
public:
    // Creates the registry on the first call; later calls return it and ignore their arguments.
    static std::shared_ptr<CSPAdapterFactory> GetInstance(std::shared_ptr<logmanager::ILogManager> log, int port,
                                                          ISPAdapterListener& listener);

    CSPAdapterFactory(std::shared_ptr<logmanager::ILogManager> log, int port, ISPAdapterListener& listener);
    ~CSPAdapterFactory() override = default;

    CSPAdapterFactory(const CSPAdapterFactory&) = delete;
    CSPAdapterFactory& operator=(const CSPAdapterFactory&) = delete;

    SPAdapterList GetSPAdaptersList() override;
    void SetPreferredSPName(const std::string& name) override;
    void ResetSPAdapterFactory() override;

    void AddSPAdapterToFactory(std::shared_ptr<ISPAdapterInterface> adapter) override;
    void RemoveSPAdapterFromFactory(std::shared_ptr<ISPAdapterInterface> adapter) override;
    void UpdatePreferredSP(const std::string_view& name) override;

    std::string GetPreferredSPName() const;
    // Still held after the reset, until the registry itself ends.
    std::shared_ptr<browserphonebridge::IWBSFFactory> GetBrowserPhoneBridgeFactory() const;

private:
    void Log(int level, const char* component, int line, const std::string& text) const;

    mutable std::mutex m_mutexSPAdapters;
    SPAdapterList m_lstSPAdapters;
    std::shared_ptr<ISPGenericAdapterFactory> m_pVsfBridgeFactory;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::shared_ptr<ISPGenericAdapterFactory> m_pIpcBridgeFactory;
    ISPAdapterListener& m_rSPAdapterListener;
    std::shared_ptr<browserphonebridge::IWBSFFactory> m_pBrowserPhoneBridgeFactory;
    std::string m_strPreferredSPName;

    static std::mutex ms_instanceMutex;
    static std::shared_ptr<CSPAdapterFactory> m_pSPFactoryInstance;
};

} // namespace kolt_sdk::softphone_hub
