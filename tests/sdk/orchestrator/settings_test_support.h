#pragma once

// Shared by the settings tests: a temporary service root, file helpers and a log that records.

#include "platform/logkeeper/log_manager.h"
#include "tests/support/files.h"
#include "tests/support/keeping_log.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

// The copies that unusable files named `name` were moved to ("<name>.bad-..."), in name order.
inline std::vector<std::string> AsideCopies(const TempRoot& root, const std::string& name) {
    std::vector<std::string> copies;
    for (const auto& entry : root.dataFolderEntries())
        if (entry.rfind(name + ".bad-", 0) == 0) copies.push_back(entry);
    return copies;
}

// Ways to spoil a settings file: each puts something unusable at a path.
struct BadFile {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string bytes; // what a regular file holds, to be found again in the copy; empty for others
};

inline std::string Nested(size_t levels, const std::string& open, const std::string& close) {
    std::string text;
    text.reserve(levels * (open.size() + close.size()));
    for (size_t i = 0; i < levels; ++i) text += open;
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
}

// The unusable things that can stand where a file of one format belongs; `deep` and `garbage` are
// bytes of that format gone wrong.
inline std::vector<BadFile> BadFilesOf(const std::string& deep, const std::string& garbage) {
    auto regular = [](const std::string& bytes) {
        return [bytes](const std::string& path) { WriteFile(path, bytes); };
    };
    return {
        {"deep nesting", regular(deep), deep},
        {"garbage", regular(garbage), garbage},
        {"folder", [](const std::string& path) { std::filesystem::create_directories(path + "/inside"); }, ""},
        {"FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); }, ""},
    };
}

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
