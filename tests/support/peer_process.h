#pragma once

// A peer program of a test (a Python server or client, a proxy) in a process of its own: driven through
// its standard input, read line by line from its standard output, and ended by the test (SIGTERM, then
// reaped) when the object goes. A test that crashes does not leave its peers running.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_limit.h"

class PeerProcess {
public:
    PeerProcess() = default;
    // Starts at once; argv[0] is the program's path. Started() tells whether it runs.
    explicit PeerProcess(const std::vector<std::string>& argv) { Start(argv); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { Stop(); }

    // False when the program could not be started.
    bool Start(const std::vector<std::string>& argv) {
        if (argv.empty() || pid > 0) return false;
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        // built before the fork: the child may only make async-signal-safe calls
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (pid < 0) {
            close(in[1]);
            close(out[0]);
            return false;
        }
        input = in[1];
        fd = out[0];
        return true;
    }
    bool Started() const { return pid > 0; }
    pid_t Pid() const { return pid; }

    // Reaps the process once it has ended, waiting at most timeout: its wait status, -1 on time-out.
    int Wait(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid > 0) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Writes all of the text to the program's standard input.
    void Write(const std::string& text) {
        size_t done = 0;
        while (input >= 0 && done < text.size()) {
            ssize_t n = write(input, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void CloseInput() {
        if (input >= 0) close(input);
        input = -1;
    }

    // The next line of output (without its line end); empty after the time limit or at the end.
    std::string ReadLine(int timeoutMs = kolt_test::kWaitLimitMs) {
        std::string line;
        if (!ReadLine(line, std::chrono::milliseconds(timeoutMs))) return "";
        return line;
    }
    // The next line without its line feed; false on time-out or at the end of the output.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t nl = buffered.find('\n');
            if (nl != std::string::npos) {
                line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return true;
            }
            if (!Fill(deadline)) return false;
        }
    }
    // Puts a line back in front of what is still to be read.
    void Unread(const std::string& line) { buffered.insert(0, line + "\n"); }
    // Exactly count bytes; false on time-out or at the end of the output.
    bool ReadBytes(size_t count, std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buffered.size() < count) {
            if (!Fill(deadline)) return false;
        }
        text = buffered.substr(0, count);
        buffered.erase(0, count);
        return true;
    }

    // Reads lines until one starts with the prefix; returns it (empty when none came in time).
    std::string WaitFor(const std::string& prefix, int timeoutMs = kolt_test::kWaitLimitMs) {
        for (;;) {
            std::string line = ReadLine(timeoutMs);
            if (line.empty()) return "";
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
    }

    // Ends the program and collects what it printed that was not read yet.
    void Stop() {
        CloseInput();
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Reads on while it ends: a program blocked on a full output pipe never gets to its signal.
            bool open = fd >= 0;
            int status;
            while (waitpid(pid, &status, WNOHANG) == 0) {
                pollfd p{fd, POLLIN, 0};
                if (!open || poll(&p, 1, 10) <= 0) {
                    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                char chunk[4096];
                ssize_t n = read(fd, chunk, sizeof(chunk));
                if (n > 0)
                    buffered.append(chunk, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    open = false;
            }
            pid = -1;
        }
        if (fd >= 0) {
            for (;;) {
                char chunk[512];
                ssize_t n = read(fd, chunk, sizeof(chunk));
                if (n <= 0) break;
                buffered.append(chunk, static_cast<size_t>(n));
            }
            close(fd);
            fd = -1;
        }
    }

    // Every line seen by WaitFor plus what is still buffered.
    std::vector<std::string> AllLines() {
        std::vector<std::string> all = lines;
        size_t start = 0;
        for (size_t nl; (nl = buffered.find('\n', start)) != std::string::npos; start = nl + 1)
            all.push_back(buffered.substr(start, nl - start));
        return all;
    }

    pid_t pid = -1;

private:
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd < 0) return false;
            pollfd p{fd, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char chunk[4096];
            ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fd);
                fd = -1;
                return false;
            }
            buffered.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }

    int input = -1;
    int fd = -1;
    std::string buffered;
    std::vector<std::string> lines;
};

namespace kolt_test {
using ::PeerProcess;
}
