#include "sdk/agent/agent_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace kolt_agent {

namespace {
std::mutex g_outputMutex;
}

void PrintLine(std::string_view text) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output is often a pipe: without the flush a reader would see nothing until the end.
    std::fflush(stdout);
}

void ReportError(const char* text) {
    const int error = errno;
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::string line = std::string(text) + ": " + std::strerror(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    errno = error;
}

} // namespace kolt_agent
