#include "sdk/adapters/ipc/secure_ipc_logger.h"

#include <utility>

namespace kolt_sdk::internal::secure_ipc {

CSecureIPCLogger::CSecureIPCLogger(std::shared_ptr<logmanager::ILogManager> logManager)
    : m_pLogManager(std::move(logManager)) {}

int CSecureIPCLogger::GetEvent(LogLevel level) const {
    switch (static_cast<int>(level)) {
    case LEVEL_INFO:
        return logmanager::LOG_INFO;
    case LEVEL_TRACE:
        return logmanager::LOG_TRACE;
    case LEVEL_WARNING:
        return logmanager::LOG_WARNING;
    default:
        return logmanager::LOG_DEBUG;
    }
}

void CSecureIPCLogger::WriteLog(LogLevel level, const std::string& text) {
    if (m_pLogManager) m_pLogManager->Log(GetEvent(level), "WriteLog", 36, text);
}

} // namespace kolt_sdk::internal::secure_ipc
