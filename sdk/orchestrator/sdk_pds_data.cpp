/*
 * Turns settings texts into the typed fields of the shared record; none of these conversions
 * reports an error to its caller, and a text that is not understood ends as 0 or off.
 */
#include "sdk/orchestrator/sdk_pds_data.h"

#include "sdk/common/common_utilities.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kolt_sdk::orchestrator {

using common_utils::CCommonUtilities;

int32_t ParseSettingsNumber(const std::string& text, bool* outOfRange) {
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // errno catches what overflows long long and the comparison the rest: "3000000000" parses but
    // exceeds INT32_MAX, so it gives 0.
    bool beyond = errno == ERANGE || value < INT32_MIN || value > INT32_MAX;
    if (outOfRange) *outOfRange = beyond;
    return beyond ? 0 : static_cast<int32_t>(value);
}

void CSDKPDSData::SetXMLMsgListenerPort(const std::string& text) {
    m_nListenerPort = ParseSettingsNumber(text);
}

void CSDKPDSData::SetLogEntriesToFile(const std::string& text) {
    m_bLogToFile = CCommonUtilities::toLower(text) == "yes";
}

void CSDKPDSData::SetListStrVIDSupportedHS(std::list<std::string>& vids) {
    // Both lists must already be sorted for the merge; equal strings are kept, not collapsed.
    m_listVIDSupportedHS.merge(vids);
}

void CSDKPDSData::SetEnableHlmtaf(const std::string& text) {
    m_bHlmtafEnabled = CCommonUtilities::toLower(text) == "yes";
}

void CSDKPDSData::SetAudioModeStatus(const std::string& text) {
    m_bAudioMode = text == "ON";
}

} // namespace kolt_sdk::orchestrator
