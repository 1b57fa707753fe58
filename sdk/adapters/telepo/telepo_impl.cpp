#include "sdk/adapters/telepo/telepo_impl.h"

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::telepobridge {

using common_utils::CCommonUtilities;

std::mutex CTelepoImpl::ms_mutex;
std::shared_ptr<CTelepoImpl> CTelepoImpl::ms_pActiveInstance;

namespace {
std::string BrandName([[maybe_unused]] const std::string& softphoneName) {
    return softphoneName.find("Telia") != std::string::npos ? "Telia" : "Dstny";
}
} // namespace

std::shared_ptr<CTelepoImpl> CTelepoImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                         const std::string& softphoneName,
                                                         std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    std::lock_guard<std::mutex> lock(ms_mutex);
    if (!ms_pActiveInstance)
        ms_pActiveInstance = std::make_shared<CTelepoImpl>(std::move(logManager), softphoneName, std::move(finder));
    return ms_pActiveInstance;
}

void CTelepoImpl::Destroy() {
    std::shared_ptr<CTelepoImpl> instance;
    {
        std::lock_guard<std::mutex> lock(ms_mutex);
        instance.swap(ms_pActiveInstance);
    }
    // Outside the lock: the last reference may end the adapter here.
    if (instance) instance->Log("Destroy", __LINE__, "Adapter destroyed: " + instance->m_strSoftphoneName);
}

CTelepoImpl::CTelepoImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                         std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : m_pLogManager(std::move(logManager)), m_strSoftphoneName(softphoneName), m_strBrandName(BrandName(softphoneName)),
      m_strVersion(CCommonUtilities::GetAppVersion(softphoneName)), m_pFinder(std::move(finder)) {
    Log("CTelepoImpl", __LINE__, "Adapter created: " + m_strSoftphoneName + ", version " + m_strVersion);
}

void CTelepoImpl::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, component, line, text);
}

void CTelepoImpl::SetIsPreferredSP(bool preferred) {
    m_bPreferredSP = preferred;
}

void CTelepoImpl::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CTelepoImpl::GetID() const {
    return m_strSoftphoneName;
}

void CTelepoImpl::LoginStatusChanged(int status) {
    if (m_pFinder) m_pFinder->UpdateSPLoginStatus(m_strSoftphoneName, m_strBrandName, m_strVersion, status == 1);
}

} // namespace kolt_sdk::telepobridge
