#pragma once

// Service test helper: one TLS websocket client of the UI websocket, a Python program on Debian's
// python3 (WSS_PEER_SCRIPT names it) driven over pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kolt_test {

// One websocket client (tests/support/wss_peer.py) in a process of its own.
class WssPeer {
public:
    explicit WssPeer(const std::vector<std::string>& arguments) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> texts = {"/usr/bin/python3", WSS_PEER_SCRIPT};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        m_output = out[0];
    }
    ~WssPeer() {
        if (m_input >= 0) ::close(m_input);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) ::close(m_output);
    }
    WssPeer(const WssPeer&) = delete;
    WssPeer& operator=(const WssPeer&) = delete;

    // The next event line ("OPEN", "FAIL ...", "MSG <n>", ...); empty on time-out or end of output.
    std::string Event(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::string line;
        if (!ReadUntil('\n', line, timeout)) return "";
        if (line.compare(0, 4, "MSG ") == 0) {
            size_t length = std::stoul(line.substr(4));
            std::string text;
            if (!ReadBytes(length + 1, text, timeout)) return "";
            m_lastMessage = text.substr(0, length);
        }
        return line;
    }
    void Send(const std::string& text) { Write("send " + text + "\n"); }
    // The next message, or nullopt when none came within timeout (or the connection ended).
    std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        Write("recv " + std::to_string(timeout.count()) + "\n");
        std::string event = Event(timeout + std::chrono::seconds(5));
        m_lastEvent = event;
        if (event.compare(0, 4, "MSG ") != 0) return std::nullopt;
        return m_lastMessage;
    }
    std::string Close() {
        Write("close\n");
        return Event();
    }
    const std::string& LastEvent() const { return m_lastEvent; }

private:
    void Write(const std::string& text) {
        if (m_input >= 0) (void)!::write(m_input, text.data(), text.size());
    }
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{m_output, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(m_output, buffer, sizeof(buffer));
        if (n <= 0) return false;
        m_buffer.append(buffer, static_cast<size_t>(n));
        return true;
    }
    bool ReadUntil(char end, std::string& line, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t at = m_buffer.find(end);
            if (at != std::string::npos) {
                line = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 1);
                return true;
            }
            if (!Fill(deadline)) return false;
        }
    }
    bool ReadBytes(size_t count, std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_buffer.size() < count) {
            if (!Fill(deadline)) return false;
        }
        text = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return true;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    std::string m_lastMessage;
    std::string m_lastEvent;
};

} // namespace kolt_test
