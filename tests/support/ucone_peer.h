#pragma once

// The UC-One client's side for the bridge tests: ucone_client.py on Debian's Python, spoken to in JSON
// lines on its standard input and output. Started and ended by the test.

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

namespace ucone_test {

using Event = Poco::JSON::Object::Ptr;

class UcOnePeer {
public:
    // waitToListen: the peer listens only once told.
    explicit UcOnePeer(bool waitToListen = false) : m_process(Command(waitToListen)) {
        Wait("ready");
        if (!waitToListen) Wait("listening");
    }

    bool Running() const { return m_process.Started(); }

    // One command line, e.g. {"do": "push", "text": ...}; waits for the peer's acknowledgement when it
    // gives one.
    void Send(const std::string& json) { m_process.Write(json + "\n"); }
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
    Event Wait(const std::string& kind, std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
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
    static std::vector<std::string> Command(bool waitToListen) {
        std::vector<std::string> command = {"/usr/bin/python3", "-B", UCONE_PEER_SCRIPT};
        if (waitToListen) command.push_back("--wait");
        return command;
    }
    bool ReadSome(int timeoutMs) {
        std::string line;
        if (!m_process.ReadLine(line, std::chrono::milliseconds(timeoutMs))) return false;
        Poco::JSON::Parser parser;
        m_events.push_back(parser.parse(line).extract<Event>());
        return true;
    }

    PeerProcess m_process;
    std::vector<Event> m_events;
};

} // namespace ucone_test
