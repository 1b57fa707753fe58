#pragma once

// The service program KOLTSDK run as a child process, for the tests that start it.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace service_test {

using namespace std::chrono_literals;

// The user a child runs as.
struct User {
    uid_t uid;
    gid_t gid;
};

// KOLTSDK with its standard error on a pipe, in a process group of its own.
class ServiceProcess {
public:
    // As `user` when one is given (the test must run as root for that).
    explicit ServiceProcess(const std::vector<std::string>& arguments, std::optional<User> user = std::nullopt) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_output = fds[0];
        std::vector<std::string> texts = {KOLTSDK_PROGRAM};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);

        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here to exec.
            ::setpgid(0, 0);
            if (::dup2(fds[1], STDERR_FILENO) < 0) ::_exit(126);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0))
                ::_exit(126);
            ::execve(KOLTSDK_PROGRAM, argv.data(), environ);
            ::_exit(127);
        }
        // Both sides set the group, so a signal to it cannot come before it exists.
        if (m_pid > 0) ::setpgid(m_pid, m_pid);
        ::close(fds[1]);
    }
    ~ServiceProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) ::close(m_output);
    }

    pid_t pid() const { return m_pid; }
    const std::string& output() const { return m_text; }

    // Reads the output until it holds every one of texts; false on end of output or time-out.
    bool WaitForOutput(const std::vector<std::string>& texts, std::chrono::milliseconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            bool all = true;
            for (const auto& text : texts) all = all && m_text.find(text) != std::string::npos;
            if (all) return true;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
    }
    // Reads to the end of the output and reaps the process; its wait status, or -1 on time-out.
    int WaitForExit(std::chrono::milliseconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_ended) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) break;
        }
        // The output ends when the process does; one still running is not waited for, but what its
        // threads are doing goes into the output for the failure's report.
        if (!m_ended) {
            if (::kill(m_pid, 0) == 0) m_text += "\n-- still running; its threads:\n" + Stacks();
            return -1;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_reaped = true;
        return status;
    }

private:
    // Every thread's stack of the running process, as gdb prints them.
    std::string Stacks() const {
        const std::string command =
            "gdb -p " + std::to_string(m_pid) + " -batch -nx -ex 'thread apply all bt' 2>&1 </dev/null";
        std::string text;
        if (FILE* gdb = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), gdb)) > 0) text.append(buffer, n);
            ::pclose(gdb);
        }
        return text.empty() ? "(gdb printed nothing)\n" : text;
    }

    // False at end of output or when nothing came in time.
    bool ReadSome(int timeoutMs) {
        pollfd fd{m_output, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(m_output, buffer, sizeof(buffer));
        if (n <= 0) {
            m_ended = true;
            return false;
        }
        m_text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_output = -1;
    bool m_reaped = false;
    bool m_ended = false; // the output reached its end
    std::string m_text;
};

} // namespace service_test
