#pragma once

// A peer program of a test (a Python websocket server, a proxy), started on loopback and ended
// by the test: its standard output is read line by line.

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { Stop(); }

    // False when the program could not be started.
    bool Start(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // a test that crashes does not leave its peers running
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        fd = out[0];
        return true;
    }

    // The next line of output (without its line end); empty after the time limit or at the end.
    std::string ReadLine(int timeoutMs = 10000) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            size_t nl = buffered.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return line;
            }
            if (fd < 0) return "";
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (spent >= timeoutMs) return "";
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(timeoutMs - spent)) <= 0) continue;
            char chunk[512];
            ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n <= 0) {
                close(fd);
                fd = -1;
                continue;
            }
            buffered.append(chunk, static_cast<size_t>(n));
        }
    }

    // Reads lines until one starts with the prefix; returns it (empty when none came in time).
    std::string WaitFor(const std::string& prefix, int timeoutMs = 10000) {
        for (;;) {
            std::string line = ReadLine(timeoutMs);
            if (line.empty()) return "";
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
    }

    // Ends the program and collects what it printed that was not read yet.
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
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

    // Every line seen so far plus what is still buffered.
    std::vector<std::string> AllLines() {
        std::vector<std::string> all = lines;
        size_t start = 0;
        for (size_t nl; (nl = buffered.find('\n', start)) != std::string::npos; start = nl + 1)
            all.push_back(buffered.substr(start, nl - start));
        return all;
    }

    pid_t pid = -1;

private:
    int fd = -1;
    std::string buffered;
    std::vector<std::string> lines;
};
