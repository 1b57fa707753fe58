#pragma once

// Shared by the settings tests: a temporary service root, file helpers and a log that records.

#include "platform/logkeeper/log_manager.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace settings_test {

// Points KOLTSDK_ROOT at a fresh folder holding the parents of the service data folder (as an
// installation would); the data folder itself is left for the code under test to create.
class TempRoot {
public:
    TempRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "koltsdk-settings-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        if (const char* old = std::getenv("KOLTSDK_ROOT")) m_previous = old;
        ::setenv("KOLTSDK_ROOT", m_root.c_str(), 1);
        std::filesystem::create_directories(m_root + "/Library/Application Support/KOLT");
    }
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        if (m_previous.empty())
            ::unsetenv("KOLTSDK_ROOT");
        else
            ::setenv("KOLTSDK_ROOT", m_previous.c_str(), 1);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& root() const { return m_root; }
    std::string dataFolder() const { return m_root + "/Library/Application Support/KOLT/KOLTSDK"; }
    std::string dataFile(const std::string& name) const { return dataFolder() + "/" + name; }
    void makeDataFolder() const { std::filesystem::create_directories(dataFolder()); }

    // Names in the data folder, to catch left-over temporary files.
    std::vector<std::string> dataFolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_root;
    std::string m_previous;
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

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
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

// Makes every write beyond `bytes` of a file fail with EFBIG (as a full disk would), for the
// lifetime of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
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
