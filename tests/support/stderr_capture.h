#pragma once

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Redirects the standard error output into a pipe drained by a reader thread until Stop() (or
// destruction), so that concurrent writers see a real pipe and long lines can split if unguarded.
class StderrCapture {
public:
    StderrCapture() {
        int fds[2];
        if (pipe(fds) != 0) return;
        saved = dup(STDERR_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        readFd = fds[0];
        reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                ssize_t n = read(readFd, buffer, sizeof(buffer));
                if (n <= 0) break;
                text.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    ~StderrCapture() { Stop(); }

    // Restores the standard error output and returns everything written meanwhile.
    const std::string& Stop() {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
            saved = -1;
            reader.join();
            close(readFd);
        }
        return text;
    }

    std::vector<std::string> Lines() {
        Stop();
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\n') {
                lines.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }

private:
    int saved = -1;
    int readFd = -1;
    std::thread reader;
    std::string text;
};
