#include "client/shell/desktop/restart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "client/shell/crash/crash_handler.h"

extern char** environ;

namespace {

constexpr const char* SELF = "/proc/self/exe";

// "NAME=<number>" without the formatter (the crash path uses it).
void put_number(char* slot, size_t size, const char* name, long value) {
    size_t n = 0;
    while (*name && n + 1 < size) slot[n++] = *name++;
    if (n + 1 < size) slot[n++] = '=';
    char digits[24];
    size_t d = 0;
    unsigned long v = value < 0 ? 0 : (unsigned long)value;
    do {
        digits[d++] = char('0' + v % 10);
        v /= 10;
    } while (v && d < sizeof(digits));
    while (d && n + 1 < size) slot[n++] = digits[--d];
    slot[n] = 0;
}

// The restarting process is not our child: a pidfd tells when it has ended.
void wait_for(pid_t pid) {
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return; // gone already
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 60000) < 0 && errno == EINTR) {
    }
    close(fd);
}

} // namespace

long Restarter::Now() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return long(t.tv_sec);
}

void Restarter::Prepare(int argc, char** argv0) {
    if (const char* wait = std::getenv(WAIT_VARIABLE)) {
        const long pid = std::strtol(wait, nullptr, 10);
        unsetenv(WAIT_VARIABLE);
        if (pid > 0 && pid != getpid()) wait_for(pid_t(pid));
    }
    if (const char* when = std::getenv(TIME_VARIABLE)) {
        previous = std::strtol(when, nullptr, 10);
        unsetenv(TIME_VARIABLE);
    }
    args.assign(argv0, argv0 + argc);
    env.clear();
    for (char** e = environ; e && *e; e++) env.emplace_back(*e);
    argv.clear();
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    envp.clear();
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(timeSlot);
    envp.push_back(waitSlot);
    envp.push_back(nullptr);
}

bool Restarter::Allowed() const {
    return previous < 0 || Now() - previous >= MIN_INTERVAL_S;
}

bool Restarter::Restart() {
    return RestartFromSignal(-1);
}

bool Restarter::RestartFromSignal(int stderrFd) {
    if (argv.empty() || !Allowed()) return false;
    put_number(timeSlot, sizeof(timeSlot), TIME_VARIABLE, Now());
    put_number(waitSlot, sizeof(waitSlot), WAIT_VARIABLE, long(getpid()));
    return crash::SpawnDetached(SELF, argv.data(), envp.data(), stderrFd);
}
