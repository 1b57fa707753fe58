// Feeds any bytes to the HTTP parser in pieces whose sizes the input chooses, as a socket would
// deliver them, and uses everything a complete header offers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/debug.h"
#include "client/service/httplib.h"

using namespace HTTPLib;

namespace {

void use(HTTPParser& p) {
    if (p.target) {
        (void)std::strlen(p.target);
        p.NormalizeRequestTarget();
        // no dot segment is left in the path of an origin-form target
        const char* q = std::strchr(p.target, '?');
        std::string path(p.target, q ? size_t(q - p.target) : std::strlen(p.target));
        if (path[0] == '/' && (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
                               path.ends_with("/..") || path.ends_with("/.")))
            std::abort();
    }
    (void)p.IsChunked();
    (void)std::strlen(p.Status().text);
    char* copy = nullptr;
    uint64_t size = 0;
    p.CopyFieldsToNewBuffer(&copy, &size);
    std::free(copy);
    uint64_t ranges = 0;
    for (HTTPRange* r = p.firstRange; r; r = r->next) ranges++;
    if (ranges != p.rangeCount) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (debug) debug->SetLogging(false);
    if (size < 1) return 0;
    // the first byte: the piece size (0: all at once)
    size_t piece = data[0];
    data++, size--;
    HTTPParser p;
    size_t offset = 0;
    while (offset < size) {
        size_t n = piece ? std::min(piece, size - offset) : size - offset;
        // a heap block of exactly the piece, so that a read past it is seen
        auto* block = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        std::memcpy(block, data + offset, n);
        size_t consumed = p.ParseData(block, n);
        std::free(block);
        if (consumed > n) std::abort();
        if (p.result == HTTP_PARSE_COMPLETE) {
            use(p);
            offset += consumed; // the next message follows the header
        } else if (p.result == HTTP_PARSE_MORE_DATA) {
            if (consumed != n) std::abort();
            offset += n;
        } else {
            offset += consumed ? consumed : n;
        }
    }
    return 0;
}
