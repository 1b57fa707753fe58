#include "sdk/orchestrator/bl_config_manager.h"

#include "sdk/base/atomic_file.h"
#include "sdk/base/path_provider.h"

#include <boost/property_tree/json_parser.hpp>

#include <optional>
#include <sstream>
#include <unistd.h>

namespace kolt_sdk::orchestrator {

namespace pt = boost::property_tree;
using namespace kolt_sdk::logmanager;
using common_utils::RemoveStaleTemporaryFiles;
using common_utils::WriteFileAtomically;

#define BL_LOG(level, text) m_pLogManager->Log(level, __func__, __LINE__, text)

namespace {

// Beside "KBLConfig.json": a copy of the older file's text once it has been applied but could
// not be deleted, so that the same text is not applied again at every start.
const std::string APPLIED_MARKER_SUFFIX = ".applied";

// The bytes of a regular file; nothing when it is missing or cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::string text;
    if (!ReadSettingsFile(path, text).read()) return std::nullopt;
    return text;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

} // namespace

CBLConfigManager::CBLConfigManager(std::shared_ptr<ILogManager> logManager)
    : CBLConfigManager(std::move(logManager), RemoveFile) {}

CBLConfigManager::CBLConfigManager(std::shared_ptr<ILogManager> logManager, FileRemover removeFile)
    : m_pLogManager(std::move(logManager)), m_configConverter(m_pLogManager), m_removeFile(std::move(removeFile)) {
    BL_LOG(LOG_DEBUG, "BL Config Manager Constructor");
    std::string folder = common_utils::CPathProvider::Resolve(BL_CONFIG_PATH);
    m_strConfigFilePath = folder + V2_BL_CONFIG_FILENAME;
    // No save runs yet: temporaries beside the files are what a crash inside a save left.
    RemoveStaleTemporaryFiles(m_strConfigFilePath);
    RemoveStaleTemporaryFiles(folder + V1_BL_CONFIG_FILENAME + APPLIED_MARKER_SUFFIX);
    InitBLConfigValues(m_strConfigFilePath);
    UpdateBLConfigsIfOlderVersionFound(folder + V1_BL_CONFIG_FILENAME);
}

std::string CBLConfigManager::GetBLJsonConfig() const {
    BL_LOG(LOG_DEBUG, "Get BL config values in WV config format");
    std::string wvJson = m_configConverter.GetWVConfigFromKoltSdk(m_blConfigValues);
    if (wvJson.empty()) BL_LOG(LOG_WARNING, "Failed to convert Kolt config to WV config");
    return wvJson;
}

BLConfigValues CBLConfigManager::GetBLConfigValues() const {
    return m_blConfigValues;
}

std::string CBLConfigManager::SetBLConfigValues(const std::string& wvJson) {
    BLConfigValues working = m_blConfigValues;
    std::string status;
    if (m_configConverter.ConvertWVConfigToKoltSdk(wvJson, working, status)) {
        m_blConfigValues = std::move(working);
        UpdateConfigValuesIntoFileFromSettings();
    } else {
        BL_LOG(LOG_WARNING, "Failed to convert WV config to kolt-sdk cofig");
    }
    return status;
}

void CBLConfigManager::InitBLConfigValues(const std::string& path) {
    BL_LOG(LOG_DEBUG, "Init BL Config Values from " + path);

    SettingsFileStatus status;
    std::string text = ReadValuesFromConfigFile(path, status);
    if (status.unusable()) SetAsideUnusableConfigFile(status.problem);
    pt::ptree tree;
    GetConfigJsonPtree(tree, text);

    for (const auto& [name, defaults] : BL_DEFAULT_CALLSTATE_CONFIGS) {
        std::string color = GetConfigValueString(tree, name + "." + BL_LEDCOLOR_KEY, defaults.ledColor, "");
        std::string pattern = GetConfigValueString(tree, name + "." + BL_LEDPATTERN_KEY, defaults.ledPattern, "");
        m_blConfigValues.callStateConfigs[name] = {color, pattern};
    }

    pt::ptree presence;
    if (auto found = tree.get_child_optional(BL_PRESENCE_KEY)) presence = *found;

    for (const auto& [name, defaults] : BL_DEFAULT_PRESENCE_CONFIGS) {
        auto match = presence.end();
        for (auto child = presence.begin(); child != presence.end(); ++child) {
            auto state = child->second.get_child_optional(BL_PRESENCE_STATE_KEY);
            if (!state) {
                BL_LOG(LOG_WARNING, "Invalid presence array config. So proceed with default presence value");
                break;
            }
            if (state->data() == name) {
                match = child;
                break;
            }
        }
        const pt::ptree& source = match != presence.end() ? match->second : presence;
        std::string color = GetConfigValueString(source, BL_LEDCOLOR_KEY, defaults.ledColor, name);
        std::string pattern = GetConfigValueString(source, BL_LEDPATTERN_KEY, defaults.ledPattern, name);
        if (match != presence.end()) presence.erase(match);
        m_blConfigValues.presenceConfigs[name] = {color, pattern};
    }

    // What is left are states beyond the five; a later object of the same name wins.
    for (const auto& [unused, entry] : presence) {
        std::string error;
        std::string name = GetJSONValue(entry, BL_PRESENCE_STATE_KEY, "Invalid", error);
        if (!error.empty()) {
            BL_LOG(LOG_WARNING, "Invalid presence state: " + error);
            continue;
        }
        std::string color = GetConfigValueString(entry, BL_LEDCOLOR_KEY, BL_DEFAULT_NEW_PRESENCE_COLOR_VALUE, name);
        std::string pattern =
            GetConfigValueString(entry, BL_LEDPATTERN_KEY, BL_DEFAULT_NEW_PRESENCE_LEDPATTERN_VALUE, name);
        m_blConfigValues.presenceConfigs[name] = {color, pattern};
    }

    auto single = [&](const std::pair<std::string, std::string>& setting) {
        return GetConfigValueString(tree, setting.first, setting.second, "");
    };
    m_blConfigValues.ringtone = single(BL_DEFAULT_RINGTONE_CONFIG);
    m_blConfigValues.ringingPattern = single(BL_DEFAULT_RINGINGPATTERN_CONFIG);
    m_blConfigValues.ringingVolume = single(BL_DEFAULT_RINGINGVOLUME_CONFIG);
    m_blConfigValues.ledColor = single(BL_DEFAULT_LEDCOLOR_CONFIG);
    m_blConfigValues.ledBrightness = single(BL_DEFAULT_LEDBRIGHTNESS_CONFIG);
    m_blConfigValues.prioritizeIMOverCallStates = single(BL_DEFAULT_PRIORITIZE_IM_OVER_CALLSTATE_CONFIG);

    UpdateConfigValuesIntoFileFromSettings();
}

void CBLConfigManager::UpdateBLConfigsIfOlderVersionFound(const std::string& path) {
    BL_LOG(LOG_DEBUG, "Upgrade config values from " + path);

    std::string oldBytes;
    SettingsFileStatus read = ReadSettingsFile(path, oldBytes);
    if (read.unusable()) {
        // Nothing can be taken from it; it stays for someone to look at.
        BL_LOG(LOG_WARNING, "Older version config file cannot be used: " + path + " (" + read.problem + ")");
        return;
    }
    if (!read.read()) return;
    std::optional<std::string> oldText = std::move(oldBytes);

    const std::string marker = path + APPLIED_MARKER_SUFFIX;
    if (ReadWholeFile(marker) == oldText) {
        // Applied at an earlier start; only its deletion is still due.
        BL_LOG(LOG_DEBUG, "Older version config file was applied before: " + path);
        if (m_removeFile(path)) {
            RemoveFile(marker);
            BL_LOG(LOG_DEBUG, "Removed older version config file on upgrade sucess" + path);
        }
        return;
    }

    SettingsFileStatus oldStatus;
    std::string status = SetBLConfigValues(ReadValuesFromConfigFile(path, oldStatus));
    if (status.empty()) {
        BL_LOG(LOG_WARNING, "Failed to transform older version config to newer version config file");
        return;
    }
    // Until the new file holds its settings, the older file is their only copy.
    if (!m_bFileSaved) {
        BL_LOG(LOG_WARNING, "Older version config file kept until the new config file can be written: " + path);
        return;
    }

    // Bytes that could not be used are kept aside rather than deleted.
    bool gone = false;
    if (oldStatus.unusable()) {
        std::string error;
        std::string aside = SetAsideUnusableFile(path, error);
        gone = !aside.empty();
        BL_LOG(LOG_WARNING,
               gone
                   ? "Moved the unusable older version config file " + path + " (" + oldStatus.problem + ") to " + aside
                   : "Cannot move the unusable older version config file aside: " + path + " (" + error + ")");
    } else {
        gone = m_removeFile(path);
    }
    if (gone) {
        RemoveFile(marker);
        BL_LOG(LOG_DEBUG, "Removed older version config file on upgrade sucess" + path);
        return;
    }
    BL_LOG(LOG_WARNING, "Failed to remove older version config file: " + path);
    if (!WriteFileAtomically(marker, *oldText))
        BL_LOG(LOG_WARNING, "Failed to record the upgrade from older version config file: " + marker);
}

void CBLConfigManager::UpdateConfigValuesIntoFileFromSettings() {
    m_bFileSaved = false;
    pt::ptree tree;
    for (const auto& [name, state] : m_blConfigValues.callStateConfigs) {
        tree.add(name + "." + BL_LEDCOLOR_KEY, state.ledColor);
        tree.add(name + "." + BL_LEDPATTERN_KEY, state.ledPattern);
    }
    tree.add(BL_RINGINGVOLUME_KEY, m_blConfigValues.ringingVolume);
    tree.add(BL_RINGTONE_KEY, m_blConfigValues.ringtone);
    tree.add(BL_RINGINGPATTERN_KEY, m_blConfigValues.ringingPattern);
    tree.add(BL_LEDCOLOR_KEY, m_blConfigValues.ledColor);
    tree.add(BL_LEDBRIGHTNESS_KEY, m_blConfigValues.ledBrightness);
    tree.add(BL_PRIORITIZE_IM_OVER_CALLSTATE_KEY, m_blConfigValues.prioritizeIMOverCallStates);

    pt::ptree presence;
    for (const auto& [name, state] : m_blConfigValues.presenceConfigs) {
        pt::ptree entry;
        entry.put(BL_PRESENCE_STATE_KEY, name);
        entry.put(BL_LEDCOLOR_KEY, state.ledColor);
        entry.put(BL_LEDPATTERN_KEY, state.ledPattern);
        presence.push_back(pt::ptree::value_type("", entry));
    }
    tree.put_child(BL_PRESENCE_KEY, presence);

    std::string json = GetJsonConfigString(tree);
    if (!IsValidJsonData(json)) {
        BL_LOG(LOG_WARNING, "Invalid config Json :" + json);
        return;
    }
    m_strJsonConfig = json;
    m_bFileSaved = WriteValuesIntoConfigFile();
    if (!m_bFileSaved) BL_LOG(LOG_WARNING, "Faild to write config values into file: " + json);
}

std::string CBLConfigManager::ReadValuesFromConfigFile(const std::string& path, SettingsFileStatus& status) const {
    std::string text;
    status = ReadSettingsFile(path, text);
    if (status.read()) {
        if (!IsJsonNestingWithin(text)) {
            status = SettingsFileStatus::Unusable("nested deeper than " + std::to_string(MAX_JSON_NESTING) + " levels");
        } else if (!text.empty() && !IsValidJsonData(text)) {
            status = SettingsFileStatus::Unusable("not JSON");
        } else if (!text.empty()) {
            return text;
        }
    }
    std::string why = status.unusable() ? status.problem : status.read() ? "empty" : "missing";
    BL_LOG(LOG_WARNING, "Failed to read BL config values from file : " + path + " (" + why + ")");
    return "{}";
}

bool CBLConfigManager::SetAsideUnusableConfigFile(const std::string& problem) {
    std::string error;
    std::string aside = SetAsideUnusableFile(m_strConfigFilePath, error);
    if (aside.empty()) {
        m_strUnusableFileProblem = problem;
        BL_LOG(LOG_WARNING, "Cannot move the unusable config file aside, so it is not written: " + m_strConfigFilePath +
                                " (" + problem + "; " + error + ")");
        return false;
    }
    m_strUnusableFileProblem.clear();
    BL_LOG(LOG_WARNING, "Moved the unusable config file " + m_strConfigFilePath + " (" + problem + ") to " + aside);
    return true;
}

std::string CBLConfigManager::GetConfigValueString(const pt::ptree& tree, const std::string& key,
                                                   const std::string& defaultValue, const std::string& prefix) const {
    std::string error;
    std::string value = GetJSONValue(tree, key, defaultValue, error);
    bool softphoneIntegration = key == BL_LEDCOLOR_KEY && defaultValue == BL_DEFAULT_LEDCOLOR_CONFIG.second &&
                                value == BL_DEFAULT_LEDCOLOR_CONFIG.second;
    if (error.empty() && !value.empty() && (ValidateConfigKeyValue(key, value) || softphoneIntegration)) return value;

    value = GetConfigValueFromExistingValueSet(prefix.empty() ? key : prefix + "." + key);
    return value.empty() ? defaultValue : value;
}

std::string CBLConfigManager::GetConfigValueFromExistingValueSet(const std::string& path) const {
    auto contains = [&path](const std::string& part) { return path.find(part) != std::string::npos; };
    for (const auto* states : {&m_blConfigValues.callStateConfigs, &m_blConfigValues.presenceConfigs}) {
        for (const auto& [name, state] : *states) {
            if (!contains(name)) continue;
            if (contains(BL_LEDCOLOR_KEY)) return state.ledColor;
            if (contains(BL_LEDPATTERN_KEY)) return state.ledPattern;
        }
    }
    if (path == BL_RINGTONE_KEY) return m_blConfigValues.ringtone;
    if (path == BL_RINGINGPATTERN_KEY) return m_blConfigValues.ringingPattern;
    if (path == BL_RINGINGVOLUME_KEY) return m_blConfigValues.ringingVolume;
    if (path == BL_LEDCOLOR_KEY) return m_blConfigValues.ledColor;
    if (path == BL_LEDBRIGHTNESS_KEY) return m_blConfigValues.ledBrightness;
    if (path == BL_PRIORITIZE_IM_OVER_CALLSTATE_KEY) return m_blConfigValues.prioritizeIMOverCallStates;
    return {};
}

std::string CBLConfigManager::GetJsonConfigString(const pt::ptree& tree) const {
    std::ostringstream out;
    try {
        pt::write_json(out, tree, true);
    } catch (const pt::ptree_error& e) {
        BL_LOG(LOG_WARNING, "Exception during write_json:" + out.str() + " " + e.what());
    }
    return out.str();
}

bool CBLConfigManager::WriteValuesIntoConfigFile() {
    // A file that could not be read is never written over.
    if (!m_strUnusableFileProblem.empty() && !SetAsideUnusableConfigFile(m_strUnusableFileProblem)) return false;
    if (!WriteFileAtomically(m_strConfigFilePath, m_strJsonConfig)) {
        BL_LOG(LOG_WARNING, "Invalid file stream to write config values");
        return false;
    }
    return true;
}

} // namespace kolt_sdk::orchestrator
