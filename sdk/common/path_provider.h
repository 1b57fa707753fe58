#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kolt_sdk::common_utils {

// Maps the service's absolute paths ("/Library/Application Support/KOLT/KOLTSDK/", "/Applications", ...)
// below one root folder, so the service keeps its usual layout without touching the real root.
// Root: $KOLTSDK_ROOT, else $XDG_DATA_HOME/koltsdk, else ~/.local/share/koltsdk. The environment is read on
// every call, so a test can point the service at a temporary root. Header-only: the log library, which
// libSharedBase links, uses the same rule without a link back.
class CPathProvider {
public:
    // The root without a trailing "/"; empty when the root is "/" itself.
    static std::string Root() {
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

    // The place of an absolute service path under the root. Relative paths are returned unchanged.
    static std::string Resolve(std::string_view absolutePath) {
        if (absolutePath.empty() || absolutePath.front() != '/') return std::string(absolutePath);
        return Root() + std::string(absolutePath);
    }

private:
    static std::string HomeFolder() {
        if (const char* home = std::getenv("HOME"); home && *home) return home;
        // No HOME (daemons): ask the password database.
        std::string buffer(16384, '\0');
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            return found->pw_dir;
        return "";
    }
};

} // namespace kolt_sdk::common_utils
