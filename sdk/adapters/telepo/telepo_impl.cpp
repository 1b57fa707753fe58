#include "sdk/adapters/telepo/telepo_impl.h"

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::telepobridge {

using common_utils::CCommonUtilities;

namespace {
softphone_hub::CAdapterInstance<CTelepoImpl> activeInstance;

std::string BrandName(const std::string& softphoneName) {
    return softphoneName.find("Telia") != std::string::npos ? "Telia" : "Dstny";
}
} // namespace

std::shared_ptr<CTelepoImpl> CTelepoImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                         const std::string& softphoneName,
                                                         std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    return activeInstance.GetOrCreate(std::move(logManager), softphoneName, std::move(finder));
}

void CTelepoImpl::Destroy() {
    // Outside the instance's lock: the last reference may end the adapter here.
    if (auto instance = activeInstance.Take())
        instance->Log("Destroy", __LINE__, "Adapter destroyed: " + instance->m_strSoftphoneName);
}

CTelepoImpl::CTelepoImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                         std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : CSPAdapterBase(std::move(logManager), softphoneName, BrandName(softphoneName),
                     CCommonUtilities::GetAppVersion(softphoneName), std::move(finder)) {
    Log("CTelepoImpl", __LINE__, "Adapter created: " + m_strSoftphoneName + ", version " + m_strVersion);
}

} // namespace kolt_sdk::telepobridge
