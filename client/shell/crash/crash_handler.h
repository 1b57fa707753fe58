#pragma once

#include <csignal>
#include <string>
#include <ucontext.h>

// Our crash reporter's in-process half: handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// SIGTRAP on an alternate stack write the raw report of the crash (signal, address, registers,
// the stack's return addresses, the process's memory map) into the data folder, run the
// post-crash callback, and raise the signal again with its default action, so a core dump is still
// made. Everything that runs in the handler is async-signal-safe: no lock, no allocation, only
// system calls and the callback's own safe code.
namespace crash {

// The raw report waiting for the next launch (its name does not count as a stored report).
constexpr const char* RAW_NAME = "pending-crash.raw";

// Installs the handlers for reports into folder; callback (may be null) runs after the report was
// written. The calling thread gets an alternate stack; other threads call EnableThread.
bool Install(const std::string& folder, void (*callback)());
// An alternate stack for the calling thread (a stack overflow there can be reported); kept until the
// thread ends.
void EnableThread();
// The handlers go; the default actions are back.
void Uninstall();

// Async-signal-safe: writes the raw report of a signal to fd.
void WriteRawReport(int fd, int signal, const siginfo_t* info, const ucontext_t* context);

// Async-signal-safe helpers of the callback: a line to standard error, and a new program in a child
// (argv and envp prepared before the crash) whose standard error is stderrFd when that is not -1.
// Nothing is waited for.
void WriteLine(const char* text);
bool SpawnDetached(const char* path, char* const argv[], char* const envp[], int stderrFd = -1);

} // namespace crash
