#include "client/webserver/httpfile.h"

#include <cstring>

#include "client/core/debug.h"
#include "client/core/hash.h"
#include "client/core/str.h"

namespace {

// Zero-initialised before any constructor of a static object runs, so files may register from
// static initialisers in any order.
btree* registry = nullptr;

struct ExtensionType {
    const char* extension;
    uint16_t type;
};

// First match wins; the second "xml" row is never reached and kept for the numbering.
constexpr ExtensionType extensionTable[] = {
    {"html", 274},         {"htm", 274},      {"css", 271},     {"xml", 270},     {"xsl", 270},   {"js", 272},
    {"json", 273},         {"ico", 265},      {"bin", 257},     {"jar", 258},     {"ttf", 266},   {"woff", 276},
    {"csv", 287},          {"wasm", 290},     {"png", 263},     {"gif", 262},     {"bmp", 264},   {"pdf", 268},
    {"wav", 259},          {"ogg", 260},      {"mp3", 261},     {"txt", 269},     {"soap", 270},  {"svg", 275},
    {"eot", 267},          {"woff2", 276},    {"xml", 288},     {"tflite", 291},  {"g711a", 277}, {"g711u", 277},
    {"g722", 278},         {"g729", 279},     {"jpeg", 280},    {"mp4", 281},     {"webm", 282},  {"pem", 283},
    {"mobileconfig", 284}, {"appcache", 285}, {"opus-nb", 286}, {"opus-wb", 286}, {"mjs", 289},
};
constexpr uint16_t TYPE_TEXT = 269;

// Compares a key with a name, the key only up to a "?".
int compare_key(const char* key, const char* name) {
    const char* query = std::strchr(key, '?');
    if (!query) return std::strcmp(key, name);
    size_t keyLength = static_cast<size_t>(query - key);
    int c = std::strncmp(key, name, keyLength);
    if (c) return c;
    // The key's part is a prefix of the name: equal only when the name ends there.
    return name[keyLength] ? -1 : 0;
}

} // namespace

uint16_t httpfile::ContentTypeOf(const char* name, bool* known) {
    const char* dot = std::strrchr(name, '.');
    if (dot) {
        for (const ExtensionType& row : extensionTable) {
            if (std::strcmp(dot + 1, row.extension) == 0) {
                if (known) *known = true;
                return row.type;
            }
        }
    }
    if (known) *known = false;
    return TYPE_TEXT;
}

httpfile::httpfile(const char* name, uint16_t, uint32_t flags, const uint8_t* data, uint64_t length)
    : name(name), gzip((flags & HTTPFILE_FLAG_GZIP) ? 1 : 0), etag(), data(data), length(length),
      contentType(ContentTypeOf(name)) {
    bool known = false;
    ContentTypeOf(name, &known);
    // Files register from static initialisers, possibly before the trace pointer is set.
    if (!known) Debug::GetInstance()->printf("WARNING: Unkown file type for static file %s - using text", name);
    btree* older = btree_find(registry, name);
    if (older) {
        Debug::GetInstance()->printf("WARNING: HTTPFile::HTTPFile(): re-registering \"%s\"", name);
        registry = btree_get(registry, older);
    }
    hash md5;
    md5.init(HASH_MD5);
    md5.update(data, static_cast<size_t>(length));
    uint8_t digest[16];
    md5.final(digest);
    str::to_hex(digest, sizeof(digest), etag);
    registry = btree_put(registry, this);
}

httpfile::~httpfile() {
    // A file replaced by a later registration of its name is no longer in the tree.
    if (btree_find(registry, name) == this) registry = btree_get(registry, this);
}

int httpfile::compare(const void* key) const {
    return compare_key(static_cast<const char*>(key), name);
}

int httpfile::compare(const btree* node) const {
    return std::strcmp(static_cast<const httpfile*>(node)->name, name);
}

httpfile* httpfile_find(const char* name) {
    return static_cast<httpfile*>(btree_find(registry, name));
}

httpfile* httpfile_first() {
    return static_cast<httpfile*>(btree_first(registry));
}

httpfile* httpfile_next(const char* name) {
    return static_cast<httpfile*>(btree_find_gt(registry, name));
}
