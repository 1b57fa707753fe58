#include "sdk/adapters/zoom/zoom_impl.h"

#include "sdk/common/appdefs.h"
#include "sdk/common/common_utilities.h"

namespace kolt_sdk::zoombridge {

using common_utils::CCommonUtilities;
namespace sp = appdefs::softphonestrings;

namespace {
softphone_hub::CAdapterInstance<CZoomImpl> activeInstance;
} // namespace

std::shared_ptr<CZoomImpl> CZoomImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                     std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    return activeInstance.GetOrCreate(std::move(logManager), std::move(finder));
}

void CZoomImpl::Destroy() {
    // Outside the instance's lock: the last reference may end the adapter here.
    if (auto instance = activeInstance.Take()) instance->Log("Destroy", __LINE__, "Zoom adapter destroyed");
}

// The login report names "Zoom" as both softphone and vendor; the version is the installed application's.
CZoomImpl::CZoomImpl(std::shared_ptr<logmanager::ILogManager> logManager,
                     std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : CSPAdapterBase(std::move(logManager), sp::ZOOM_SP_STRING, sp::ZOOM_SP_STRING,
                     CCommonUtilities::GetAppVersion(sp::ZOOM_SP_INSTALLED_STRING), std::move(finder)) {
    Log("CZoomImpl", __LINE__, "Zoom adapter created, version " + m_strVersion);
}

} // namespace kolt_sdk::zoombridge
