#pragma once

#include <optional>
#include <string>
#include <string_view>

// Joins a name to a folder. Names may come from peers (file transfer, cached app files, log
// files), so the name is refused (nullopt) when it is absolute, holds a ".." component, or holds
// a NUL byte; an empty name is refused too. Inner components such as "a/b/c.txt" are allowed.
// With separator set a '/' is put between folder and name unless the folder ends with one;
// without it the two are simply concatenated (callers that pass a folder with its separator).
std::optional<std::string> path_join_name(std::string_view folder, std::string_view name, bool separator = true);

// The name test of path_join_name on its own.
bool path_name_acceptable(std::string_view name);
