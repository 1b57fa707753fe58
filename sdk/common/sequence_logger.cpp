/*
 * Formats events and state notes as single diagram lines and passes them to the caller's log
 * manager. The public functions differ only in the text they build; all of them end in one helper
 * that fixes the trace level and uses the pointer without testing it for null.
 */
#include "sdk/common/sequence_logger.h"

#include <map>

namespace kolt_sdk::common_utils {

namespace {

const std::map<appdefs::CallState, std::string> g_mapCallStateNames = {
    {appdefs::CALL_RINGING_STATE, "CALL_RINGING_STATE"},   {appdefs::CALL_ACTIVE_STATE, "CALL_ACTIVE_STATE"},
    {appdefs::CALL_HOLD_STATE, "CALL_HOLD_STATE"},         {appdefs::CALL_FAILED_STATE, "CALL_FAILED_STATE"},
    {appdefs::CALL_REJECTED_STATE, "CALL_REJECTED_STATE"}, {appdefs::CALL_ENDED_STATE, "CALL_ENDED_STATE"},
    {appdefs::CALL_UNKNOWN_STATE, "CALL_UNKNOWN_STATE"},
};

// The participant goes between these two pieces, so their spaces matter: CALL_HOLD_STATE with text
// "x" gives "SEQ hnote over CS #FFAAAA : CALL_HOLD_STATE x".
const std::string g_strNotePrefix = "SEQ hnote over ";
const std::string g_strNoteColour = " #FFAAAA : ";

void WriteSeq(const std::shared_ptr<logmanager::CLogManager>& log, const std::string& line) {
    log->Log(logmanager::LOG_TRACE, line);
}

} // namespace

void CSequenceLogger::logEventForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& from,
                                     const std::string& to, const std::string& text) {
    WriteSeq(log, "SEQ " + from + " -> " + to + ": " + text);
}

void CSequenceLogger::logAppStateForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& text) {
    WriteSeq(log, g_strNotePrefix + "AM" + g_strNoteColour + text);
}

void CSequenceLogger::logAdapterInfoForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& text) {
    WriteSeq(log, g_strNotePrefix + "SP" + g_strNoteColour + text);
}

void CSequenceLogger::logCallStateForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& text,
                                         appdefs::CallState state) {
    // A state without an entry in the map is logged as "UnKnown", which tells it apart from
    // CALL_UNKNOWN_STATE, logged under its own name. A newly added state needs an entry above.
    auto it = g_mapCallStateNames.find(state);
    const std::string name = it != g_mapCallStateNames.end() ? it->second : "UnKnown";
    WriteSeq(log, g_strNotePrefix + "CS" + g_strNoteColour + name + " " + text);
}

void CSequenceLogger::logHSStateForSeq(std::shared_ptr<logmanager::CLogManager> log, const std::string& text) {
    WriteSeq(log, g_strNotePrefix + "HS" + g_strNoteColour + text);
}

} // namespace kolt_sdk::common_utils
