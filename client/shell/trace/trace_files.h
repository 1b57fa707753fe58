#pragma once

#include <cstdint>
#include <string>

// The program's standard error output captured through a pipe and copied into rotating trace files
// in the data folder ("trace.txt" being written, "trace0.txt" newest to "trace3.txt" oldest), where
// the core's log download finds them. Without capture (a pipe that could not be made) a collection
// reads this process's lines back from the system journal instead.
//
// The functions share one lock; ios_log_crash_collect takes none and runs only while no other
// collection does.

// The folder of the trace files; set once at launch (after ios_log_capture_start).
void ios_log_set_folder(const std::string& folder);
// Capture on: standard error becomes a non-blocking pipe of 1 MiB; a second call does nothing.
void ios_log_capture_start();
// Moves what was captured into "trace.txt" (and the earlier standard error), then rotates at
// 1000000 bytes.
void ios_log_collect();
// Closes "trace.txt" and gives standard error back.
void ios_log_capture_stop();
// Closes and removes the trace files; capture stays as it is.
void ios_log_delete();
bool ios_log_capture_on();

// Async-signal-safe: the crash path's collection (no lock, no allocation). Does nothing while
// another collection runs, since that one holds the descriptors.
void ios_log_crash_collect();

// Async-signal-safe: the standard error from before the capture (-1 when capture never ran).
int ios_log_saved_stderr();

// The journal of the system-log mode: the files of a folder (tests), else the local journal; and the
// process whose lines are read (0: this one). The read position stays while the process does.
void ios_log_set_journal(const std::string& folder, int64_t pid);
