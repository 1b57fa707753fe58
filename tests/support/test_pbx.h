#pragma once

// The test PBX of tests/peers/testpbx.py, started on a free loopback port: commands go to it as
// JSON lines, its events are read back line by line. A test using it defines TEST_PBX_SCRIPT as
// the script's path.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

class TestPbxPeer {
public:
    // False when it could not be started or announced no port.
    // secondary: a second listener (port2); extra: further options of the script.
    bool Start(const std::string& password, bool secondary = false, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> command{"/usr/bin/python3", TEST_PBX_SCRIPT, "--password", password};
        if (secondary) command.push_back("--secondary");
        command.insert(command.end(), extra.begin(), extra.end());
        tls = std::find(extra.begin(), extra.end(), "--cert") != extra.end();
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

    // ws, or wss when started with a certificate (--cert).
    std::string Uri() const { return Scheme() + "127.0.0.1:" + std::to_string(port) + "/"; }
    std::string Uri2() const { return Scheme() + "127.0.0.1:" + std::to_string(port2) + "/"; }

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
            if (!peer->ReadLine(line, kolt_test::kWaitLimit)) return false;
            if (line == "DONE " + name) return true;
            backlog.push_back(line);
        }
    }

    // The next event that starts with the prefix (earlier ones are passed over); empty when none
    // came within the time.
    std::string Event(const std::string& prefix, int timeoutMs = kolt_test::kWaitLimitMs) {
        // the time counts for the whole wait: a steady stream of other events must not prolong it
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::string line;
            if (!backlog.empty()) {
                line = backlog.front();
                backlog.pop_front();
            } else {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !peer->ReadLine(line, left)) return "";
            }
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
    }

    // Calls (see the script's docstring for the events and commands).

    // The number of the registration that logs in with this SIP name.
    bool SetNumber(const std::string& sip, const std::string& number) {
        return Command("{\"cmd\": \"numbers\", \"map\": {" + Quoted(sip) + ": " + Quoted(number) + "}}");
    }

    // Setups to this number or SIP name go to the test (SendCallMessage speaks for the far end).
    bool Script(const std::string& number) {
        return Command("{\"cmd\": \"script\", \"number\": " + Quoted(number) + "}");
    }

    // The PBX calls registration `id` from a peer of its own with a PROPOSAL; fields: further
    // members of the "call" command, e.g. "\"coders\": [\"G711u\"], \"cg\": {\"num\": \"300\"}".
    // The far call id, or -1.
    int CallRegistration(int id, const std::string& fields = "") {
        std::string command = "{\"cmd\": \"call\", \"id\": " + std::to_string(id);
        if (!fields.empty()) command += ", " + fields;
        if (!Command(command + "}")) return -1;
        std::string line = Event("CALLING " + std::to_string(id) + " ");
        return line.empty() ? -1 : std::stoi(line.substr(line.rfind(' ') + 1));
    }

    // A call message (the JSON object of "sig") to that registration's call, as its far end sends it.
    bool SendCallMessage(int id, int call, const std::string& sig) {
        return Command("{\"cmd\": \"sig\", " + CallFields(id, call) + ", \"sig\": " + sig + "}");
    }

    // "rel" with the cause to every registration in that call.
    bool Release(int id, int call, int cause) {
        return Command("{\"cmd\": \"release\", " + CallFields(id, call) + ", \"cause\": " + std::to_string(cause) +
                       "}");
    }

    // What the PBX's peer on that call sent and received (compact JSON: "coder", "pt", "sent",
    // "received", "bytes", "pts", "target", "from", ...); empty when it has no media.
    std::string Media(int id, int call) {
        if (!Command("{\"cmd\": \"media\", " + CallFields(id, call) + "}")) return "";
        std::string line = Event("MEDIA " + std::to_string(id) + " " + std::to_string(call) + " ");
        std::string stats = line.empty() ? "" : line.substr(line.find(' ', line.find(' ', 6) + 1) + 1);
        return stats == "none" ? "" : stats;
    }

    // Whether the PBX's peer on that call (started without --media-plain) runs on keys of its DTLS
    // handshake, took the far end's SRTP and verified every tag of it; stats: its statistics.
    bool Encrypted(int id, int call, std::string* stats = nullptr) {
        std::string media = Media(id, call);
        if (stats) *stats = media;
        return media.find("\"dtls\":\"keyed\"") != std::string::npos &&
               media.find("\"failed\":0,") != std::string::npos && media.find("\"received\":0,") == std::string::npos;
    }

    // The same of the video of the PBX's peer on that call ("received", "ssrc", "target", ...).
    std::string VideoMedia(int id, int call) {
        if (!Command("{\"cmd\": \"media\", \"video\": true, " + CallFields(id, call) + "}")) return "";
        std::string line = Event("MEDIA " + std::to_string(id) + " " + std::to_string(call) + " ");
        std::string stats = line.empty() ? "" : line.substr(line.find(' ', line.find(' ', 6) + 1) + 1);
        return stats == "none" ? "" : stats;
    }
    // The video of the PBX's peer on that call sends an RTCP packet to the far end; whether it could.
    bool SendRtcp(int id, int call, const std::vector<uint8_t>& packet) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (uint8_t b : packet) hex += {digits[b >> 4], digits[b & 15]};
        if (!Command("{\"cmd\": \"rtcp\", \"hex\": \"" + hex + "\", " + CallFields(id, call) + "}")) return false;
        return Event("RTCP " + std::to_string(id) + " " + std::to_string(call) + " ") ==
               "RTCP " + std::to_string(id) + " " + std::to_string(call) + " sent";
    }

    struct SetupReport {
        int id = -1;
        int call = -1;
        bool ok = false;
        std::string detail; // why it is wrong
    };

    // The check of the next "setup" a registration sent; id -1 when none came.
    SetupReport NextSetup(int timeoutMs = kolt_test::kWaitLimitMs) {
        SetupReport report;
        std::string line = Event("SETUP ", timeoutMs);
        if (line.empty()) return report;
        std::size_t idEnd = line.find(' ', 6), callEnd = line.find(' ', idEnd + 1);
        report.id = std::stoi(line.substr(6, idEnd - 6));
        report.call = std::stoi(line.substr(idEnd + 1, callEnd - idEnd - 1));
        std::string verdict = line.substr(callEnd + 1);
        report.ok = verdict == "ok";
        if (!report.ok && verdict.size() > 4) report.detail = verdict.substr(4);
        return report;
    }

    // Where the setup of that call went: "reg <id> <call>", "answer", "ring", "busy", "script",
    // "unknown"; empty when no route came.
    std::string Route(int id, int call, int timeoutMs = kolt_test::kWaitLimitMs) {
        std::string prefix = "ROUTE " + std::to_string(id) + " " + std::to_string(call) + " ";
        std::string line = Event(prefix, timeoutMs);
        return line.empty() ? "" : line.substr(prefix.size());
    }

    // The "sig" (compact JSON) of the next call message of that type the registration sent on
    // that call; empty when none came.
    std::string CallMessage(int id, int call, const std::string& type, int timeoutMs = kolt_test::kWaitLimitMs) {
        std::string prefix = "CALLSIG " + std::to_string(id) + " " + std::to_string(call) + " " + type + " ";
        std::string line = Event(prefix, timeoutMs);
        return line.empty() ? "" : line.substr(prefix.size());
    }

    // The cause with which that registration's call ended (0: none); -1 when it did not end.
    int Ended(int id, int call, int timeoutMs = kolt_test::kWaitLimitMs) {
        std::string prefix = "ENDED " + std::to_string(id) + " " + std::to_string(call) + " ";
        std::string line = Event(prefix, timeoutMs);
        return line.empty() ? -1 : std::stoi(line.substr(prefix.size()));
    }

    // The payload type of the first RTP packet the PBX's peer on that call received; -1 when none came.
    int FirstRtp(int id, int call, int timeoutMs = kolt_test::kWaitLimitMs) {
        std::string prefix = "RTP " + std::to_string(id) + " " + std::to_string(call) + " ";
        std::string line = Event(prefix, timeoutMs);
        return line.empty() ? -1 : std::stoi(line.substr(prefix.size()));
    }

    // Call services (see the script's docstring).

    // Stops (false) or resumes the RTP of the PBX's peer on that call; false when it has no media there.
    bool SetRtp(int id, int call, bool on) {
        if (!Command("{\"cmd\": \"rtp\", " + CallFields(id, call) + ", \"on\": " + (on ? "true" : "false") + "}"))
            return false;
        std::string prefix = "SENDING " + std::to_string(id) + " " + std::to_string(call) + " ";
        return Event(prefix) == prefix + (on ? "on" : "off");
    }

    // The next RFC 4733 digit the PBX's peer on that call received ("5", "#", ...); empty when none came.
    std::string NextDigit(int id, int call, int timeoutMs = kolt_test::kWaitLimitMs) {
        std::string prefix = "DIGIT " + std::to_string(id) + " " + std::to_string(call) + " ";
        std::string line = Event(prefix, timeoutMs);
        return line.empty() ? "" : line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
    }

    // A "quorvalinde_remote_control" facility with that control to that registration's call; args: a
    // JSON object of its further fields, e.g. R"({"digit": "5"})".
    bool SendControl(int id, int call, const std::string& control, const std::string& args = "{}") {
        return Command("{\"cmd\": \"control\", " + CallFields(id, call) + ", \"control\": " + Quoted(control) +
                       ", \"args\": " + args + "}");
    }

    // The PBX asks that registration's call to transfer itself to dst (a JSON party object, e.g.
    // R"({"num": "ring"})"): "ct_initiate" with a transfer id in a "facility". The id, or -1.
    int TransferRequest(int id, int call, const std::string& dst) {
        if (!Command("{\"cmd\": \"ct_request\", " + CallFields(id, call) + ", \"dst\": " + dst + "}")) return -1;
        std::string prefix = "CTREQUEST " + std::to_string(id) + " " + std::to_string(call) + " ";
        std::string line = Event(prefix);
        return line.empty() ? -1 : std::stoi(line.substr(prefix.size()));
    }

    // The call message (a JSON object) the far ends of a closing connection's calls get instead of
    // "rel" cause 16; with another type than "rel" the far legs stay (e.g. a "disc" with cause 41).
    bool SetClosingMessage(const std::string& sig) { return Command("{\"cmd\": \"closing\", \"sig\": " + sig + "}"); }

    // What the next JOIN, REROUTE or PARKED event says after its name, e.g. "reg 2 65536 reg 3 65537"
    // for kind "JOIN"; empty when none came.
    std::string ServiceEvent(const std::string& kind, int timeoutMs = kolt_test::kWaitLimitMs) {
        std::string line = Event(kind + " ", timeoutMs);
        return line.empty() ? "" : line.substr(kind.size() + 1);
    }

    // A JSON string of the text.
    static std::string Quoted(const std::string& text) {
        std::string quoted = "\"";
        for (char ch : text) {
            if (ch == '"' || ch == '\\') quoted += '\\';
            if (static_cast<unsigned char>(ch) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
                quoted += escaped;
                continue;
            }
            quoted += ch;
        }
        return quoted + "\"";
    }

    int port = 0;
    int port2 = 0;

private:
    std::string Scheme() const { return tls ? "wss://" : "ws://"; }

    static std::string CallFields(int id, int call) {
        return "\"id\": " + std::to_string(id) + ", \"call\": " + std::to_string(call);
    }

    std::unique_ptr<kolt_test::PeerProcess> peer;
    std::deque<std::string> backlog;
    bool tls = false;
};
