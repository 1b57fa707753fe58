#pragma once

#include <memory>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_base.h"

namespace kolt_sdk::uconebridge {

// The adapter of the UC-One client, one per process while the client is installed. So far it carries what
// the softphone hub relies on: the process-wide instance, the preferred flag, its identifier and the
// login report; the client connection and the headset's call control join it later.
class CBroadSoftImpl : public softphone_hub::CSPAdapterBase {
public:
    // The first call creates the adapter; later calls return it unchanged and ignore their arguments.
    static std::shared_ptr<CBroadSoftImpl> CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                          const std::string& softphoneName,
                                                          std::shared_ptr<softphone_hub::IInstalledSPFinder> finder,
                                                          int intervalMs);
    // Clears the process-wide instance, so a later CreateInstance makes a new adapter.
    static void Destroy();

    CBroadSoftImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                   std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int intervalMs);
    ~CBroadSoftImpl() override = default;

    int GetIntervalMs() const { return m_nIntervalMs; }

private:
    const int m_nIntervalMs; // the connection manager's retry period
};

} // namespace kolt_sdk::uconebridge
