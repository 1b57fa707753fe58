#pragma once

// Test helper: a virtual X server of the test's own (Debian's Xvfb), on the first free display
// number, ended by its pid when the object goes.

#include <string>

#include "tests/support/peer_process.h"

class XvfbServer {
public:
    explicit XvfbServer(const std::string& screen = "2560x1440x24") {
        process.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                       "+extension", "Composite"});
        const std::string number = process.ReadLine();
        if (!number.empty()) name = ":" + number;
    }
    bool Running() const { return !name.empty(); }
    // ":<n>", for XOpenDisplay.
    const std::string& Name() const { return name; }

private:
    PeerProcess process;
    std::string name;
};
