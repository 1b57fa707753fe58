#pragma once

#include "sdk/orchestrator/isdk_data_manager.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

namespace kolt_sdk::orchestrator {

// The process-wide settings store. At construction it settles the data folder, reads
// "config.dat" and repairs it: a missing, empty or out-of-range setting takes its default while
// the others keep their values; a file that is missing or not a settings file is replaced by the
// defaults, but one that exists is first moved aside (SetAsideUnusableFile), and when that fails
// it stays untouched and the defaults live in memory only. Every save replaces the file
// atomically. Logs nothing itself (it exists before the log manager): lines worth logging wait in
// TakePendingLogLines. Not locked.
class CSDKDataManager : public ISDKDataManager {
public:
    static constexpr int32_t DEFAULT_LISTENER_PORT = 8001;
    static constexpr int32_t DEFAULT_REFRESH_INTERVAL_MS = 300000;

    // Creates the store on first use (log-to-file default on).
    static std::shared_ptr<CSDKDataManager> GetInstance();

    // logToFileDefault: non-zero writes "Yes" for "LogToFile" into a default file, zero "No".
    explicit CSDKDataManager(int32_t logToFileDefault);
    ~CSDKDataManager() override = default;

    CSDKDataManager(const CSDKDataManager&) = delete;
    CSDKDataManager& operator=(const CSDKDataManager&) = delete;

    void DestroyInstance() override;
    bool Write(const std::string& key, const std::string& value) override;
    int32_t GetXMLMsgListenerPort() const override;
    std::string GetLoggingLevel() const override;
    SoftphonePriorityMap GetSoftphoneNameAndPriorityFromFile() override;
    std::string GetDefaultSoftphoneName() const override;
    int32_t GetSPListRefreshTimeInterval() const override;
    std::shared_ptr<CSDKPDSData> GetSDKPDSDataInstance() override;

    bool Read();
    bool ReadValuesFromPDS();
    bool CreateDefaultXmlFile(const std::string& port, const std::string& logToFile) const;
    std::string GetElementValue(const TiXmlElement* element, const std::string& name) const;
    std::list<std::string> GetChildrenElementValue(const TiXmlElement* element, const std::string& name) const;
    bool GetLogEntriesToFile() const;
    std::list<std::string>& GetListOfVIDSupportedHS();
    // Memory only; a value of 0 or less takes the default (with a pending log line).
    void SetSPListRefreshTimeInterval(const std::string& text);
    bool SetDefaultSoftphoneName(const std::string& name);
    bool CreateDefaultSoftphoneFile(const std::string& path) const;

    std::string GetSettingsFilePath() const { return m_strPDSFilePath; }
    // Warnings gathered while reading the settings, for the log once it exists; emptied.
    std::vector<std::string> TakePendingLogLines();

private:
    struct SettingsTexts;

    void SetDefaultsInMemory();
    bool SaveSettingsFile(const SettingsTexts& texts) const;
    bool ReadValuesFromDocument(const TiXmlDocument& document);
    // Moves the unusable file at `path` aside, so the defaults may take its place, and says so in
    // the pending lines; false when it could not be moved and must stay as it is.
    bool SetAsideUnusableSettingsFile(const std::string& path, const std::string& problem);

    int32_t m_nLogToFileDefault;
    std::string m_strPDSFilePath;
    std::string m_strDataFolder;
    bool m_bFolderReady = false;
    std::string m_strDefaultSoftphone;
    int32_t m_nRefreshInterval = 0;
    std::shared_ptr<CSDKPDSData> m_pPDSData;
    std::string m_strLogToFileDefault;
    bool m_bValuesSettled = false;
    std::vector<std::string> m_pendingLogLines;

    static std::shared_ptr<CSDKDataManager> ms_pActiveInstance;
};

} // namespace kolt_sdk::orchestrator
