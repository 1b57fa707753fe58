#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace kolt_sdk::orchestrator {

// The settings that several components share, handed out by the settings store as one shared
// record: every holder sees the changes of the others. Not locked; used from the executor thread.
class CSDKPDSData {
public:
    void SetXMLMsgListenerPort(const std::string& text);
    int32_t GetXMLMsgListenerPort() const { return m_nListenerPort; }

    // On when the text, lower-cased, is "yes".
    void SetLogEntriesToFile(const std::string& text);
    bool GetLogEntriesToFile() const { return m_bLogToFile; }

    void SetLoggingLevel(const std::string& level) { m_strLoggingLevel = level; }
    std::string GetLoggingLevel() const { return m_strLoggingLevel; }

    // Moves the strings of `vids` into the record's list by an ordered merge; `vids` ends empty.
    void SetListStrVIDSupportedHS(std::list<std::string>& vids);
    std::list<std::string>& GetListOfVIDSupportedHS() { return m_listVIDSupportedHS; }

    void SetEnableHlmtaf(const std::string& text);
    bool GetHlmtafEnabled() const { return m_bHlmtafEnabled; }

    // On only for the exact text "ON".
    void SetAudioModeStatus(const std::string& text);
    bool GetAudioModeStatus() const { return m_bAudioMode; }

private:
    int32_t m_nListenerPort = 0;
    bool m_bLogToFile = true;
    std::string m_strLoggingLevel = "Info";
    std::list<std::string> m_listVIDSupportedHS;
    bool m_bHlmtafEnabled = false;
    bool m_bAudioMode = false;
};

// Decimal value of a settings text: leading blanks, an optional sign, then the digits up to the
// first other character; 0 when there are no leading digits. Values beyond 32 bits give
// `outOfRange` true (when asked) and 0.
int32_t ParseSettingsNumber(const std::string& text, bool* outOfRange = nullptr);

} // namespace kolt_sdk::orchestrator
