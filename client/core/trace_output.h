#pragma once

#include <cstdarg>

// Where the trace sink's finished lines go. The shell registers its writer at start-up; until then,
// and in programs without the shell, lines go to the standard error output. Safe from any thread.

struct TraceWriter {
    // One finished line.
    void (*line)(const char* text);
    // One line formatted with the system's printf conversions.
    void (*formatted)(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
};

// Installs the writer (which must live as long as the program traces); null goes back to the
// standard error output.
void trace_set_writer(const TraceWriter* writer);

void trace_output(const char* text);
void trace_outputv(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The standard error output as a trace output: each line written whole, never mixed with a line
// of another thread. A null text or format writes an empty line.
void trace_stderr_line(const char* text);
void trace_stderr_linev(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
