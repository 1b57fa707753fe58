#pragma once

#include <cstdarg>

// Trace output and network-activity notifications of the native shell, which it registers with
// the core at start-up.

// Registers the shell's trace output with the core's trace sink and its network-activity
// notifications with the client sockets. Called once at start-up, before the core thread runs.
void ios_debug_register();

// Writes one finished trace line. Safe from any thread.
void ios_debug_out(const char* text);

// Writes one trace line formatted with the system's printf conversions. Safe from any thread.
void ios_debug_outv(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The first UDP socket was bound / the last bound UDP socket went away. Nothing to do here.
void ios_communication_start();
void ios_communication_end();
