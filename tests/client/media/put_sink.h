#pragma once

// The recording server of the call recording tests (tests/peers/putsink.py) in a process of its
// own: user "rec", password "secret"; a test using it defines PUTSINK_SCRIPT as the script's path.

#include <cstdlib>
#include <string>

#include "tests/support/peer_process.h"

class PutSink : public PeerProcess {
public:
    explicit PutSink(const std::string& folder, const std::string& mode = "normal") {
        Start({"/usr/bin/python3", PUTSINK_SCRIPT, folder, "rec", "secret", mode});
        std::string line = ReadLine();
        if (line.rfind("PORT ", 0) == 0) port = std::atoi(line.c_str() + 5);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/calls/"; }
    int port = 0;
};
