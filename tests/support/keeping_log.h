#pragma once

// Service test helper: a log manager that keeps every line it is given, safe from any thread.

#include "platform/logkeeper/log_manager.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kolt_test {

struct LogLine {
    int level;
    std::string component; // empty for the two-argument operation
    std::string text;
};

class KeepingLog : public kolt_sdk::logmanager::ILogManager {
public:
    void Log(int level, const std::string& component, int, const std::string& text) override {
        Add({level, component, text});
    }
    void Log(int level, const std::string& text) override { Add({level, "", text}); }
    void CloseLogManager() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_closed;
    }

    std::vector<LogLine> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& line : Lines()) texts.push_back(line.text);
        return texts;
    }
    // Number of lines with exactly this text (at this level, when one is given).
    int Count(const std::string& text, int level = -1) const {
        auto lines = Lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.text == text && (level < 0 || line.level == level);
        }));
    }
    bool Has(const std::string& text, int level = -1) const { return Count(text, level) > 0; }
    // Number of lines that begin with prefix (at this level, when one is given).
    int CountPrefix(const std::string& prefix, int level = -1) const {
        auto lines = Lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.text.compare(0, prefix.size(), prefix) == 0 && (level < 0 || line.level == level);
        }));
    }
    // Every line, for a failure message.
    std::string Dump() const {
        std::string all;
        for (const auto& line : Lines())
            all += std::to_string(line.level) + " " + line.component + ": " + line.text + "\n";
        return all;
    }
    // Position of the first line with this text, -1 when none.
    int IndexOf(const std::string& text) const {
        auto texts = Texts();
        auto it = std::find(texts.begin(), texts.end(), text);
        return it == texts.end() ? -1 : static_cast<int>(it - texts.begin());
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    int Closed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    void Add(LogLine line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    int m_closed = 0;
};

} // namespace kolt_test
