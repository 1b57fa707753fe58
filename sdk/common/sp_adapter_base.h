#pragma once

// What the adapters of installed softphones share until their client connections join them: the
// process-wide instance, the preferred flag, the identifier and the login report to the finder.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::softphone_hub {

class CSPAdapterBase : public ISPAdapterInterface {
public:
    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    // The softphone name the adapter was created with.
    std::string GetID() const override;

    bool IsPreferredSP() const { return m_bPreferredSP; }
    const std::string& GetBrandName() const { return m_strBrandName; }
    // The login status the device library reports for this softphone (1: logged in), passed to the finder.
    void LoginStatusChanged(int status);

protected:
    CSPAdapterBase(std::shared_ptr<logmanager::ILogManager> logManager, std::string softphoneName,
                   std::string brandName, std::string version, std::shared_ptr<IInstalledSPFinder> finder);

    void Log(const char* component, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::string m_strSoftphoneName;
    const std::string m_strBrandName;
    const std::string m_strVersion;
    const std::shared_ptr<IInstalledSPFinder> m_pFinder;

private:
    std::atomic<bool> m_bPreferredSP{false};
};

// The one instance of an adapter class in the process.
template <class Adapter>
class CAdapterInstance {
public:
    // The first call creates the adapter; later calls return it unchanged and ignore their arguments.
    template <class... Args>
    std::shared_ptr<Adapter> GetOrCreate(Args&&... args) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pInstance) m_pInstance = std::make_shared<Adapter>(std::forward<Args>(args)...);
        return m_pInstance;
    }
    // Clears the instance and hands it over, so the caller drops it (and may end the adapter) outside the lock.
    std::shared_ptr<Adapter> Take() {
        std::shared_ptr<Adapter> instance;
        std::lock_guard<std::mutex> lock(m_mutex);
        instance.swap(m_pInstance);
        return instance;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Adapter> m_pInstance;
};

} // namespace kolt_sdk::softphone_hub
