#include "sdk/adapters/zoom/zoom_impl.h"

#include "sdk/common/appdefs.h"
#include "sdk/common/common_utilities.h"

namespace kolt_sdk::zoombridge {

using common_utils::CCommonUtilities;
namespace sp = appdefs::softphonestrings;

std::mutex CZoomImpl::ms_mutex;
std::shared_ptr<CZoomImpl> CZoomImpl::ms_pActiveInstance;

std::shared_ptr<CZoomImpl> CZoomImpl::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager,
                                                     std::shared_ptr<softphone_hub::IInstalledSPFinder> finder) {
    std::lock_guard<std::mutex> lock(ms_mutex);
    if (!ms_pActiveInstance) ms_pActiveInstance = std::make_shared<CZoomImpl>(std::move(logManager), std::move(finder));
    return ms_pActiveInstance;
}

void CZoomImpl::Destroy() {
    std::shared_ptr<CZoomImpl> instance;
    {
        std::lock_guard<std::mutex> lock(ms_mutex);
        instance.swap(ms_pActiveInstance);
    }
    // Outside the lock: the last reference may end the adapter here.
    if (instance) instance->Log("Destroy", __LINE__, "Zoom adapter destroyed");
}

CZoomImpl::CZoomImpl(std::shared_ptr<logmanager::ILogManager> logManager,
                     std::shared_ptr<softphone_hub::IInstalledSPFinder> finder)
    : m_pLogManager(std::move(logManager)), m_pFinder(std::move(finder)),
      m_strVersion(CCommonUtilities::GetAppVersion(sp::ZOOM_SP_INSTALLED_STRING)) {
    Log("CZoomImpl", __LINE__, "Zoom adapter created, version " + m_strVersion);
}

void CZoomImpl::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, component, line, text);
}

void CZoomImpl::SetIsPreferredSP(bool preferred) {
    m_bPreferredSP = preferred;
}

void CZoomImpl::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CZoomImpl::GetID() const {
    return sp::ZOOM_SP_STRING;
}

void CZoomImpl::LoginStatusChanged(int status) {
    if (m_pFinder) m_pFinder->UpdateSPLoginStatus(sp::ZOOM_SP_STRING, sp::ZOOM_SP_STRING, m_strVersion, status == 1);
}

} // namespace kolt_sdk::zoombridge
