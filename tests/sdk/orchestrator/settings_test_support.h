#pragma once

// Shared by the settings tests: a temporary service root, file helpers and a log that records.

#include "platform/logkeeper/log_manager.h"
#include "tests/support/files.h"
#include "tests/support/keeping_log.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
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

// The settings tests ask their log by level and by how a line starts.
class RecordingLog : public kolt_test::KeepingLog {
public:
    // Whether some line at `level` starts with `prefix`.
    bool Has(int level, const std::string& prefix) const {
        for (const auto& line : Lines())
            if (line.level == level && line.text.rfind(prefix, 0) == 0) return true;
        return false;
    }
    int Count(int level) const {
        int n = 0;
        for (const auto& line : Lines()) n += line.level == level;
        return n;
    }
};

} // namespace settings_test
