#pragma once

#include <memory>
#include <mutex>

#include "platform/logkeeper/log_manager.h"
#include "sdk/adapters/vsf/vsf_connection_listener.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::vsfbridge {

// The entry of the VSF bridge: owns the process-wide TCP listener for vendor softphones and the
// headset provider of the desktop client, and tells the hub when the configured port was taken.
class CVsfBridgeFactory : public IVSFEventListener, public softphone_hub::ISPGenericAdapterFactory {
public:
    // Creates the factory and its listener on the first call; every call returns the process-wide one.
    // A changed port is reported before this returns.
    static std::shared_ptr<softphone_hub::ISPGenericAdapterFactory>
    CreateInstance(softphone_hub::ISPFactoryInterface& registry, softphone_hub::ISPAdapterListener& listener,
                   std::shared_ptr<logmanager::ILogManager> log, int port);

    CVsfBridgeFactory(softphone_hub::ISPFactoryInterface& registry, softphone_hub::ISPAdapterListener& listener,
                      std::shared_ptr<logmanager::ILogManager> log, int port);
    ~CVsfBridgeFactory() override = default;

    void TcpPortModified(int port) override;
    // Stops the listener and empties the process-wide instance; a second call does nothing.
    void DestroyInstance() override;

    // The port the listener is bound to; 0 after DestroyInstance.
    int GetListenerPort() const;

private:
    softphone_hub::ISPFactoryInterface& m_rRegistry;
    softphone_hub::ISPAdapterListener& m_rListener;
    const std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    std::shared_ptr<VSFConnectionListener::CVSFConnectionListener> m_pListener; // under m_MutexVsfBridge

    static std::mutex m_MutexVsfBridge;
    static std::shared_ptr<softphone_hub::ISPGenericAdapterFactory> m_hVsfBridgeFactoryInstance;
};

} // namespace kolt_sdk::vsfbridge
