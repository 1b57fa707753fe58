#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kolt_sdk::common_utils {

// Replaces the file at `path` with `content` so that a reader sees either the old file or the
// complete new one: the bytes go to a temporary file in the same folder, which is flushed to disk
// and renamed over the old file only when every step succeeded. A failed save leaves the old file
// untouched and removes the temporary file. Keeps the old file's permission bits; a new file gets
// `newFileMode` (less the umask) from its first byte on, so a key is never readable by others.
bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t newFileMode = 0666);

// Removes the temporary files that saves of `path` left behind when the process died inside them.
// Only names of the writer's own pattern go; call it before the first save.
void RemoveStaleTemporaryFiles(const std::string& path);

} // namespace kolt_sdk::common_utils
