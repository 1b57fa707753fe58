#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::equinoxbridge {

// The adapter of the Equinox / Workplace client, one per process while the client is installed. So far it carries what
// the softphone hub relies on: the process-wide instance, the preferred flag, its identifier and the
// login report; the client connection and the headset's call control join it later.
class CEquinoxImpl : public softphone_hub::ISPAdapterInterface {
public:
    // The first call creates the adapter; later calls return it unchanged and ignore their arguments.
    static std::shared_ptr<CEquinoxImpl> CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                        const std::string& softphoneName,
                                                        std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    // Clears the process-wide instance, so a later CreateInstance makes a new adapter.
    static void Destroy();

    CEquinoxImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                 std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    ~CEquinoxImpl() override = default;

    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    // The softphone name the adapter was created with.
    std::string GetID() const override;

    bool IsPreferredSP() const { return m_bPreferredSP; }
    const std::string& GetBrandName() const { return m_strBrandName; }
    // The login status the device library reports for this softphone (1: logged in), passed to the finder.
    void LoginStatusChanged(int status);

private:
    void Log(const char* component, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::string m_strSoftphoneName;
    const std::string m_strBrandName;
    const std::string m_strVersion;
    const std::shared_ptr<softphone_hub::IInstalledSPFinder> m_pFinder;
    std::atomic<bool> m_bPreferredSP{false};

    static std::mutex ms_mutex;
    static std::shared_ptr<CEquinoxImpl> ms_pActiveInstance;
};

} // namespace kolt_sdk::equinoxbridge
