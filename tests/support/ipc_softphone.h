/*
 * Starts the script with its standard input and output on pipes, writes commands without waiting
 * for an answer, and reads events only while a test waits for one. ReadEvent() turns output lines
 * into trees and queues them; WaitFor() searches that queue before it reads more, so a test can
 * ask for events in another order than they came. Killing the child leaves the pipes open until
 * destruction.
 */
#pragma once

// Test helper: one softphone IPC client (ipc_softphone.py beside this file, named by IPC_SOFTPHONE_SCRIPT)
// on Debian's python3, driven by JSON lines over pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "tests/support/wait_limit.h"

extern char** environ;

namespace kolt_test {

using Tree = boost::property_tree::ptree;

// Owns the child and the two pipe ends. No lock guards the buffer and the queue, so one thread at
// a time may use an object.
class IpcSoftphone {
public:
    // id: 32 hex digits; keyFile: the mask and fallback material the service reads too.
    IpcSoftphone(const std::string& id, const std::string& keyFile, std::vector<std::string> extra = {}) : m_id(id) {
        // Named from the child's side: it reads in[0] and writes out[1], while the test keeps
        // in[1] and out[0].
        int in[2];
        int out[2];
        // Close-on-exec keeps these descriptors out of other programs the test starts. The dup2
        // actions below give the child copies without that flag. If a pipe fails, the members stay
        // -1, commands do nothing and waits find no event.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> texts = {"/usr/bin/python3", IPC_SOFTPHONE_SCRIPT, "--id", id, "--key-file", keyFile};
        texts.insert(texts.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // Pointers are taken only once texts is complete, since a later insert could move the
        // strings.
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // With the child's ends closed here, the exit of the child shows as end of output, so a
        // wait ends at once instead of running to its limit.
        m_input = in[1];
        m_output = out[0];
    }
    ~IpcSoftphone() {
        Kill();
        if (m_input >= 0) ::close(m_input);
        if (m_output >= 0) ::close(m_output);
    }
    IpcSoftphone(const IpcSoftphone&) = delete;
    IpcSoftphone& operator=(const IpcSoftphone&) = delete;

    const std::string& Id() const { return m_id; }

    // Can be called repeatedly. Events the child wrote before it died can still be read
    // afterwards.
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    // One command line; fields are JSON members written after "cmd".
    void Command(const std::string& cmd, const std::string& fields = "") {
        // Command("send", "\"json\": {}") writes {"cmd": "send", "json": {}} and a newline.
        // Neither argument is escaped here.
        std::string line = "{\"cmd\": \"" + cmd + "\"" + (fields.empty() ? "" : ", " + fields) + "}\n";
        if (m_input >= 0) (void)!::write(m_input, line.data(), line.size());
    }
    void Handshake(const std::string& text) { Command("handshake", "\"text\": " + Quote(text)); }
    // json goes in unquoted, so it must be one valid JSON value without line breaks, as a newline
    // ends the command.
    void SendJson(const std::string& json) { Command("send", "\"json\": " + json); }
    void SendText(const std::string& text) { Command("send", "\"text\": " + Quote(text)); }
    void SendRaw(const std::string& text) { Command("raw", "\"text\": " + Quote(text)); }

    // The next event of this kind that matches, keeping the others for later; nullopt on time-out.
    std::optional<Tree> WaitFor(const std::string& event, std::function<bool(const Tree&)> match = nullptr,
                                std::chrono::milliseconds timeout = kWaitLimit) {
        // Fixed once, so events that do not match cannot prolong the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Oldest first, and before any reading, so an event already queued is found even with
            // a timeout of zero.
            for (auto it = m_events.begin(); it != m_events.end(); ++it) {
                if (it->get("event", "") == event && (!match || match(*it))) {
                    Tree found = *it;
                    m_events.erase(it);
                    return found;
                }
            }
            // Also false when the output ends or fails, so nullopt can come well before the
            // timeout.
            if (!ReadEvent(deadline)) return std::nullopt;
        }
    }
    // The next message whose plain text (the decrypted one, or a handshake word) is text.
    std::optional<Tree> WaitForPlain(const std::string& text, std::chrono::milliseconds timeout = kWaitLimit) {
        // A message without "plain" counts as having an empty one, so an empty text matches it
        // too.
        return WaitFor(
            "message", [&](const Tree& t) { return t.get("plain", "") == text; }, timeout);
    }
    // Events of this kind that arrived within the time, all consumed.
    int CountWithin(const std::string& event, std::chrono::milliseconds time) {
        // The time starts anew after each event: with 100 ms and events at 0, 80 and 160 ms this
        // counts 3 and returns at about 260 ms.
        int count = 0;
        while (WaitFor(event, nullptr, time)) ++count;
        return count;
    }

private:
    static std::string Quote(const std::string& text) {
        std::string quoted = "\"";
        for (char c : text) {
            // say "hi" becomes "say \"hi\"". Control characters pass unchanged, so the text must
            // hold none.
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }
    // Queues exactly one event and returns true, or returns false when none can be had. Complete
    // lines already in the buffer are used even after the deadline.
    bool ReadEvent(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::istringstream line(m_buffer.substr(0, end));
                // Removed before parsing, so a line that is not JSON is skipped once and not met
                // again.
                m_buffer.erase(0, end + 1);
                Tree tree;
                try {
                    boost::property_tree::read_json(line, tree);
                } catch (const std::exception&) {
                    continue;
                }
                m_events.push_back(tree);
                return true;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than 1 ms left counts as expired. A negative
            // timeout would make poll() wait without limit.
            if (left.count() <= 0 || m_output < 0) return false;
            pollfd fd{m_output, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[65536];
            ssize_t n = ::read(m_output, buffer, sizeof(buffer));
            if (n <= 0) return false;
            // One read may bring several lines or part of one; what follows the last newline waits
            // here for the next read.
            m_buffer.append(buffer, static_cast<size_t>(n));
        }
    }

    std::string m_id;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    std::deque<Tree> m_events;
};

} // namespace kolt_test
