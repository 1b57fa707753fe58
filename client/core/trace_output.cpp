#include "client/core/trace_output.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "client/core/fileio.h"

namespace {

std::atomic<const TraceWriter*> writer{nullptr};

// A trace line can be far longer than PIPE_BUF, so a write of one line is not atomic by
// itself: whole lines are serialised under one lock so lines of two threads never interleave.
std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

// Nothing sensible is left to report a failing trace output to.
void write_line(const char* text, size_t length) {
    std::lock_guard<std::mutex> guard(output_lock());
    fileio::write_all(STDERR_FILENO, text, length);
    fileio::write_all(STDERR_FILENO, "\n", 1);
}

} // namespace

void trace_set_writer(const TraceWriter* w) {
    writer.store(w, std::memory_order_release);
}

void trace_output(const char* text) {
    const TraceWriter* w = writer.load(std::memory_order_acquire);
    if (w && w->line)
        w->line(text);
    else
        trace_stderr_line(text);
}

void trace_outputv(const char* format, va_list args) {
    const TraceWriter* w = writer.load(std::memory_order_acquire);
    if (w && w->formatted)
        w->formatted(format, args);
    else
        trace_stderr_linev(format, args);
}

void trace_stderr_line(const char* text) {
    if (!text) text = "";
    write_line(text, std::char_traits<char>::length(text));
}

void trace_stderr_linev(const char* format, va_list args) {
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
