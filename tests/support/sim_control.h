#pragma once

// Service test helper: a client of the device simulator's control socket (KOLT_SIMULATOR_CONTROL), so a
// test drives the headsets of a KOLTSDK running in its own process. One command per line, one reply line
// each: "ok", "ok <value>" or "error <text>"; lists come as a JSON array of arrays of strings.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wait_limit.h"
#include "tests/support/wait_until.h"

namespace kolt_test {

class SimControl {
public:
    explicit SimControl(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Close();
    }
    ~SimControl() { Close(); }
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    bool Connected() const { return m_fd >= 0; }

    // The reply line to one command, without its line end; empty when the socket failed, closed or did not
    // answer in time.
    std::string Send(const std::string& command, std::chrono::milliseconds timeout = kWaitLimit) {
        if (m_fd < 0) return "";
        std::string line = command + "\n";
        for (size_t sent = 0; sent < line.size();) {
            ssize_t n = ::send(m_fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return "";
            sent += static_cast<size_t>(n);
        }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                std::string reply = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return reply;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
            char buffer[4096];
            ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0) return "";
            m_pending.append(buffer, static_cast<size_t>(n));
        }
    }

    // The rows of an "ok [[...],...]" reply; nothing when the reply is no such list.
    static std::optional<std::vector<std::vector<std::string>>> Rows(const std::string& reply) {
        if (reply.compare(0, 3, "ok ") != 0) return std::nullopt;
        size_t pos = 3;
        std::vector<std::vector<std::string>> rows;
        if (!Take(reply, pos, '[')) return std::nullopt;
        if (Take(reply, pos, ']')) return pos == reply.size() ? std::optional(rows) : std::nullopt;
        do {
            if (!Take(reply, pos, '[')) return std::nullopt;
            std::vector<std::string> row;
            if (!Take(reply, pos, ']')) {
                do {
                    std::optional<std::string> text = String(reply, pos);
                    if (!text) return std::nullopt;
                    row.push_back(*text);
                } while (Take(reply, pos, ','));
                if (!Take(reply, pos, ']')) return std::nullopt;
            }
            rows.push_back(std::move(row));
        } while (Take(reply, pos, ','));
        if (!Take(reply, pos, ']') || pos != reply.size()) return std::nullopt;
        return rows;
    }

private:
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    static bool Take(const std::string& text, size_t& pos, char c) {
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    }
    // A JSON string whose \u escapes stand for single bytes, as the socket writes them.
    static std::optional<std::string> String(const std::string& text, size_t& pos) {
        if (!Take(text, pos, '"')) return std::nullopt;
        std::string out;
        while (pos < text.size() && text[pos] != '"') {
            char c = text[pos++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= text.size()) return std::nullopt;
            char kind = text[pos++];
            if (kind == 'u') {
                if (pos + 4 > text.size()) return std::nullopt;
                out += static_cast<char>(std::stoi(text.substr(pos, 4), nullptr, 16));
                pos += 4;
            } else {
                out += kind;
            }
        }
        if (!Take(text, pos, '"')) return std::nullopt;
        return out;
    }

    int m_fd = -1;
    std::string m_pending;
};

// The rows `list` gives once they are `count` or more, or its last rows when the wait limit passed. An
// adapter logs an event before it hands the event on: after its line the library may not have it yet.
template <class List>
auto ListedAtLeast(List list, size_t count) {
    decltype(list()) rows;
    WaitUntil([&] {
        rows = list();
        return rows.size() >= count;
    });
    return rows;
}

} // namespace kolt_test
