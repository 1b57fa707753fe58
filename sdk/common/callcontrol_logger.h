#pragma once

#include <memory>
#include <string>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"

namespace AdapterCommon {

// The device library's own log lines, written into the service log under the component "WriteLog".
// Header-only: every adapter library and the service program compile their own copy.
class CCallControlLogger : public kolt::callcontrol::sdk::ILogger {
public:
    explicit CCallControlLogger(std::shared_ptr<kolt_sdk::logmanager::ILogManager> logManager)
        : m_pLogManager(std::move(logManager)) {}

    void WriteLog(kolt::callcontrol::sdk::LogLevel level, const std::string& text) override {
        if (m_pLogManager) m_pLogManager->Log(MapLevel(level), "WriteLog", __LINE__, text);
    }

    // The library's 2 is its most detailed level, its 0 informational; nothing reaches error or above.
    static int MapLevel(kolt::callcontrol::sdk::LogLevel level) {
        switch (static_cast<int>(level)) {
        case 0:
            return kolt_sdk::logmanager::LOG_INFO;
        case 1:
            return kolt_sdk::logmanager::LOG_DEBUG;
        case 2:
            return kolt_sdk::logmanager::LOG_TRACE;
        default:
            return kolt_sdk::logmanager::LOG_WARNING;
        }
    }

private:
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;
};

} // namespace AdapterCommon
