#pragma once

// The scheduler state of a process or thread as /proc shows it ('R', 'S', 'D', 'Z', ...), read from its
// stat file (e.g. "/proc/<pid>/stat"); 0 when the file cannot be read. The name in parentheses may itself
// hold ")", so the state is the field after the last one.

#include <fstream>
#include <iterator>
#include <string>

namespace kolt_test {

inline char ProcState(const std::string& statFile) {
    std::ifstream stat(statFile);
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : 0;
}

} // namespace kolt_test
