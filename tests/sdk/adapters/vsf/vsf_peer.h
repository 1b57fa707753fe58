#pragma once

// VSF bridge tests: the VSF client peer (vsf_peer.py beside this file, VSF_PEER_SCRIPT names it) in a
// process of its own, and what it reports of each document the bridge wrote. Its JSON lines are read
// with Boost's property trees rather than Poco: Poco's thread library blocks SIGPIPE in every process
// that loads it, which would hide a write that raises it.

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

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
    // runAs: a command that runs the peer, such as setpriv with another user; none: this process's user.
    explicit VsfPeer(int port, const std::vector<std::string>& options = {}, const std::vector<std::string>& runAs = {})
        : m_process(Command(port, options, runAs)) {
        std::string line;
        if (m_process.ReadLine(line, kolt_test::kWaitLimit)) m_connected = Parse(line).count("connected") > 0;
    }

    bool Connected() const { return m_connected; }

    // One request; the peer adds "ReqID" and "SFID" unless parts names them.
    void SendRequest(const std::string& name, const Parts& parts = {}) {
        Tree order;
        order.put("op", "send");
        order.put("name", name);
        Tree values; // pairs, in order
        for (const auto& [key, value] : parts) {
            Tree pair;
            pair.push_back({"", Tree(key)});
            pair.push_back({"", Tree(value)});
            values.push_back({"", pair});
        }
        order.add_child("parts", values);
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
        Tree order;
        order.put("op", "raw");
        order.put("hex", hex);
        Write(order);
    }
    void SetRedialCode(const std::string& code) {
        Tree order;
        order.put("op", "set");
        order.put("redial_code", code);
        Write(order);
    }
    // abort: with a reset instead of an orderly end.
    void Close(bool abort = false) {
        Tree order;
        order.put("op", "close");
        if (abort) order.put("abort", "1");
        Write(order);
    }

    // The next document; nullopt on time-out or once the connection ended.
    std::optional<VsfDocument> Next(std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        std::string line;
        if (!m_process.ReadLine(line, timeout)) return std::nullopt;
        Tree record = Parse(line);
        if (!record.count("name")) {
            m_ended = record.count("eof") || record.count("closed");
            return std::nullopt;
        }
        VsfDocument document;
        document.name = record.get<std::string>("name");
        document.text = record.get<std::string>("text");
        // Children, not paths: element names may hold the path separator.
        for (const auto& [name, value] : record.get_child("parts")) document.parts.emplace(name, value.data());
        for (const auto& item : record.get_child("order")) document.order.push_back(item.second.data());
        for (const auto& item : record.get_child("problems")) document.problems.push_back(item.second.data());
        return document;
    }
    // Whether the end of the connection was read.
    bool Ended() const { return m_ended; }
    // Whether the connection ended (the bridge closed it or we did) within timeout, documents skipped.
    bool WaitEnd(std::chrono::milliseconds timeout = kolt_test::kWaitLimit) {
        while (!m_ended) {
            std::string line;
            if (!m_process.ReadLine(line, timeout)) return false;
            Tree record = Parse(line);
            m_ended = record.count("eof") || record.count("closed");
        }
        return true;
    }

private:
    static std::vector<std::string> Command(int port, const std::vector<std::string>& options,
                                            const std::vector<std::string>& runAs) {
        std::vector<std::string> command = runAs;
        for (const char* part : {"/usr/bin/python3", VSF_PEER_SCRIPT}) command.emplace_back(part);
        command.push_back(std::to_string(port));
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }
    using Tree = boost::property_tree::ptree;

    static Tree Parse(const std::string& line) {
        Tree tree;
        std::istringstream in(line);
        boost::property_tree::read_json(in, tree);
        return tree;
    }
    void Write(const Tree& order) {
        std::ostringstream text;
        boost::property_tree::write_json(text, order, false); // one line, ended by a line feed
        m_process.Write(text.str());
    }

    kolt_test::PeerProcess m_process;
    bool m_connected = false;
    bool m_ended = false;
};

} // namespace vsf_test
