#pragma once

#include <cstdint>
#include <string>

// The address of the start page of the web user interface. Its query carries the service
// password, so it is never logged or printed: it goes into a file that only the user may read.
struct StartPage {
    bool https = false; // "--no-plain-http"
    std::string host;   // "--http-hostname="
    uint16_t port = 0;  // the HTTP port, or the HTTPS port with https
    std::string servicePassword;
    bool portsChanged = false;
    std::string server; // "--server=", empty when none

    // "http://host:port/client/start.htm?launcherVersion=..&launcherBuild=..&servicePwd=.." with
    // "&portsChanged=true" and "&server=" when they apply.
    std::string Address() const;
    // The address up to its query, for the trace.
    std::string AddressWithoutQuery() const;
};

// The name of the file in the data folder that holds the start page address.
constexpr const char* START_PAGE_FILE = "start-page.url";

// Writes the address to dataDir/START_PAGE_FILE (0600, replaced atomically). Returns the file's
// path, empty on failure.
std::string write_start_page_file(const std::string& dataDir, const std::string& address);
