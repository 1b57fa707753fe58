#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The scheme, host and port of the addresses start-up builds: plain "http"/"ws" on the HTTP port,
// or "https"/"wss" on the HTTPS port with "--no-plain-http".
struct ServiceAddresses {
    bool https = false;
    std::string host = "localhost";
    uint16_t httpPort = 0;
    uint16_t httpsPort = 0;

    const char* Scheme() const { return https ? "s" : ""; } // the suffix after "http" or "ws"
    uint16_t Port() const { return https ? httpsPort : httpPort; }
    // "http[s]://host:port" + path, "ws[s]://host:port" + path.
    std::string Http(const std::string& path) const;
    std::string Ws(const std::string& path) const;
    // Always plain HTTP on the HTTP port (the client address and the fix-certificate pages).
    std::string PlainHttp(const std::string& path) const;
};

// The address of the start page of the web user interface. Its query carries the service
// password, so it is never logged or printed: it goes into a file that only the user may read.
struct StartPage {
    static constexpr size_t SPACE = 2048; // the address is built in this much, its end included

    ServiceAddresses addresses;
    std::optional<std::string> appProxy; // the app proxy's external address; none with "--no-appproxy"
    std::string servicePassword;
    bool portsChanged = false;
    std::optional<std::string> server; // "--server="

    // "http[s]://host:port/client/start.htm?launcherVersion=..&launcherBuild=.." then "&proxy=",
    // "&apirelay=", "&servicePwd=", "&portsChanged=true" and "&server=" as they apply, each value
    // URL-encoded within the space left. A server too long for a third of the space left is left
    // out.
    std::string Address() const;
    // The address up to its query, for the trace.
    std::string AddressWithoutQuery() const;
};

// The name of the file in the data folder that holds the start page address.
constexpr const char* START_PAGE_FILE = "start-page.url";

// Writes the address to dataDir/START_PAGE_FILE (0600, replaced atomically). Returns the file's
// path, empty on failure.
std::string write_start_page_file(const std::string& dataDir, const std::string& address);
