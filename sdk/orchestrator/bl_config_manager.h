#pragma once

#include "platform/logkeeper/log_manager.h"
#include "sdk/orchestrator/bl_config_converter.h"
#include "sdk/orchestrator/bl_config_defs.h"
#include "sdk/orchestrator/settings_file.h"

#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <memory>
#include <string>

namespace kolt_sdk::orchestrator {

class IBLConfigManager {
public:
    virtual ~IBLConfigManager() = default;

    // The settings in the desktop application's form; empty when they cannot be expressed in it.
    virtual std::string GetBLJsonConfig() const = 0;
    virtual BLConfigValues GetBLConfigValues() const = 0;
    // Applies a text in the desktop application's form and saves; returns the per-key status
    // JSON, or an empty text when nothing was applied.
    virtual std::string SetBLConfigValues(const std::string& wvJson) = 0;
};

// Keeps the busylight settings in "BLConfig.json" in the service data folder. Reads and
// validates the file at construction (every missing or unacceptable value takes its default),
// writes it back in canonical form, then applies the older "KBLConfig.json" once. A file that
// cannot be used is moved aside before the defaults take its place; while it cannot be moved, it
// is not written over and the settings live in memory.
// Not thread-safe: callers serialise their calls.
class CBLConfigManager : public IBLConfigManager {
public:
    explicit CBLConfigManager(std::shared_ptr<logmanager::ILogManager> logManager);
    ~CBLConfigManager() override = default;

    std::string GetBLJsonConfig() const override;
    BLConfigValues GetBLConfigValues() const override;
    std::string SetBLConfigValues(const std::string& wvJson) override;

protected:
    using FileRemover = std::function<bool(const std::string& path)>;
    // Lets a test stand in for a file system that refuses to delete the older file.
    CBLConfigManager(std::shared_ptr<logmanager::ILogManager> logManager, FileRemover removeFile);

private:
    void InitBLConfigValues(const std::string& path);
    void UpdateBLConfigsIfOlderVersionFound(const std::string& path);
    void UpdateConfigValuesIntoFileFromSettings();

    // The file's JSON text, or "{}" with a warning when it is missing, unusable, empty or not JSON;
    // `status` is unusable when the file holds bytes that could not be used.
    std::string ReadValuesFromConfigFile(const std::string& path, SettingsFileStatus& status) const;
    // Moves the unusable "BLConfig.json" aside; until that succeeds the file is not written.
    bool SetAsideUnusableConfigFile(const std::string& problem);
    std::string GetConfigValueString(const boost::property_tree::ptree& tree, const std::string& key,
                                     const std::string& defaultValue, const std::string& prefix) const;
    std::string GetConfigValueFromExistingValueSet(const std::string& path) const;
    std::string GetJsonConfigString(const boost::property_tree::ptree& tree) const;
    bool WriteValuesIntoConfigFile();

    std::shared_ptr<logmanager::ILogManager> m_pLogManager;
    CBLConfigConverter m_configConverter;
    std::string m_strConfigFilePath;
    std::string m_strJsonConfig;
    BLConfigValues m_blConfigValues;
    FileRemover m_removeFile;
    bool m_bFileSaved = false;            // the last write put m_blConfigValues into the file
    std::string m_strUnusableFileProblem; // set while an unusable file could not be moved aside
};

} // namespace kolt_sdk::orchestrator
