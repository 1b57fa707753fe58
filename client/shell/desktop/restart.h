#pragma once

#include <ctime>
#include <string>
#include <vector>

// Starting the program again after its core ended on its own or it crashed: a new process of
// /proc/self/exe with the same arguments, which waits until this one has ended (its data folder
// lock and bus name are free then). A program that fails at every start would be restarted without
// end: a restart within a minute of the previous one is refused.
class Restarter {
public:
    static constexpr const char* WAIT_VARIABLE = "TABULO_RESTART_WAIT";
    static constexpr const char* TIME_VARIABLE = "TABULO_RESTARTED";
    static constexpr long MIN_INTERVAL_S = 60;

    // At launch, before threads: takes the two variables out of the environment (waiting for the
    // process named by the first, up to a minute) and prepares what a restart needs.
    void Prepare(int argc, char** argv);
    // Whether this process may restart now (the previous restart was a minute ago or never).
    bool Allowed() const;
    // Starts the new process (which waits for this one); false when refused or it failed.
    bool Restart();
    // Async-signal-safe variant of Restart for the crash path; the new process's standard error is
    // stderrFd when that is not -1.
    bool RestartFromSignal(int stderrFd);

    // Seconds on the boot clock (counts across suspend, never goes back).
    static long Now();

private:
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
    long previous = -1;
    // The environment's slots filled at the restart: the time and the waiting-for process.
    char timeSlot[64] = "", waitSlot[64] = "";
};
