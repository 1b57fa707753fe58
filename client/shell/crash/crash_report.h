#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Our crash reporter's next-launch half: the raw report that the handler left in the data folder is
// made a text (each frame with its module, offset and function, names from the modules' symbols
// through libdw) and stored as the pair "crash-<local time>.txt" and "crash-<local time>-bin.txt";
// the folder keeps fewer than twenty files whose names begin with "crash" before the pair is added.
namespace crash {

struct Mapping {
    uint64_t start = 0, end = 0, offset = 0;
    std::string path;
};

struct Report {
    int signal = 0, code = 0;
    uint64_t address = 0, pid = 0, thread = 0, time = 0, pc = 0;
    std::vector<std::pair<std::string, uint64_t>> registers;
    std::vector<uint64_t> frames;
    std::vector<Mapping> maps;
};

// None when the text is no raw report of ours.
std::optional<Report> ParseRaw(const std::string& raw);
std::string FormatText(const Report& report);
// "crash-2025-03-03-09_05_07.txt" or "crash-2025-03-03-09_05_07-bin.txt" for the local time when.
std::string StoredName(time_t when, bool raw);

using Log = std::function<void(const std::string&)>;
// Stores the pending raw report of folder, if any, as the pair named by now; true when a pair was
// written. A report that cannot be read or parsed stays pending.
bool HandlePending(const std::string& folder, time_t now, const Log& log);

} // namespace crash
