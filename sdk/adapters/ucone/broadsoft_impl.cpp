#include "sdk/adapters/ucone/broadsoft_impl.h"

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::uconebridge {

using common_utils::CCommonUtilities;

namespace {
softphone_hub::CAdapterInstance<CBroadSoftImpl> activeInstance;

std::string BrandName([[maybe_unused]] const std::string& softphoneName) {
    return "BroadSoft";
}
} // namespace

std::shared_ptr<CBroadSoftImpl>
CBroadSoftImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                               std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int intervalMs) {
    return activeInstance.GetOrCreate(std::move(logManager), softphoneName, std::move(finder), intervalMs);
}

void CBroadSoftImpl::Destroy() {
    // Outside the instance's lock: the last reference may end the adapter here.
    if (auto instance = activeInstance.Take())
        instance->Log("Destroy", __LINE__, "Adapter destroyed: " + instance->m_strSoftphoneName);
}

CBroadSoftImpl::CBroadSoftImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                               std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int intervalMs)
    : CSPAdapterBase(std::move(logManager), softphoneName, BrandName(softphoneName),
                     CCommonUtilities::GetAppVersion(softphoneName), std::move(finder)),
      m_nIntervalMs(intervalMs) {
    Log("CBroadSoftImpl", __LINE__, "Adapter created: " + m_strSoftphoneName + ", version " + m_strVersion);
}

} // namespace kolt_sdk::uconebridge
