#pragma once

#include <memory>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/sp_adapter_base.h"

namespace kolt_sdk::zoombridge {

// The adapter of the Zoom client, one per process while the client runs. So far it carries what the
// softphone hub relies on: the process-wide instance, the preferred flag, its identifier ("Zoom") and
// the login report; the client SDK connection and the headset's call control join it later.
class CZoomImpl : public softphone_hub::CSPAdapterBase {
public:
    // The first call creates the adapter; later calls return it unchanged and ignore their arguments.
    static std::shared_ptr<CZoomImpl> CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                     std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    // Clears the process-wide instance, so a later CreateInstance makes a new adapter.
    static void Destroy();

    CZoomImpl(std::shared_ptr<logmanager::ILogManager> logManager,
              std::shared_ptr<softphone_hub::IInstalledSPFinder> finder);
    ~CZoomImpl() override = default;
};

} // namespace kolt_sdk::zoombridge
