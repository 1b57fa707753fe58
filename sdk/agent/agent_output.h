#pragma once

#include <string_view>

namespace kolt_agent {

// The agent and the launcher keep no log file: progress goes to standard output, errors to standard error.

// Writes text and a line end to standard output at once; lines of different threads never mix.
void PrintLine(std::string_view text);

// Writes text, ": " and the description of errno to standard error, as perror does.
void ReportError(const char* text);

} // namespace kolt_agent
