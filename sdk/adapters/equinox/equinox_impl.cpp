#include "sdk/adapters/equinox/equinox_impl.h"

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::equinoxbridge {

using common_utils::CCommonUtilities;

namespace {
softphone_hub::CAdapterInstance<CEquinoxImpl> activeInstance;

std::string BrandName([[maybe_unused]] const std::string& softphoneName) {
    return "Avaya Inc";
}
} // namespace

std::shared_ptr<CEquinoxImpl> CEquinoxImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                           const std::string& softphoneName,
                                                           std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    return activeInstance.GetOrCreate(std::move(logManager), softphoneName, std::move(finder));
}

void CEquinoxImpl::Destroy() {
    // Outside the instance's lock: the last reference may end the adapter here.
    if (auto instance = activeInstance.Take())
        instance->Log("Destroy", __LINE__, "Adapter destroyed: " + instance->m_strSoftphoneName);
}

CEquinoxImpl::CEquinoxImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                           std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : CSPAdapterBase(std::move(logManager), softphoneName, BrandName(softphoneName),
                     CCommonUtilities::GetAppVersion(softphoneName), std::move(finder)) {
    Log("CEquinoxImpl", __LINE__, "Adapter created: " + m_strSoftphoneName + ", version " + m_strVersion);
}

} // namespace kolt_sdk::equinoxbridge
