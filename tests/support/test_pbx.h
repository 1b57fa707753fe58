#pragma once

// The test PBX of tests/peers/testpbx.py, started on a free loopback port: commands go to it as
// JSON lines, its events are read back line by line. A test using it defines TEST_PBX_SCRIPT as
// the script's path.

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "tests/support/peer_process.h"

class TestPbxPeer {
public:
    // False when it could not be started or announced no port.
    // secondary: a second listener (port2); extra: further options of the script.
    bool Start(const std::string& password, bool secondary = false, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> command{"/usr/bin/python3", TEST_PBX_SCRIPT, "--password", password};
        if (secondary) command.push_back("--secondary");
        command.insert(command.end(), extra.begin(), extra.end());
        peer = std::make_unique<kolt_test::PeerProcess>(command);
        if (!peer->Started()) return false;
        std::string line = Event("LISTEN ");
        if (line.empty()) return false;
        port = std::stoi(line.substr(7));
        if (secondary) {
            line = Event("LISTEN2 ");
            if (line.empty()) return false;
            port2 = std::stoi(line.substr(8));
        }
        return true;
    }

    // Ends the PBX.
    void Stop() { peer.reset(); }

    std::string Uri() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string Uri2() const { return "ws://127.0.0.1:" + std::to_string(port2) + "/"; }

    // Sends one command and waits until the PBX has carried it out; the events that came
    // meanwhile stay for Event.
    bool Command(const std::string& json) {
        std::string name = json.substr(json.find("\"cmd\""));
        name = name.substr(name.find(':') + 1);
        name = name.substr(name.find('"') + 1);
        name = name.substr(0, name.find('"'));
        // one command a line: line breaks inside the JSON text are blanks
        std::string line = json;
        for (char& ch : line)
            if (ch == '\n') ch = ' ';
        peer->Write(line + "\n");
        for (;;) {
            if (!peer->ReadLine(line, std::chrono::seconds(10))) return false;
            if (line == "DONE " + name) return true;
            backlog.push_back(line);
        }
    }

    // The next event that starts with the prefix (earlier ones are passed over); empty when none
    // came within the time.
    std::string Event(const std::string& prefix, int timeoutMs = 10000) {
        for (;;) {
            std::string line;
            if (!backlog.empty()) {
                line = backlog.front();
                backlog.pop_front();
            } else if (!peer->ReadLine(line, std::chrono::milliseconds(timeoutMs))) {
                return "";
            }
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
    }

    int port = 0;
    int port2 = 0;

private:
    std::unique_ptr<kolt_test::PeerProcess> peer;
    std::deque<std::string> backlog;
};
