#include "client/app/startpage.h"

#include <sys/stat.h>

#include "client/core/fileio.h"
#include "client/core/str.h"
#include "client/core/version.h"

std::string ServiceAddresses::Http(const std::string& path) const {
    return std::string("http") + Scheme() + "://" + host + ":" + std::to_string(Port()) + path;
}

std::string ServiceAddresses::Ws(const std::string& path) const {
    return std::string("ws") + Scheme() + "://" + host + ":" + std::to_string(Port()) + path;
}

std::string ServiceAddresses::PlainHttp(const std::string& path) const {
    return "http://" + host + ":" + std::to_string(httpPort) + path;
}

std::string StartPage::AddressWithoutQuery() const {
    return addresses.Http("/client/start.htm");
}

namespace {

// Appends name and the URL-encoded value as far as the space allows (the end of the text
// included); the name goes only when it fits whole.
void add_parameter(std::string& address, const char* name, const std::string& value, size_t space) {
    std::string n = name;
    if (address.size() + n.size() + 1 > space) return;
    address += n;
    const size_t left = space - address.size();
    std::string out(left, '\0');
    size_t k = str::url_encode(value.c_str(), out.data(), left);
    address.append(out.data(), k);
}

} // namespace

std::string StartPage::Address() const {
    std::string address =
        AddressWithoutQuery() + "?launcherVersion=" + CLIENT_VERSION + "&launcherBuild=" + CLIENT_BUILD;
    if (address.size() >= SPACE) address.resize(SPACE - 1);
    if (appProxy) add_parameter(address, "&proxy=", *appProxy, SPACE);
    add_parameter(address, "&apirelay=", addresses.Ws("/apirelay/client"), SPACE);
    add_parameter(address, "&servicePwd=", servicePassword, SPACE);
    if (portsChanged && address.size() + 18 < SPACE) address += "&portsChanged=true";
    if (server && server->size() < (SPACE - address.size()) / 3) add_parameter(address, "&server=", *server, SPACE);
    return address;
}

std::string write_start_page_file(const std::string& dataDir, const std::string& address) {
    std::string path = dataDir + "/" + START_PAGE_FILE;
    if (!fileio::write_file_atomically(path, address + "\n", 0600)) return {};
    // A file left by an older run keeps its bits on replacement: it holds a password.
    ::chmod(path.c_str(), 0600);
    return path;
}
