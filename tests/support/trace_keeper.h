#pragma once

// Client test helper: keeps the program's trace lines while a test runs. Traces come from any
// thread, so every access takes the lock.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/trace_output.h"

class TraceKeeper {
public:
    // Installs the keeper as the trace writer, with no lines kept.
    static void Start() {
        Clear();
        static const TraceWriter writer{KeepLine, KeepFormatted};
        trace_set_writer(&writer);
    }
    static void Stop() { trace_set_writer(nullptr); }
    static void Clear() {
        std::lock_guard<std::mutex> lock(Lock());
        Kept().clear();
    }
    // A copy of the lines kept so far.
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(Lock());
        return Kept();
    }
    // The lines that hold the text.
    static std::vector<std::string> With(const std::string& what) {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.find(what) != std::string::npos) found.push_back(line);
        return found;
    }
    static bool Has(const std::string& what) { return !With(what).empty(); }
    // Index of the first line holding the text after `from`, or -1.
    static int IndexOf(const std::string& what, int from = -1) {
        const std::vector<std::string> lines = Lines();
        for (size_t i = size_t(from + 1); i < lines.size(); i++)
            if (lines[i].find(what) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    // For a failed test: every kept line to the standard error output.
    static void Print() {
        for (const std::string& line : Lines()) std::fprintf(stderr, "trace: %s\n", line.c_str());
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Kept() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void KeepLine(const char* text) {
        std::lock_guard<std::mutex> lock(Lock());
        Kept().push_back(text ? text : "");
    }
    static void KeepFormatted(const char* format, va_list args) __attribute__((format(printf, 1, 0))) {
        char line[4096];
        std::vsnprintf(line, sizeof(line), format, args);
        KeepLine(line);
    }
};
