#pragma once

// The web UI's side of the media websockets for tests: the next message of a type from the web UI's
// process (tests/peers/mediaui.py), and a channel's description in the messages' JSON, read and
// written as the media service reads and writes it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/medialib/media_connection.h"
#include "tests/support/peer_process.h"

namespace kolt_test {

// The next message of that type from the web UI's side, parsed; null when it ended first.
inline nlohmann::json MediaUiReceived(PeerProcess& ui, const std::string& mt) {
    for (;;) {
        std::string line = ui.ReadLine(kWaitLimitMs);
        if (line.empty()) return nullptr;
        if (line.rfind("RECV ", 0) != 0) continue;
        nlohmann::json m = nlohmann::json::parse(line.substr(5), nullptr, false);
        if (m.is_object() && m.value("mt", "") == mt) return m;
    }
}

// The "channels" of a message, read as the service reads a far end's description.
inline MediaConfig ReadChannels(const nlohmann::json& channels, uint32_t kind) {
    std::string text = channels.dump();
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    json_io j(buffer.data());
    EXPECT_TRUE(j.read());
    return *medialib_read_remote(j, 0, kind);
}

// A description as the "channels" of "ConnectChannel".
inline nlohmann::json WriteChannels(const MediaConfig& c, uint32_t kind) {
    std::vector<char> buffer(65536), scratch(16384);
    json_io j(buffer.data());
    json_scratch tmp{scratch.data(), scratch.data() + scratch.size()};
    medialib_write_local(j, j.add_object(JSON_ID_NONE, nullptr), &c, kind, tmp);
    return nlohmann::json::parse(std::string(buffer.data(), j.encode(buffer.size())));
}

} // namespace kolt_test
