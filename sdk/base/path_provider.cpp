#include "sdk/base/path_provider.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kolt_sdk::common_utils {

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No HOME (daemons): ask the password database.
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "";
}

} // namespace

std::string CPathProvider::Root() {
    std::string root;
    if (const char* env = std::getenv("KOLTSDK_ROOT"); env && *env) {
        root = env;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        root = std::string(xdg) + "/koltsdk";
    } else {
        root = HomeFolder() + "/.local/share/koltsdk";
    }
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

std::string CPathProvider::Resolve(std::string_view absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') return std::string(absolutePath);
    return Root() + std::string(absolutePath);
}

} // namespace kolt_sdk::common_utils
