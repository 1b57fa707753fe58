#include "client/app/startpage.h"

#include <sys/stat.h>
#include <vector>

#include "client/core/version.h"
#include "client/core/fileio.h"
#include "client/core/str.h"

namespace {

std::string url_encoded(const std::string& text) {
    // Each byte grows to at most three characters.
    std::vector<char> out(text.size() * 3 + 1);
    size_t n = str::url_encode(text.c_str(), out.data(), out.size());
    return std::string(out.data(), n);
}

} // namespace

std::string StartPage::AddressWithoutQuery() const {
    return std::string("http") + (https ? "s" : "") + "://" + host + ":" + std::to_string(port) + "/client/start.htm";
}

std::string StartPage::Address() const {
    std::string address = AddressWithoutQuery() + "?launcherVersion=" + CLIENT_VERSION +
                          "&launcherBuild=" + CLIENT_BUILD + "&servicePwd=" + url_encoded(servicePassword);
    if (portsChanged) address += "&portsChanged=true";
    if (!server.empty()) address += "&server=" + url_encoded(server);
    return address;
}

std::string write_start_page_file(const std::string& dataDir, const std::string& address) {
    std::string path = dataDir + "/" + START_PAGE_FILE;
    if (!fileio::write_file_atomically(path, address + "\n", 0600)) return {};
    // A file left by an older run keeps its bits on replacement: it holds a password.
    ::chmod(path.c_str(), 0600);
    return path;
}
