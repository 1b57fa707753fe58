#pragma once

// Shared by the settings tests: a temporary service root, file helpers and a log that records.

#include "platform/logkeeper/log_manager.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace settings_test {

using kolt_test::FileSizeLimit;
using kolt_test::ReadFile;
using kolt_test::WriteFile;

// A temporary service root holding the parents of the service data folder (as an installation
// would); the data folder itself is left for the code under test to create.
class TempRoot : public kolt_test::TempRoot {
public:
    TempRoot() { std::filesystem::create_directories(root() + "/Library/Application Support/KOLT"); }

    const std::string& root() const { return path(); }
    std::string dataFolder() const { return root() + "/Library/Application Support/KOLT/KOLTSDK"; }
    std::string dataFile(const std::string& name) const { return dataFolder() + "/" + name; }
    void makeDataFolder() const { std::filesystem::create_directories(dataFolder()); }

    std::vector<std::string> dataFolderEntries() const { return kolt_test::FolderEntries(dataFolder()); }
};

class RecordingLog : public kolt_sdk::logmanager::ILogManager {
public:
    void Log(int level, const std::string&, int, const std::string& text) override { Record(level, text); }
    void Log(int level, const std::string& text) override { Record(level, text); }
    void CloseLogManager() override {}

    // Whether some line at `level` starts with `prefix`.
    bool Has(int level, const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [l, text] : m_lines)
            if (l == level && text.rfind(prefix, 0) == 0) return true;
        return false;
    }
    int Count(int level) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& line : m_lines) n += line.first == level;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    void Record(int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(level, text);
    }
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
};

} // namespace settings_test
