#pragma once

// The settings-file reader lives in libSharedBase, where the adapters read their files with it too.

#include "sdk/common/settings_file.h"

namespace kolt_sdk::orchestrator {
using common_utils::ReadSettingsFile;
using common_utils::SetAsideUnusableFile;
using common_utils::SettingsFileStatus;
} // namespace kolt_sdk::orchestrator
