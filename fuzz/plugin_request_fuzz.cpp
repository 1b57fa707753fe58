// What the plug-in side reads of a request: the item block, its header-field block, the client's
// request target (the redirects into the version folder) and the client's byte range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/core/debug.h"
#include "client/webserver/webserver_plugin_wire.h"
#include "client/webserver/webserver_redirect.h"
#include "client/webserver/webserver_static_file.h"
#include "fuzz/fuzz_input.h"

namespace {

class QuietLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

uint64_t read64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietLog log;
    // The item block, as protocol versions 0 and 2 read it; every text it yields ends in the body.
    for (uint16_t version : {0, 2}) {
        WebserverRequestItems items;
        if (DecodeRequestItems(&log, version, 1, data, size, &items)) {
            for (const char* t : {items.requestPath, items.registeredPath, items.etag, items.remoteAddress})
                if (t) (void)std::strlen(t);
            if (items.headerFields) (void)ParseHeaderFields(items.headerFields, items.headerFieldsLength);
        }
    }
    FuzzText block(data, size);
    for (const auto& field : ParseHeaderFields(block.get(), size))
        (void)(std::strlen(field.first) + std::strlen(field.second));
    // The request target.
    std::string target;
    if (prefixed_path_target(block.get(), "1611053", 7, &target)) (void)target.size();
    if (prefixed_file_target(block.get(), "1611053", &target)) (void)target.size();
    // A range over a file of the length the input gives.
    if (size >= 25) {
        uint64_t from = 0, to = 0;
        uint64_t length = read64(data + 17) % (1u << 20);
        if (static_file_range(data[0] % 4, read64(data + 1), read64(data + 9), length, &from, &to) &&
            (to >= length || from > to))
            __builtin_trap();
    }
    return 0;
}
