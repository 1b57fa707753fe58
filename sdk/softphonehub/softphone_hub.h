#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"
#include "sdk/softphonehub/installed_sp_finder.h"
#include "sdk/softphonehub/sp_adapter_factory.h"

namespace kolt_sdk::softphone_hub {

// The orchestrator's way into the softphone side of the service.
class ISoftphoneHub {
public:
    virtual ~ISoftphoneHub() = default;
    // Marks the adapters of name as preferred, all others not, and empties the registry's preferred name.
    virtual void SetDefaultSoftphone(const std::string& name) = 0;
    virtual std::string GetDefaultSoftphone() const = 0;
    // Remembers name in the registry, so an adapter of it that reports a login later is marked then.
    virtual void SetPreferredSoftphone(const std::string& name) = 0;
    virtual void NotifyDeviceState(const std::string& device, const std::string& state) = 0;
    // Copies of the catalogue's records.
    virtual common_utils::SoftphoneInfoList GetSupportedSPList() = 0;
    virtual void ResetSoftphoneHub() = 0;
};

// What the hub tells the orchestrator; the listener outlives the hub.
class ISoftphoneHubListener {
public:
    virtual ~ISoftphoneHubListener() = default;
    virtual void NotifyDefaultSPNotInstalled() = 0;
    virtual void NotifyMSTeamsStateToUI() = 0;
    virtual void NotifySPListChanged() = 0;
    virtual void TCPPortModified(int port) = 0;
};

// Owns the adapter registry and the installed-softphone finder, hands the default and preferred
// softphone and device states to the adapters and relays the finder's and the adapters' reports.
//
// The reset runs on the orchestrator's thread while reports arrive on the device library's threads:
// the two references and the default name are kept under a mutex, and every call goes out on a copy
// taken under it, with the mutex released.
class CSoftphoneHub : public ISoftphoneHub, public IInstalledSPListener, public ISPAdapterListener {
public:
    // Creates the registry (with the IPC, VSF and browser phone bridge factories), then the finder.
    // The listener may hear TCPPortModified before this returns.
    CSoftphoneHub(ISoftphoneHubListener& listener, int refreshIntervalMs,
                  const SoftphonePriorityTable& softphonePriorities, int xmlListenerPort,
                  std::shared_ptr<logmanager::ILogManager> log);
    // Resets the hub when that has not happened: the finder and the adapter factories keep references
    // to this object and must not outlive it unstopped.
    ~CSoftphoneHub() override;

    CSoftphoneHub(const CSoftphoneHub&) = delete;
    CSoftphoneHub& operator=(const CSoftphoneHub&) = delete;

    void SetDefaultSoftphone(const std::string& name) override;
    std::string GetDefaultSoftphone() const override;
    void SetPreferredSoftphone(const std::string& name) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    common_utils::SoftphoneInfoList GetSupportedSPList() override;
    void ResetSoftphoneHub() override;

    void NotifyDefaultSPNotInstalled() override;
    void NotifyMSTeamsStateToUI() override;
    void NotifySPListChanged() override;

    void TCPPortModified(int port) override;
    void UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string& version,
                             bool loggedIn) override;

private:
    void Log(int level, const char* component, int line, const std::string& text) const;
    std::shared_ptr<IAdapterFactory> AdapterFactory() const;
    std::shared_ptr<IInstalledSPFinder> Finder() const;
    // SetIsPreferredSP(GetID() == name) on every listed adapter.
    void MarkPreferred(const std::string& name);

    ISoftphoneHubListener& m_rSoftphoneHubListener;
    mutable std::mutex m_mutex;
    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::shared_ptr<IInstalledSPFinder> m_pInstalledSPFinder;
    std::shared_ptr<IAdapterFactory> m_pAdapterFactory;
    std::string m_strDefaultSP;
};

} // namespace kolt_sdk::softphone_hub
