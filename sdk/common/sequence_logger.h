#pragma once

#include <memory>
#include <string>

#include "platform/logkeeper/log_manager.h"
#include "sdk/common/appdefs.h"

namespace kolt_sdk::common_utils {

// Writes sequence-diagram statements ("SEQ " + a PlantUML line) into the service log at level trace, so a
// diagram of messages and states can be drawn from a log afterwards. Callers must pass a log manager.
class CSequenceLogger {
public:
    // "SEQ <from> -> <to>: <text>"
    static void logEventForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& from,
                               const std::string& to, const std::string& text);
    // Notes over the participants AM (application), SP (softphone adapter), CS (calls), HS (headsets).
    static void logAppStateForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& text);
    static void logAdapterInfoForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& text);
    static void logCallStateForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& text,
                                   appdefs::CallState state);
    static void logHSStateForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& text);
};

} // namespace kolt_sdk::common_utils
