#pragma once

#include <string>
#include <string_view>

namespace kolt_sdk::common_utils {

// The service data folder: settings, logs and the busylight configuration live here. An absolute service
// path like the others, placed under the root by CPathProvider::Resolve.
constexpr char SERVICE_DATA_FOLDER[] = "/Library/Application Support/KOLT/KOLTSDK/";

// Maps the service's absolute paths (SERVICE_DATA_FOLDER, "/Applications", ...) below one root folder, so
// the service keeps its usual layout without touching the real root.
// Root: $KOLTSDK_ROOT, else $XDG_DATA_HOME/koltsdk, else ~/.local/share/koltsdk. The environment is read on
// every call, so a test can point the service at a temporary root.
class CPathProvider {
public:
    CPathProvider() = delete;

    // The root without a trailing "/"; empty when the root is "/" itself.
    static std::string Root();

    // The place of an absolute service path under the root. Relative paths are returned unchanged.
    static std::string Resolve(std::string_view absolutePath);
};

} // namespace kolt_sdk::common_utils
