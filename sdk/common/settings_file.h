#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace kolt_sdk::common_utils {

// What became of reading a settings file.
struct SettingsFileStatus {
    enum class State {
        Read,     // the whole file is in hand
        Missing,  // nothing stands at the path
        Unusable, // something stands there that cannot be used; `problem` says why
    };
    State state = State::Missing;
    std::string problem;

    bool read() const { return state == State::Read; }
    bool unusable() const { return state == State::Unusable; }
    static SettingsFileStatus Unusable(std::string why) { return {State::Unusable, std::move(why)}; }
};

// Reads the whole file at `path` into `text`. Only a regular file is read, and it is opened without
// blocking, so a FIFO or a device in its place cannot stall the caller; anything but a regular file,
// and every error but a missing file, makes it unusable. Never throws.
SettingsFileStatus ReadSettingsFile(const std::string& path, std::string& text);

// Moves whatever stands at `path` to "<path>.bad-<UTC time>", so that a fresh file can take its place
// while the old bytes stay at hand, and removes the oldest of those copies beyond `keep`. The new
// name, or an empty text with `error` saying why the move failed.
std::string SetAsideUnusableFile(const std::string& path, std::string& error, size_t keep = 3);

} // namespace kolt_sdk::common_utils
