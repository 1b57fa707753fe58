#pragma once
// Forwards to the moved header until the UI bridge includes it there and names the mode.
#include "sdk/base/posix_io.h"

namespace kolt_sdk::common_utils {
inline bool MakeFolders(const std::string& folder) { return MakeFolders(folder, 0755); }
} // namespace kolt_sdk::common_utils
