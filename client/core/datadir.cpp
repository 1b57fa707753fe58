#include "client/core/datadir.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string home_dir() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    struct passwd pw, *result = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/tmp";
}

// "/" becomes "", so that appending "/tabulo" never gives "//tabulo".
std::string without_trailing_separator(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

std::string tabulo_data_dir() {
    const char* own = getenv("TABULO_DATA_DIR");
    if (own && *own) {
        std::string dir = without_trailing_separator(own);
        return dir.empty() ? "/" : dir;
    }
    const char* xdg = getenv("XDG_DATA_HOME");
    // XDG base directories must be absolute; a relative value is ignored.
    if (xdg && xdg[0] == '/') return without_trailing_separator(xdg) + "/tabulo";
    return without_trailing_separator(home_dir()) + "/.local/share/tabulo";
}
