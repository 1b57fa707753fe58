#pragma once

#include <memory>
#include <string>

#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::internal::secure_ipc {

// Levels of the secure IPC layer: 1 progress, 2 notable events, 3 errors.
enum LogLevel : int { LEVEL_INFO = 0, LEVEL_DEBUG = 1, LEVEL_TRACE = 2, LEVEL_WARNING = 3 };

// The log sink of the whole secure IPC layer; callable from any thread.
class ISecureIPCLogger {
public:
    virtual ~ISecureIPCLogger() = default;
    virtual void WriteLog(LogLevel level, const std::string& text) = 0;
};

// Writes into the service log under the component "WriteLog".
class CSecureIPCLogger : public ISecureIPCLogger {
public:
    explicit CSecureIPCLogger(std::shared_ptr<logmanager::ILogManager> logManager);

    // The log manager's level of a secure IPC level.
    int GetEvent(LogLevel level) const;
    void WriteLog(LogLevel level, const std::string& text) override;

private:
    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
};

} // namespace kolt_sdk::internal::secure_ipc
