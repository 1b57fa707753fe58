#include "sdk/adapters/ucone/broadsoft_impl.h"

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::uconebridge {

using common_utils::CCommonUtilities;

std::mutex CBroadSoftImpl::ms_mutex;
std::shared_ptr<CBroadSoftImpl> CBroadSoftImpl::ms_pActiveInstance;

namespace {
std::string BrandName([[maybe_unused]] const std::string& softphoneName) {
    return "BroadSoft";
}
} // namespace

std::shared_ptr<CBroadSoftImpl>
CBroadSoftImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                               std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int intervalMs) {
    std::lock_guard<std::mutex> lock(ms_mutex);
    if (!ms_pActiveInstance)
        ms_pActiveInstance =
            std::make_shared<CBroadSoftImpl>(std::move(logManager), softphoneName, std::move(finder), intervalMs);
    return ms_pActiveInstance;
}

void CBroadSoftImpl::Destroy() {
    std::shared_ptr<CBroadSoftImpl> instance;
    {
        std::lock_guard<std::mutex> lock(ms_mutex);
        instance.swap(ms_pActiveInstance);
    }
    // Outside the lock: the last reference may end the adapter here.
    if (instance) instance->Log("Destroy", __LINE__, "Adapter destroyed: " + instance->m_strSoftphoneName);
}

CBroadSoftImpl::CBroadSoftImpl(std::shared_ptr<logmanager::ILogManager> logManager, const std::string& softphoneName,
                               std::shared_ptr<softphone_hub::IInstalledSPFinder> finder, int intervalMs)
    : m_pLogManager(std::move(logManager)), m_strSoftphoneName(softphoneName), m_strBrandName(BrandName(softphoneName)),
      m_strVersion(CCommonUtilities::GetAppVersion(softphoneName)), m_pFinder(std::move(finder)),
      m_nIntervalMs(intervalMs) {
    Log("CBroadSoftImpl", __LINE__, "Adapter created: " + m_strSoftphoneName + ", version " + m_strVersion);
}

void CBroadSoftImpl::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, component, line, text);
}

void CBroadSoftImpl::SetIsPreferredSP(bool preferred) {
    m_bPreferredSP = preferred;
}

void CBroadSoftImpl::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CBroadSoftImpl::GetID() const {
    return m_strSoftphoneName;
}

void CBroadSoftImpl::LoginStatusChanged(int status) {
    if (m_pFinder) m_pFinder->UpdateSPLoginStatus(m_strSoftphoneName, m_strBrandName, m_strVersion, status == 1);
}

} // namespace kolt_sdk::uconebridge
