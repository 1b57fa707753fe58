#pragma once

// VSF bridge tests: the VSF client peer (vsf_peer.py beside this file, VSF_PEER_SCRIPT names it) in a
// process of its own, and what it reports of each document the bridge wrote.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peer_process.h"

namespace vsf_test {

using Parts = std::vector<std::pair<std::string, std::string>>;

// One document as the peer read it.
struct VsfDocument {
    std::string name;
    std::map<std::string, std::string> parts; // the first element of each name
    std::vector<std::string> order;           // element names as they stand
    std::vector<std::string> problems;        // deviations from the bridge's layout
    std::string text;

    bool Has(const std::string& part) const { return parts.count(part) > 0; }
    std::string Part(const std::string& part) const {
        auto it = parts.find(part);
        return it == parts.end() ? std::string() : it->second;
    }
};

class VsfPeer {
public:
    // options: "--no-answers", "--name", "<name>", "--redial-support", "No", "--redial-code", "1".
    explicit VsfPeer(int port, const std::vector<std::string>& options = {}) : m_process(Command(port, options)) {
        std::string line;
        if (m_process.ReadLine(line, std::chrono::seconds(10))) m_connected = Parse(line)->has("connected");
    }

    bool Connected() const { return m_connected; }

    // One request; the peer adds "ReqID" and "SFID" unless parts names them.
    void SendRequest(const std::string& name, const Parts& parts = {}) {
        Poco::JSON::Object order;
        order.set("op", "send");
        order.set("name", name);
        Poco::JSON::Array values; // pairs, in order
        for (const auto& [key, value] : parts) {
            Poco::JSON::Array pair;
            pair.add(key);
            pair.add(value);
            values.add(pair);
        }
        order.set("parts", values);
        Write(order);
    }
    // These bytes in one send.
    void SendRaw(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        Poco::JSON::Object order;
        order.set("op", "raw");
        order.set("hex", hex);
        Write(order);
    }
    void SetRedialCode(const std::string& code) {
        Poco::JSON::Object order;
        order.set("op", "set");
        order.set("redial_code", code);
        Write(order);
    }
    // abort: with a reset instead of an orderly end.
    void Close(bool abort = false) {
        Poco::JSON::Object order;
        order.set("op", "close");
        order.set("abort", abort);
        Write(order);
    }

    // The next document; nullopt on time-out or once the connection ended.
    std::optional<VsfDocument> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string line;
        if (!m_process.ReadLine(line, timeout)) return std::nullopt;
        auto record = Parse(line);
        if (!record->has("name")) {
            m_ended = record->has("eof") || record->has("closed");
            return std::nullopt;
        }
        VsfDocument document;
        document.name = record->getValue<std::string>("name");
        document.text = record->getValue<std::string>("text");
        auto parts = record->getObject("parts");
        for (const auto& name : parts->getNames()) document.parts[name] = parts->getValue<std::string>(name);
        for (const auto& name : *record->getArray("order")) document.order.push_back(name.convert<std::string>());
        for (const auto& problem : *record->getArray("problems"))
            document.problems.push_back(problem.convert<std::string>());
        return document;
    }
    // The next document that is not one of skip.
    std::optional<VsfDocument> NextExcept(const std::vector<std::string>& skip,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (;;) {
            auto document = Next(timeout);
            if (!document) return document;
            bool skipped = false;
            for (const auto& name : skip) skipped = skipped || document->name == name;
            if (!skipped) return document;
        }
    }
    // Whether the end of the connection was read.
    bool Ended() const { return m_ended; }
    // Whether the connection ended (the bridge closed it or we did) within timeout, documents skipped.
    bool WaitEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (!m_ended) {
            std::string line;
            if (!m_process.ReadLine(line, timeout)) return false;
            auto record = Parse(line);
            m_ended = record->has("eof") || record->has("closed");
        }
        return true;
    }

private:
    static std::vector<std::string> Command(int port, const std::vector<std::string>& options) {
        std::vector<std::string> command = {"/usr/bin/python3", VSF_PEER_SCRIPT, std::to_string(port)};
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }
    static Poco::JSON::Object::Ptr Parse(const std::string& line) {
        Poco::JSON::Parser parser;
        return parser.parse(line).extract<Poco::JSON::Object::Ptr>();
    }
    void Write(const Poco::JSON::Object& order) {
        std::ostringstream text;
        order.stringify(text);
        m_process.Write(text.str() + "\n");
    }

    kolt_test::PeerProcess m_process;
    bool m_connected = false;
    bool m_ended = false;
};

} // namespace vsf_test
