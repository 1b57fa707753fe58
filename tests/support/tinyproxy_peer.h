#pragma once

// tinyproxy in the test's namespace at address:8888, letting CONNECT through to one port only
// (others get 403) and hosts of 198.51.100.0/24 in. Ready() once it accepts connections; WaitFor()
// reads its log (requests included) up to a line holding the text.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

class TinyproxyPeer {
public:
    static constexpr uint16_t PORT = 8888;
    static bool Installed() { return ::access("/usr/bin/tinyproxy", X_OK) == 0; }

    TinyproxyPeer(const std::string& address, uint16_t connectPort) : address(address) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinyproxy-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder = pattern;
        std::ofstream(folder + "/tinyproxy.conf")
            << "Port " << PORT << "\nListen " << address << "\nTimeout 30\nLogLevel Info\nMaxClients 10\n"
            << "Allow 198.51.100.0/24\nConnectPort " << connectPort << "\n";
        // it logs to its standard error
        process = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "exec /usr/bin/tinyproxy -d -c '" + folder + "/tinyproxy.conf' 2>&1"});
        ready = WaitFor("Accepting connections");
    }
    ~TinyproxyPeer() {
        process.reset();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    TinyproxyPeer(const TinyproxyPeer&) = delete;
    TinyproxyPeer& operator=(const TinyproxyPeer&) = delete;

    bool WaitFor(const std::string& text) {
        if (!process) return false;
        for (;;) {
            std::string line = process->ReadLine(60000);
            if (line.empty()) return false;
            log += line + "\n";
            if (line.find(text) != std::string::npos) return true;
        }
    }
    std::string Address() const { return address + ":" + std::to_string(PORT); }
    std::string Url() const { return "http://" + Address(); }

    std::string address, folder, log;
    std::unique_ptr<PeerProcess> process;
    bool ready = false;
};
