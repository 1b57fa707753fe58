#include "sdk/agent/process_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "sdk/base/posix_io.h"

extern char** environ;

namespace kolt_agent {

using kolt_sdk::common_utils::MakeFolders;
using kolt_sdk::common_utils::UniqueFd;

namespace {

std::string ProcFile(pid_t pid, const char* what) {
    return "/proc/" + std::to_string(pid) + "/" + what;
}

bool IsZombieOrDead(pid_t pid) {
    std::ifstream in(ProcFile(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the name in parentheses, which may itself hold ")".
    const size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) return true;
    const char state = text[end + 2];
    return state == 'Z' || state == 'X';
}

bool NameIs(pid_t pid, const std::string& name) {
    std::ifstream in(ProcFile(pid, "comm"));
    std::string comm;
    if (!std::getline(in, comm)) return false;
    return comm == name;
}

// Whether pid matches; target is the executable's identity when one is asked for.
bool Matches(pid_t pid, const ProcessMatch& match, const struct stat* target) {
    if (!NameIs(pid, match.name)) return false;
    if (target) {
        struct stat owner {};
        struct stat running {};
        if (::stat(ProcFile(pid, "").c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) return false;
        // Follows the link to the file the process runs: the same file whatever path it was started by.
        // A zombie has no executable any more.
        if (::stat(ProcFile(pid, "exe").c_str(), &running) != 0) return false;
        return running.st_dev == target->st_dev && running.st_ino == target->st_ino;
    }
    return !IsZombieOrDead(pid);
}

// The executable's identity; false when the file does not exist (then nothing can run it).
bool Target(const ProcessMatch& match, struct stat& target) {
    return !match.executable.empty() && ::stat(match.executable.c_str(), &target) == 0;
}

std::vector<pid_t> Find(const ProcessMatch& match, const struct stat* target) {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return found;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        if (Matches(static_cast<pid_t>(pid), match, target)) found.push_back(static_cast<pid_t>(pid));
    }
    return found;
}

// What the children of a launch report on the pipe when they fail.
struct LaunchFailure {
    int forkFailed; // 1: the second fork failed; 0: the exec failed
    int error;
};

void WriteFailure(int fd, int forkFailed) {
    LaunchFailure failure{forkFailed, errno};
    ssize_t ignored = ::write(fd, &failure, sizeof(failure));
    (void)ignored;
}

// In the launched child, between fork and exec: async-signal-safe calls only (the parent has threads).
[[noreturn]] void ExecDetached(const char* executable, char* const argv[], int devNull, int report) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
        WriteFailure(report, 1);
        ::_exit(1);
    }
    // The middle child ends at once: the program is then the child of the system's reaper, not ours.
    if (grandchild > 0) ::_exit(0);

    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    if (::chdir("/") != 0) {
        // The program then runs in the agent's folder; nothing depends on it.
    }
    // Sockets of libraries may lack close-on-exec: the program must not hold the agent's connections.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(executable, argv, environ);
    WriteFailure(report, 0);
    ::_exit(127);
}

} // namespace

std::vector<pid_t> FindProcesses(const ProcessMatch& match) {
    struct stat target {};
    if (match.executable.empty()) return Find(match, nullptr);
    if (!Target(match, target)) return {};
    return Find(match, &target);
}

bool SignalProcesses(const ProcessMatch& match, int signal) {
    struct stat target {};
    const bool withTarget = Target(match, target);
    if (!match.executable.empty() && !withTarget) return false;
    const struct stat* identity = withTarget ? &target : nullptr;
    bool reached = false;
    for (pid_t pid : Find(match, identity)) {
        // Checked again through a handle on the process, so a process id reused in between is never hit.
        UniqueFd handle(::pidfd_open(pid, 0));
        if (!handle.valid()) {
            if (errno == ENOSYS && ::kill(pid, signal) == 0) reached = true;
            continue;
        }
        if (!Matches(pid, match, identity)) continue;
        if (::pidfd_send_signal(handle.get(), signal, nullptr, 0) == 0) reached = true;
    }
    return reached;
}

LaunchResult LaunchDetached(const std::string& executable, const std::string& name, const std::string& lockFile) {
    UniqueFd lock;
    const size_t slash = lockFile.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(lockFile.substr(0, slash), 0700);
    lock.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // Without the lock the start goes on: it only guards against two starters at once.
    if (lock.valid()) {
        while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    if (!FindProcesses({name, executable}).empty()) return LaunchResult::kAlreadyRunning;

    std::string argument0 = executable;
    char* argv[] = {argument0.data(), nullptr};
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int fds[2];
    if (!devNull.valid() || ::pipe2(fds, O_CLOEXEC) != 0) return LaunchResult::kForkFailed;
    UniqueFd reportRead(fds[0]);
    UniqueFd reportWrite(fds[1]);

    const pid_t child = ::fork();
    if (child < 0) return LaunchResult::kForkFailed;
    if (child == 0) ExecDetached(argument0.c_str(), argv, devNull.get(), reportWrite.get());
    reportWrite.reset();

    // End of the pipe without a report: the program has replaced the grandchild (close-on-exec).
    LaunchFailure failure{};
    ssize_t n;
    while ((n = ::read(reportRead.get(), &failure, sizeof(failure))) < 0 && errno == EINTR) {
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof(failure))) {
        errno = failure.error;
        return failure.forkFailed ? LaunchResult::kForkFailed : LaunchResult::kExecFailed;
    }
    return LaunchResult::kStarted;
}

int RunAndWait(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& text : copies) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (argv.size() < 2 || ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

} // namespace kolt_agent
