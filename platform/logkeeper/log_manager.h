#pragma once

#include <mutex>
#include <string>

namespace kolt_sdk::logmanager {

// Levels of the service log, most detailed first. A manager set to LOG_OFF writes nothing.
enum : int {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARNING = 3,
    LOG_ERROR = 4,
    LOG_CRITICAL = 5,
    LOG_OFF = 6,
};

// The log handed to every component of the service. Safe to call from any thread; each call writes one
// whole line or nothing.
class ILogManager {
public:
    virtual ~ILogManager() = default;

    // One line tagged with the logging function's name and source line.
    virtual void Log(int level, const std::string& component, int line, const std::string& text) = 0;
    // One plain line.
    virtual void Log(int level, const std::string& text) = 0;
    // Flushes and closes the outputs; later lines are dropped. Called once before the last release.
    virtual void CloseLogManager() = 0;
};

// Writes to standard error and, when asked, to "<name>.log" in the service data folder. Lines below the
// configured level are dropped.
class CLogManager : public ILogManager {
public:
    // level: one of the words "trace", "debug", "info", "warning", "error", "critical", "off", in any
    // letter case (the settings file says "Info"); an unknown word means "info".
    CLogManager(const std::string& name, bool toFile, const std::string& level);
    ~CLogManager() override;

    CLogManager(const CLogManager&) = delete;
    CLogManager& operator=(const CLogManager&) = delete;

    void Log(int level, const std::string& component, int line, const std::string& text) override;
    void Log(int level, const std::string& text) override;
    void CloseLogManager() override;

    int GetLevel() const { return m_level; }
    // The file being written, empty when none is.
    std::string GetLogFilePath() const;

    // The level of a word (case-insensitive), -1 for a word that is none.
    static int LevelFromWord(const std::string& word);
    // The word of a level ("trace" .. "off"); levels out of range are clamped.
    static const char* LevelWord(int level);

private:
    void Write(int level, const std::string& body);

    const std::string m_name;
    const int m_level;
    mutable std::mutex m_mutex;
    int m_fileFd = -1;
    std::string m_filePath;
    bool m_closed = false;
};

} // namespace kolt_sdk::logmanager
