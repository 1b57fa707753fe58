#include "client/shell/ios_debug.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// A trace line can be far longer than PIPE_BUF, so a write of one line is not atomic by
// itself: whole lines are serialised under one lock so lines of two threads never interleave.
std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

void write_all(const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // nothing sensible to report a failing trace output to
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void write_line(const char* text, size_t length) {
    std::lock_guard<std::mutex> guard(output_lock());
    write_all(text, length);
    write_all("\n", 1);
}

} // namespace

void ios_debug_out(const char* text) {
    if (!text) text = "";
    write_line(text, std::char_traits<char>::length(text));
}

void ios_debug_outv(const char* format, va_list args) {
    if (!format) format = "";
    char stack_buffer[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof(stack_buffer)) {
        write_line(stack_buffer, static_cast<size_t>(n));
        return;
    }
    std::string line(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), format, args);
    write_line(line.data(), static_cast<size_t>(n));
}

void ios_communication_start() {}

void ios_communication_end() {}
