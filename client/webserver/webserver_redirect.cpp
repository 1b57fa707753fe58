#include "client/webserver/webserver_redirect.h"

#include <cctype>
#include <cstring>

#include "client/core/format.h"
#include "client/core/str.h"
#include "client/webserver/webserver.h"

namespace {

bool ends_with_page(const char* text, size_t length) {
    return (length >= 4 && str::ncasecmp(text + length - 4, ".htm", 4) == 0) ||
           (length >= 5 && str::ncasecmp(text + length - 5, ".html", 5) == 0);
}

} // namespace

bool prefixed_path_target(const char* resourceName, const char* prefix, size_t prefixLength, std::string* target) {
    if (!resourceName || resourceName[0] != '/') return false;
    if (std::strncmp(resourceName + 1, prefix, prefixLength) == 0) return false;
    size_t end = std::strcspn(resourceName, "?");
    target->clear();
    for (size_t i = 1; i < end; i++)
        if (resourceName[i] == '/' && target->size() + 3 <= WS_MAX_PATH_LEN) *target += "../";
    if (target->empty()) *target = "./";
    const char* rest = resourceName;
    if (std::isdigit(static_cast<unsigned char>(resourceName[1]))) {
        // Another version folder: only pages move to ours, without that folder.
        if (end < 5 || !ends_with_page(resourceName, end)) return false;
        const char* second = std::strchr(resourceName + 1, '/');
        if (!second || static_cast<size_t>(second - resourceName) >= end) return false;
        rest = second;
    }
    target->append(prefix, prefixLength);
    *target += rest;
    if (target->size() > WS_MAX_PATH_LEN) target->resize(WS_MAX_PATH_LEN);
    return true;
}

bool prefixed_file_target(const char* resourceName, const char* prefix, std::string* target) {
    if (!resourceName || !*resourceName) return false;
    size_t end = std::strcspn(resourceName, "?");
    size_t last = 0, secondLast = 0;
    for (size_t i = 0; i < end; i++) {
        if (resourceName[i] == '/') {
            secondLast = last;
            last = i;
        }
    }
    char text[1000];
    if (!std::isdigit(static_cast<unsigned char>(resourceName[secondLast + 1]))) {
        str::snprintf(text, sizeof(text), "%s%s", prefix, resourceName + last);
    } else {
        size_t segment = last > secondLast ? last - secondLast - 1 : 0;
        if (last == 0 || secondLast == 0 || std::strncmp(resourceName + secondLast + 1, prefix, segment) == 0)
            return false;
        str::snprintf(text, sizeof(text), "../%s%s", prefix, resourceName + last);
    }
    *target = text;
    return true;
}
