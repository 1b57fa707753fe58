#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::zoombridge {

// The adapter of the Zoom client, one per process while the client runs. So far it carries what the
// softphone hub relies on: the process-wide instance, the preferred flag, its identifier and the login
// report; the client SDK connection and the headset's call control join it later.
class CZoomImpl : public softphone_hub::ISPAdapterInterface {
public:
    // The first call creates the adapter; later calls return it unchanged and ignore their arguments.
    static std::shared_ptr<CZoomImpl> CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                     std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    // Clears the process-wide instance, so a later CreateInstance makes a new adapter.
    static void Destroy();

    CZoomImpl(std::shared_ptr<logmanager::ILogManager> logManager,
              std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    ~CZoomImpl() override = default;

    void SetIsPreferredSP(bool preferred) override;
    void NotifyDeviceState(const std::string& device, const std::string& state) override;
    std::string GetID() const override;

    bool IsPreferredSP() const { return m_bPreferredSP; }
    // The login status the device library reports for "Zoom" (1: logged in), passed to the finder.
    void LoginStatusChanged(int status);

private:
    void Log(const char* component, int line, const std::string& text) const;

    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    const std::shared_ptr<softphone_hub::IInstalledSPFinder> m_pFinder;
    const std::string m_strVersion;
    std::atomic<bool> m_bPreferredSP{false};

    static std::mutex ms_mutex;
    static std::shared_ptr<CZoomImpl> ms_pActiveInstance;
};

} // namespace kolt_sdk::zoombridge
