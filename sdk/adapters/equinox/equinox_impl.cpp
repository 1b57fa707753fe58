#include "sdk/adapters/equinox/equinox_impl.h"

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::equinoxbridge {

using common_utils::CCommonUtilities;

std::mutex CEquinoxImpl::ms_mutex;
std::shared_ptr<CEquinoxImpl> CEquinoxImpl::ms_pActiveInstance;

namespace {
std::string BrandName([[maybe_unused]] const std::string& softphoneName) {
    return "Avaya Inc";
}
} // namespace

std::shared_ptr<CEquinoxImpl> CEquinoxImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                           const std::string& softphoneName,
                                                           std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    std::lock_guard<std::mutex> lock(ms_mutex);
    if (!ms_pActiveInstance)
        ms_pActiveInstance = std::make_shared<CEquinoxImpl>(std::move(logManager), softphoneName, std::move(finder));
    return ms_pActiveInstance;
}

void CEquinoxImpl::Destroy() {
    std::shared_ptr<CEquinoxImpl> instance;
    {
        std::lock_guard<std::mutex> lock(ms_mutex);
        instance.swap(ms_pActiveInstance);
    }
    // Outside the lock: the last reference may end the adapter here.
    if (instance) instance->Log("Destroy", __LINE__, "Adapter destroyed: " + instance->m_strSoftphoneName);
}

CEquinoxImpl::CEquinoxImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                           std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : m_pLogManager(std::move(logManager)), m_strSoftphoneName(softphoneName), m_strBrandName(BrandName(softphoneName)),
      m_strVersion(CCommonUtilities::GetAppVersion(softphoneName)), m_pFinder(std::move(finder)) {
    Log("CEquinoxImpl", __LINE__, "Adapter created: " + m_strSoftphoneName + ", version " + m_strVersion);
}

void CEquinoxImpl::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, component, line, text);
}

void CEquinoxImpl::SetIsPreferredSP(bool preferred) {
    m_bPreferredSP = preferred;
}

void CEquinoxImpl::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CEquinoxImpl::GetID() const {
    return m_strSoftphoneName;
}

void CEquinoxImpl::LoginStatusChanged(int status) {
    if (m_pFinder) m_pFinder->UpdateSPLoginStatus(m_strSoftphoneName, m_strBrandName, m_strVersion, status == 1);
}

} // namespace kolt_sdk::equinoxbridge
