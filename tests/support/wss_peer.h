#pragma once

// Service test helper: one TLS websocket client of the UI websocket, a Python program on Debian's
// python3 (WSS_PEER_SCRIPT names it) driven over pipes.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

namespace kolt_test {

// One websocket client (tests/support/wss_peer.py) in a process of its own.
class WssPeer {
public:
    explicit WssPeer(const std::vector<std::string>& arguments) : m_process(Command(arguments)) {}

    // The next event line ("OPEN", "FAIL ...", "MSG <n>", ...); empty on time-out or end of output.
    std::string Event(std::chrono::milliseconds timeout = kWaitLimit) {
        std::string line;
        if (!m_process.ReadLine(line, timeout)) return "";
        if (line.compare(0, 4, "MSG ") == 0) {
            size_t length = std::stoul(line.substr(4));
            std::string text;
            if (!m_process.ReadBytes(length + 1, text, timeout)) return "";
            m_lastMessage = text.substr(0, length);
        }
        return line;
    }
    void Send(const std::string& text) { Write("send " + text + "\n"); }
    // The next message, or nullopt when none came within timeout (or the connection ended).
    std::optional<std::string> Receive(std::chrono::milliseconds timeout = kWaitLimit) {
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
    static std::vector<std::string> Command(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"/usr/bin/python3", WSS_PEER_SCRIPT};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    void Write(const std::string& text) { m_process.Write(text); }

    PeerProcess m_process;
    std::string m_lastMessage;
    std::string m_lastEvent;
};

} // namespace kolt_test
