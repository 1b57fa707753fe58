#include "client/service/uriparser.h"

#include <cstring>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

template <class T>
const T* find(const T* begin, const T* end, T c) {
    for (const T* p = begin; p < end; p++)
        if (*p == c) return p;
    return nullptr;
}

// Appends [begin, end) while room is left; *at stays terminated.
void put(char*& at, char* limit, const char* begin, size_t length) {
    size_t room = static_cast<size_t>(limit - at);
    if (length > room) length = room;
    std::memcpy(at, begin, length);
    at += length;
    *at = 0;
}

} // namespace

void URIParser::Init() {
    *this = URIParser();
}

void URIParser::SplitPath(const char* begin, const char* end) {
    if (begin == end) return;
    const char* slash = nullptr;
    for (const char* p = end; p > begin; p--)
        if (p[-1] == '/') {
            slash = p - 1;
            break;
        }
    if (slash) {
        path = {begin, slash + 1};
        if (slash + 1 < end) file = {slash + 1, end};
    } else {
        file = {begin, end};
    }
}

void URIParser::ReadRelative(const char* begin, const char* end) {
    SplitPath(begin, end);
}

// The authority: "[user[:password]@](address|host)[:port]".
void URIParser::SetAuthority(const char* begin, const char* end) {
    if (begin == end) return;
    const char* at = find(begin, end, '@');
    if (at && at + 1 < end) {
        const char* colon = find(begin, at, ':');
        user = {begin, colon ? colon : at};
        if (colon) password = {colon + 1, at};
        begin = at + 1;
    }
    Part* authority = &host;
    if (*begin == '[') {
        authority = &address;
    } else if (is_digit(*begin)) {
        const char* p = begin;
        while (p < end && (is_digit(*p) || *p == '.')) p++;
        if (p == end || *p == ':') authority = &address;
    }
    *authority = {begin, end};
    // The port follows the last ":" unless a "]" closes an IPv6 literal after it.
    for (const char* p = end; p > begin; p--) {
        char c = p[-1];
        if (c == ']') break;
        if (c == ':') {
            const char* colon = p - 1;
            if (colon != begin && p < end && is_digit(*p)) {
                port = {p, end};
                authority->end = colon;
            }
            break;
        }
    }
}

bool URIParser::Parse(const char* text) {
    Init();
    if (!text || !*text) return false;
    const char* end = text + std::strlen(text);

    // Query and fragment first: a "#" after the "?" belongs to the query.
    const char* q = std::strchr(text, '?');
    const char* h = std::strchr(text, '#');
    if (h && q && h > q) h = nullptr;
    if (q) query = {q + 1, end};
    if (h) fragment = {h + 1, q ? q : end};
    const char* mainEnd = h ? h : (q ? q : end);

    if (*text == '.' || *text == '/') {
        ReadRelative(text, mainEnd);
        return true;
    }
    // The scheme ends at the first ":" before any "/".
    const char* colon = nullptr;
    for (const char* p = text; p < mainEnd && *p != '/'; p++)
        if (*p == ':') {
            colon = p;
            break;
        }
    if (!colon) {
        ReadRelative(text, mainEnd);
        return true;
    }
    if (colon + 1 == end) {
        Init();
        return false;
    }
    scheme = {text, colon};
    const char* a = colon + 1;
    const char* authority = a;
    const char* pathStart = nullptr;
    if (a + 1 < mainEnd && a[0] == '/' && a[1] == '/') {
        slashes = {a, a + 2};
        authority = a + 2;
        if (authority < mainEnd && *authority == '/') {
            pathStart = authority;
            authority = nullptr;
        }
    } else if (a < mainEnd && a[0] == '/') {
        // "x:/a": no authority, the path begins at the "/".
        authority = nullptr;
        pathStart = a;
    }
    if (authority) {
        const char* authEnd = authority;
        while (authEnd < mainEnd && *authEnd != '/' && *authEnd != ';') authEnd++;
        SetAuthority(authority, authEnd);
        const char* p = authEnd;
        if (p < mainEnd && *p == ';') {
            const char* params = p + 1;
            const char* slash = find(params, mainEnd, '/');
            parameters = {params, slash ? slash : mainEnd};
            p = slash ? slash : mainEnd;
        }
        if (p < mainEnd) pathStart = p;
    }
    if (pathStart) SplitPath(pathStart, mainEnd);
    return true;
}

char* URIParser::Compose(char* buffer, size_t size, uint32_t parts) const {
    if (!buffer || size == 0) return buffer;
    char* at = buffer;
    char* limit = buffer + size - 1;
    *at = 0;
    auto write = [&](const Part& part) {
        if (part.present()) put(at, limit, part.begin, part.length());
    };
    auto separator = [&](const char* s) {
        if (at < limit) put(at, limit, s, 1);
    };
    if (parts & URI_PART_SCHEME) write(scheme);
    if (parts & URI_PART_SLASHES) {
        if ((parts & URI_PART_SCHEME) && scheme.present()) separator(":");
        write(slashes);
    }
    if (parts & URI_PART_USER) write(user);
    if (parts & URI_PART_PASSWORD) {
        if ((parts & URI_PART_USER) && password.present()) separator(":");
        write(password);
    }
    if (parts & URI_PART_HOST) {
        bool hasAuthority = address.present() || host.present();
        bool hasUser =
            ((parts & URI_PART_USER) && user.present()) || ((parts & URI_PART_PASSWORD) && password.present());
        if (hasAuthority && hasUser) separator("@");
        write(address.present() ? address : host);
    }
    if (parts & URI_PART_PORT) {
        if ((parts & URI_PART_HOST) && port.present()) separator(":");
        write(port);
    }
    if (parts & URI_PART_PARAMETERS) {
        if ((parts & URI_PART_HOST) && parameters.present()) separator(";");
        write(parameters);
    }
    if (parts & URI_PART_PATH) write(path);
    if (parts & URI_PART_FILE) write(file);
    if (parts & URI_PART_FRAGMENT) {
        if ((parts & URI_PART_FILE) && fragment.present()) separator("#");
        write(fragment);
    }
    if (parts & URI_PART_QUERY) {
        if ((parts & URI_PART_FILE) && query.present()) separator("?");
        write(query);
    }
    return at;
}
