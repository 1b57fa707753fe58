#include "client/core/path.h"

bool path_name_acceptable(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> path_join_name(std::string_view folder, std::string_view name, bool separator) {
    if (!path_name_acceptable(name)) return std::nullopt;
    std::string path;
    path.reserve(folder.size() + name.size() + 1);
    path.append(folder);
    if (separator && !folder.empty() && folder.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}
