#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kolt_agent {

// Which processes count: the process name (as the kernel keeps it, the program file's name) must equal
// name exactly. With executable set, the process must also run that very file and belong to this user.
struct ProcessMatch {
    std::string name;
    std::string executable; // empty: any program of that name, of any user
};

// The ids of the live processes that match (a walk of /proc; zombies are not counted).
std::vector<pid_t> FindProcesses(const ProcessMatch& match);

// Sends signal to every matching process; true when it reached at least one.
bool SignalProcesses(const ProcessMatch& match, int signal);

enum class LaunchResult { kStarted, kAlreadyRunning, kForkFailed, kExecFailed };

// Starts executable as a process of its own (a new session, standard streams on /dev/null, the signal
// state reset, working folder "/"), double-forked so that it is nobody's zombie, unless a process of
// this user named name already runs that file. A lock file serialises concurrent starts until the
// program has replaced the child, so two starters never both launch it. Waits only for that replacement.
// kForkFailed leaves errno set.
LaunchResult LaunchDetached(const std::string& executable, const std::string& name, const std::string& lockFile);

// Runs argv[0] (found on PATH) with argv, without a shell, and waits for it; its wait status, or -1 when
// it could not be started.
int RunAndWait(const std::vector<std::string>& argv);

} // namespace kolt_agent
