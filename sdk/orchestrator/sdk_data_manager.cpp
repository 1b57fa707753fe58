#include "sdk/orchestrator/sdk_data_manager.h"

#include "sdk/base/atomic_file.h"
#include "sdk/base/path_provider.h"
#include "sdk/common/appdefs.h"
#include "sdk/common/common_utilities.h"
#include "sdk/orchestrator/settings_file.h"
#include "sdk/orchestrator/xml_file.h"

#include <tinyxml.h>

#include <new>

namespace kolt_sdk::orchestrator {

using common_utils::CCommonUtilities;
using common_utils::RemoveStaleTemporaryFiles;

namespace {

const std::string g_strSFSDK = "PaVikSFSDK";
const std::string g_strPortNo = "PortNumber";
const std::string g_strLogToFile = "LogToFile";
const std::string g_strLogLevel = "LogLevel";
const std::string g_strSupportedVID = "SupportedVID";
const std::string g_strCnt = "Count";
const std::string g_strVid = "VID";
const std::string g_strDefaultSPID = "DefaultSPID";
const std::string g_strRefrehInterval = "SPInstallListRefreshTimeInterval";
const std::string g_strAudioMode = "AudioMode";
const std::string g_strYes = "yes";

const std::string DEFAULT_PORT_TEXT = std::to_string(CSDKDataManager::DEFAULT_LISTENER_PORT);
const std::string DEFAULT_LOG_LEVEL = "Info";
const std::list<std::string> DEFAULT_VIDS = {"0x1395", "0x1A17"};
const std::string DEFAULT_SOFTPHONE = "None";
const std::string DEFAULT_REFRESH_INTERVAL_TEXT = std::to_string(CSDKDataManager::DEFAULT_REFRESH_INTERVAL_MS);
const std::string DEFAULT_AUDIO_MODE = "OFF";

constexpr int32_t MAX_PORT = 65535;
constexpr int DEFAULT_VID_COUNT = 10;

} // namespace

// The texts of the seven settings, in file order.
struct CSDKDataManager::SettingsTexts {
    std::string port;
    std::string logToFile;
    std::string logLevel;
    std::list<std::string> vids;
    std::string defaultSoftphone;
    std::string refreshInterval;
    std::string audioMode;
};

std::shared_ptr<CSDKDataManager> CSDKDataManager::ms_pActiveInstance;

std::shared_ptr<CSDKDataManager> CSDKDataManager::GetInstance() {
    if (!ms_pActiveInstance) ms_pActiveInstance.reset(new (std::nothrow) CSDKDataManager(1));
    return ms_pActiveInstance;
}

CSDKDataManager::CSDKDataManager(int32_t logToFileDefault)
    : m_nLogToFileDefault(logToFileDefault), m_pPDSData(std::make_shared<CSDKPDSData>()),
      m_strLogToFileDefault(logToFileDefault != 0 ? "Yes" : "No") {
    m_strDataFolder = CCommonUtilities::getSDKPath();
    if (!CCommonUtilities::isDirectoryExists(m_strDataFolder)) CCommonUtilities::createDirectory(m_strDataFolder);
    m_bFolderReady = CCommonUtilities::isDirectoryExists(m_strDataFolder);
    m_strPDSFilePath = m_strDataFolder + appdefs::PDSFILENAME;

    // A service framework carried inside the Rainbow softphone keeps its settings beside itself.
    std::string rainbowFolder = CCommonUtilities::getRainbowAppSDKFolderPath();
    if (!CCommonUtilities::fileExists(common_utils::CPathProvider::Resolve(appdefs::SDK_PLIST_FILE_PATH)) &&
        CCommonUtilities::fileExists(rainbowFolder)) {
        m_strDataFolder = rainbowFolder;
        m_strPDSFilePath = rainbowFolder + appdefs::PDSFILENAME;
        m_bFolderReady = true;
    }

    // No save runs yet: temporaries beside the files are what a crash inside a save left.
    RemoveStaleTemporaryFiles(m_strPDSFilePath);
    RemoveStaleTemporaryFiles(CCommonUtilities::getConfigurablesFolder() +
                              appdefs::tandrevelstrings::SOFTPHONE_INFO_FILENAME);

    if (!Read() && CreateDefaultXmlFile(DEFAULT_PORT_TEXT, m_strLogToFileDefault)) Read();
    // Without a usable folder nothing was read; a port or interval of 0 must not reach the service.
    if (!m_bValuesSettled) SetDefaultsInMemory();
}

void CSDKDataManager::DestroyInstance() {
    ms_pActiveInstance.reset();
}

bool CSDKDataManager::Read() {
    TiXmlDocument document;
    SettingsFileStatus status = LoadXmlDocument(document, m_strPDSFilePath);
    if (!m_bFolderReady) return false;
    if (status.read()) {
        if (ReadValuesFromDocument(document)) return true;
        status = SettingsFileStatus::Unusable("its root element is not " + g_strSFSDK);
    }

    SetDefaultsInMemory();
    m_strDefaultSoftphone = DEFAULT_SOFTPHONE;
    // The defaults take the place of an unusable file only once its bytes are kept aside; a file
    // that could not be read is never written over.
    if (status.unusable() && !SetAsideUnusableSettingsFile(m_strPDSFilePath, status.problem)) return true;
    bool created = CreateDefaultXmlFile(DEFAULT_PORT_TEXT, m_strLogToFileDefault);
    Write(g_strDefaultSPID, DEFAULT_SOFTPHONE);
    return created;
}

bool CSDKDataManager::SetAsideUnusableSettingsFile(const std::string& path, const std::string& problem) {
    std::string error;
    std::string aside = SetAsideUnusableFile(path, error);
    if (aside.empty()) {
        m_pendingLogLines.push_back("Settings file " + path + " is unusable (" + problem +
                                    ") and cannot be moved aside (" + error +
                                    "): using the defaults, the file stays as it is");
        return false;
    }
    m_pendingLogLines.push_back("Settings file " + path + " is unusable (" + problem + "): moved to " + aside +
                                ", using the defaults");
    return true;
}

bool CSDKDataManager::ReadValuesFromPDS() {
    TiXmlDocument document;
    return LoadXmlDocument(document, m_strPDSFilePath).read() && ReadValuesFromDocument(document);
}

bool CSDKDataManager::ReadValuesFromDocument(const TiXmlDocument& document) {
    const TiXmlElement* root = document.FirstChildElement();
    if (!root || root->ValueStr() != g_strSFSDK) return false;

    // A missing or unusable setting takes its default alone; the file is then repaired.
    bool repair = false;
    auto textOrDefault = [&](const std::string& name, const std::string& fallback) {
        std::string text = GetElementValue(root, name);
        if (!text.empty()) return text;
        m_pendingLogLines.push_back("Settings file has no value for " + name + ", using " + fallback);
        repair = true;
        return fallback;
    };

    SettingsTexts texts;
    texts.port = textOrDefault(g_strPortNo, DEFAULT_PORT_TEXT);
    bool beyond = false;
    int32_t port = ParseSettingsNumber(texts.port, &beyond);
    if (beyond || port < 1 || port > MAX_PORT) {
        m_pendingLogLines.push_back("Listener port " + texts.port + " is out of range, using " + DEFAULT_PORT_TEXT);
        texts.port = DEFAULT_PORT_TEXT;
        repair = true;
    }
    m_pPDSData->SetXMLMsgListenerPort(texts.port);

    texts.logToFile = textOrDefault(g_strLogToFile, m_strLogToFileDefault);
    m_pPDSData->SetLogEntriesToFile(texts.logToFile);

    texts.logLevel = textOrDefault(g_strLogLevel, DEFAULT_LOG_LEVEL);
    m_pPDSData->SetLoggingLevel(texts.logLevel);

    texts.vids = GetChildrenElementValue(root, g_strSupportedVID);
    if (texts.vids.empty()) {
        m_pendingLogLines.push_back("Settings file has no value for " + g_strSupportedVID + ", using the defaults");
        texts.vids = DEFAULT_VIDS;
        repair = true;
    }
    std::list<std::string> vids = texts.vids;
    m_pPDSData->SetListStrVIDSupportedHS(vids);

    texts.defaultSoftphone = textOrDefault(g_strDefaultSPID, DEFAULT_SOFTPHONE);
    m_strDefaultSoftphone = texts.defaultSoftphone;

    texts.refreshInterval = textOrDefault(g_strRefrehInterval, DEFAULT_REFRESH_INTERVAL_TEXT);
    int32_t interval = ParseSettingsNumber(texts.refreshInterval, &beyond);
    if (beyond || interval <= 0) {
        m_pendingLogLines.push_back("Softphone list refresh interval " + texts.refreshInterval +
                                    " is out of range, using " + DEFAULT_REFRESH_INTERVAL_TEXT);
        texts.refreshInterval = DEFAULT_REFRESH_INTERVAL_TEXT;
        repair = true;
    }
    SetSPListRefreshTimeInterval(texts.refreshInterval);

    texts.audioMode = textOrDefault(g_strAudioMode, DEFAULT_AUDIO_MODE);
    m_pPDSData->SetAudioModeStatus(texts.audioMode);

    m_bValuesSettled = true;
    if (repair) {
        if (!SaveSettingsFile(texts)) m_pendingLogLines.push_back("Could not save the repaired " + m_strPDSFilePath);
    } else {
        Write(g_strDefaultSPID, m_strDefaultSoftphone);
    }
    return true;
}

bool CSDKDataManager::CreateDefaultXmlFile(const std::string& port, const std::string& logToFile) const {
    if (!CCommonUtilities::isDirectoryExists(m_strDataFolder)) CCommonUtilities::createDirectory(m_strDataFolder);
    return SaveSettingsFile({port, logToFile, DEFAULT_LOG_LEVEL, DEFAULT_VIDS, DEFAULT_SOFTPHONE,
                             DEFAULT_REFRESH_INTERVAL_TEXT, DEFAULT_AUDIO_MODE});
}

bool CSDKDataManager::SaveSettingsFile(const SettingsTexts& texts) const {
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "ISO-8859-1", ""));
    TiXmlNode* root = document.InsertEndChild(TiXmlElement(g_strSFSDK));
    if (!root) return false;

    bool built = AddTextElement(*root, g_strPortNo, texts.port) &&
                 AddTextElement(*root, g_strLogToFile, texts.logToFile) &&
                 AddTextElement(*root, g_strLogLevel, texts.logLevel);
    TiXmlElement vidElement(g_strSupportedVID);
    vidElement.SetAttribute(g_strCnt, static_cast<int>(texts.vids.size()));
    for (const auto& vid : texts.vids) built = built && AddTextElement(vidElement, g_strVid, vid);
    built = built && root->InsertEndChild(vidElement) &&
            AddTextElement(*root, g_strDefaultSPID, texts.defaultSoftphone) &&
            AddTextElement(*root, g_strRefrehInterval, texts.refreshInterval) &&
            AddTextElement(*root, g_strAudioMode, texts.audioMode);
    return built && SaveXmlDocument(document, m_strPDSFilePath);
}

bool CSDKDataManager::Write(const std::string& key, const std::string& value) {
    TiXmlDocument document;
    SettingsFileStatus status = LoadXmlDocument(document, m_strPDSFilePath);
    if (!status.read()) {
        if (status.unusable() && !SetAsideUnusableSettingsFile(m_strPDSFilePath, status.problem)) return false;
        CreateDefaultXmlFile(std::to_string(m_pPDSData->GetXMLMsgListenerPort()),
                             m_pPDSData->GetLogEntriesToFile() ? "Yes" : "No");
        document = TiXmlDocument();
        LoadXmlDocument(document, m_strPDSFilePath);
    }
    TiXmlElement* root = document.FirstChildElement();
    if (!root) return false;

    for (TiXmlElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement()) {
        if (element->ValueStr() != key) continue;
        element->Clear();
        element->InsertEndChild(TiXmlText(value));
        return SaveXmlDocument(document, m_strPDSFilePath);
    }
    return false;
}

std::string CSDKDataManager::GetElementValue(const TiXmlElement* element, const std::string& name) const {
    if (!element || name.empty()) return {};
    const TiXmlElement* child = element->FirstChildElement(name);
    const char* text = child ? child->GetText() : nullptr;
    return text ? text : std::string();
}

std::list<std::string> CSDKDataManager::GetChildrenElementValue(const TiXmlElement* element,
                                                                const std::string& name) const {
    std::list<std::string> values;
    if (!element || name.empty()) return values;
    const TiXmlElement* named = element->FirstChildElement(name);
    if (!named) return values;

    int count = DEFAULT_VID_COUNT;
    if (named->QueryIntAttribute(g_strCnt, &count) != TIXML_SUCCESS) count = DEFAULT_VID_COUNT;
    if (count == 0) return values;

    for (const TiXmlElement* child = named->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char* text = child->GetText();
        if (!text) {
            values.clear();
            break;
        }
        values.emplace_back(text);
        if (--count == 0) break;
    }
    return values;
}

void CSDKDataManager::SetDefaultsInMemory() {
    m_pPDSData->SetXMLMsgListenerPort(DEFAULT_PORT_TEXT);
    m_pPDSData->SetLogEntriesToFile(m_strLogToFileDefault);
    m_pPDSData->GetListOfVIDSupportedHS().clear();
    std::list<std::string> vids = DEFAULT_VIDS;
    m_pPDSData->SetListStrVIDSupportedHS(vids);
    m_pPDSData->SetLoggingLevel(DEFAULT_LOG_LEVEL);
    m_nRefreshInterval = DEFAULT_REFRESH_INTERVAL_MS;
    m_strDefaultSoftphone = DEFAULT_SOFTPHONE;
    m_bValuesSettled = true;
}

int32_t CSDKDataManager::GetXMLMsgListenerPort() const {
    return m_pPDSData->GetXMLMsgListenerPort();
}

std::string CSDKDataManager::GetLoggingLevel() const {
    return m_pPDSData->GetLoggingLevel();
}

std::string CSDKDataManager::GetDefaultSoftphoneName() const {
    return m_strDefaultSoftphone;
}

int32_t CSDKDataManager::GetSPListRefreshTimeInterval() const {
    return m_nRefreshInterval;
}

std::shared_ptr<CSDKPDSData> CSDKDataManager::GetSDKPDSDataInstance() {
    return m_pPDSData;
}

bool CSDKDataManager::GetLogEntriesToFile() const {
    return m_pPDSData->GetLogEntriesToFile();
}

std::list<std::string>& CSDKDataManager::GetListOfVIDSupportedHS() {
    return m_pPDSData->GetListOfVIDSupportedHS();
}

void CSDKDataManager::SetSPListRefreshTimeInterval(const std::string& text) {
    bool beyond = false;
    int32_t interval = ParseSettingsNumber(text, &beyond);
    if (beyond || interval <= 0) {
        m_pendingLogLines.push_back("Softphone list refresh interval " + text + " is out of range, using " +
                                    DEFAULT_REFRESH_INTERVAL_TEXT);
        interval = DEFAULT_REFRESH_INTERVAL_MS;
    }
    m_nRefreshInterval = interval;
}

bool CSDKDataManager::SetDefaultSoftphoneName(const std::string& name) {
    m_strDefaultSoftphone = name;
    return Write(g_strDefaultSPID, name);
}

std::vector<std::string> CSDKDataManager::TakePendingLogLines() {
    std::vector<std::string> lines;
    lines.swap(m_pendingLogLines);
    return lines;
}

} // namespace kolt_sdk::orchestrator
