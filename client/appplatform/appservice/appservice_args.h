#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The parsed command-line options of an app service. Only the options that begin with "--" are
// read; a later value of an option replaces an earlier one, and options this record does not know
// are left to others. A value of fewer than two characters is ignored for the text options and
// "log-size=": a one-character value there is a typing slip, not a setting.
struct AppServiceArgs {
    std::string programName;
    // Texts; absent when the option was not given.
    std::optional<std::string> appPassword; // "app-password="; the webserver decodes it in place
    std::optional<std::string> manager;     // "manager="
    std::optional<std::string> serviceId;   // "service-id="
    std::optional<std::string> webserver;   // "webserver=": path of the plug-in socket
    std::optional<std::string> defaultPath; // "default-path="
    int tlsProfile = 1;                     // "tls-profile=": 0 "fast", 2 "strict", 1 otherwise
    bool tlsUpgrade = false;                // "tls-upgrade"
    bool disableHttp = false;               // "disable-http"
    uint64_t logFlags = 0;                  // "log-flags=", decimal, 0x hexadecimal or 0 octal; empty gives 0
    bool segfaulted = false;                // "segfaulted"
    bool disableHexdumps = false;           // "disable-hexdumps"
    uint16_t httpPort = 80;                 // "http="
    uint16_t httpsPort = 443;               // "https="
    uint64_t logSize = 0;                   // "log-size="
    bool reuseAddr = true;                  // off with "do-not-reuse-addr"

    // Reads argv[1..argc-1]; argv[0] is the program name. A number that is not one, or does not
    // fit its field, leaves the field as it was.
    void Parse(int argc, const char* const* argv);
    // One option without its leading "--"; false when it is not one of this record's.
    bool ParseOption(const char* option);
};
