#pragma once

// The UC-One client's side for the bridge tests: ucone_client.py on Debian's Python, spoken to in JSON
// lines on its standard input and output. Started and ended by the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

extern char** environ;

namespace ucone_test {

using Event = Poco::JSON::Object::Ptr;

class UcOnePeer {
public:
    // waitToListen: the peer listens only once told.
    explicit UcOnePeer(bool waitToListen = false) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> texts = {"/usr/bin/python3", "-B", UCONE_PEER_SCRIPT};
        if (waitToListen) texts.push_back("--wait");
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        Wait("ready");
        if (!waitToListen) Wait("listening");
    }
    ~UcOnePeer() {
        if (m_in >= 0) ::close(m_in);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    UcOnePeer(const UcOnePeer&) = delete;
    UcOnePeer& operator=(const UcOnePeer&) = delete;

    bool Running() const { return m_pid > 0; }

    // One command line, e.g. {"do": "push", "text": ...}; waits for the peer's acknowledgement when it
    // gives one.
    void Send(const std::string& json) {
        std::string line = json + "\n";
        for (size_t sent = 0; sent < line.size();) {
            ssize_t n = ::write(m_in, line.data() + sent, line.size() - sent);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    void Listen() {
        Send(R"({"do": "listen"})");
        Wait("listening");
    }
    void SetConnect(const std::string& fields) {
        Send(R"({"do": "connect", )" + fields + "}");
        Wait("set");
    }
    void SetApi(const std::string& answer) {
        Send(R"({"do": "api", "answer": ")" + answer + "\"}");
        Wait("set");
    }
    // A notification on the open channel; false when no channel was open.
    bool Push(const std::string& text) {
        Poco::JSON::Object command;
        command.set("do", "push");
        command.set("text", text);
        std::ostringstream line;
        command.stringify(line);
        Send(line.str());
        Event pushed = Wait("pushed");
        return pushed && pushed->getValue<int>("channels") > 0;
    }
    // The same as a binary frame, which the bridge is to ignore.
    bool PushBinary(const std::string& data) {
        Poco::JSON::Object command;
        command.set("do", "push_binary");
        command.set("data", data);
        std::ostringstream line;
        command.stringify(line);
        Send(line.str());
        Event pushed = Wait("pushed");
        return pushed && pushed->getValue<int>("channels") > 0;
    }
    void CloseChannel() {
        Send(R"({"do": "close"})");
        Wait("closing");
    }

    // The next event of this kind not yet taken, at most timeout; null on time-out.
    Event Wait(const std::string& kind, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (size_t i = 0; i < m_events.size(); ++i) {
                if (m_events[i]->getValue<std::string>("event") != kind) continue;
                Event event = m_events[i];
                m_events.erase(m_events.begin() + static_cast<long>(i));
                return event;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return nullptr;
        }
    }
    // Whether an event of this kind comes within the time; it stays untaken.
    bool Comes(const std::string& kind, std::chrono::milliseconds within) {
        Event event = Wait(kind, within);
        if (event) m_events.insert(m_events.begin(), event);
        return event != nullptr;
    }

    // The parameters of an "api" event as name=value texts, in order.
    static std::vector<std::string> Params(const Event& api) {
        std::vector<std::string> params;
        auto list = api->getArray("params");
        for (size_t i = 0; list && i < list->size(); ++i) {
            auto pair = list->getArray(static_cast<unsigned>(i));
            params.push_back(pair->getElement<std::string>(0) + "=" + pair->getElement<std::string>(1));
        }
        return params;
    }

private:
    bool ReadSome(int timeoutMs) {
        pollfd fd{m_out, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(m_out, buffer, sizeof(buffer));
        if (n <= 0) return false;
        m_pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            Poco::JSON::Parser parser;
            m_events.push_back(parser.parse(m_pending.substr(0, end)).extract<Event>());
            m_pending.erase(0, end + 1);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<Event> m_events;
};

} // namespace ucone_test
