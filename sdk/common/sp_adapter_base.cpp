#include "sdk/common/sp_adapter_base.h"

namespace kolt_sdk::softphone_hub {

CSPAdapterBase::CSPAdapterBase(std::shared_ptr<logmanager::ILogManager> logManager, std::string softphoneName,
                               std::string brandName, std::string version, std::shared_ptr<IInstalledSPFinder> finder)
    : m_pLogManager(std::move(logManager)), m_strSoftphoneName(std::move(softphoneName)),
      m_strBrandName(std::move(brandName)), m_strVersion(std::move(version)), m_pFinder(std::move(finder)) {}

void CSPAdapterBase::Log(const char* component, int line, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(logmanager::LOG_DEBUG, component, line, text);
}

void CSPAdapterBase::SetIsPreferredSP(bool preferred) {
    m_bPreferredSP = preferred;
}

void CSPAdapterBase::NotifyDeviceState(const std::string&, const std::string&) {}

std::string CSPAdapterBase::GetID() const {
    return m_strSoftphoneName;
}

void CSPAdapterBase::LoginStatusChanged(int status) {
    if (m_pFinder) m_pFinder->UpdateSPLoginStatus(m_strSoftphoneName, m_strBrandName, m_strVersion, status == 1);
}

} // namespace kolt_sdk::softphone_hub
