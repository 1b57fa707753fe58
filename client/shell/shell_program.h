#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/core/iomux.h"

// What both programs (tabulo and tabulo-headless) do around the core: the process's signal set-up
// and start steps, the core thread's body, and the headless shell's whole run.

// The program's command line before anything starts: "--help" prints the options on
// standard output (status 0); an option that neither the program nor the core takes is named on
// standard error (status 2). None: the program runs. Arguments without a leading "-" (the desktop
// program's links) are left to the program; `desktop` adds that program's "--headless".
std::optional<int> shell_check_command_line(int argc, char** argv, bool desktop);

// Before any thread: SIGUSR2 and SIGALRM do nothing, SIGINT and SIGTERM stay blocked until the core's
// loop takes them, the shell's trace output and the core's start steps are registered.
void shell_prepare_process();

// The core thread's body: the platform adapter and the forms bridge's root first, then the client.
int shell_core_body(IIoMux* iomux, int argc, char** argv);

// The core's options for the data folder and the program's own options; updates only where the
// file beside the program allows them (the install command is stored in installCommand).
std::vector<std::string> shell_core_arguments(const std::string& dataDir, const std::vector<std::string>& extra,
                                              std::string* installCommand);

class InstanceLock;
// Takes the data folder's lock; false (with a message on standard error) when the program cannot run.
bool shell_take_instance_lock(InstanceLock& lock, const std::string& dataDir);

// The headless shell from the instance lock to the stop handshake; the exit status.
int run_headless(int argc, char** argv);
