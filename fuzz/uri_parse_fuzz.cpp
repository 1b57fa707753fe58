// Splits any text as a URI and composes every part back into buffers of several sizes.
#include <cstdlib>
#include <cstring>

#include "client/service/uriparser.h"
#include "fuzz/fuzz_input.h"

// Parses the text up to its first NUL and aborts if a part that is present reaches outside it, or
// if address and host are both present. Composing must then leave a terminated string in a heap
// block of each size, with the returned pointer on its first NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    const char* begin = text.get();
    const char* end = begin + std::strlen(begin);
    URIParser u;
    if (!u.Parse(begin)) return 0;
    const URIParser::Part* parts[] = {&u.scheme, &u.slashes, &u.user, &u.password, &u.address, &u.host,
                                      &u.port,   &u.path,    &u.file, &u.fragment, &u.query,   &u.parameters};
    for (const URIParser::Part* p : parts)
        if (p->present() && (p->begin < begin || p->end > end || p->end < p->begin)) std::abort();
    if (u.address.present() && u.host.present()) std::abort();
    // With room for 1 byte, only an empty string with the pointer at buffer passes.
    for (size_t room : {size_t(1), size_t(2), size_t(7), size + 16}) {
        auto* buffer = static_cast<char*>(std::malloc(room));
        for (uint32_t flags : {0x7C0u, 0x7FFu, 0x030u, 0x00Fu}) {
            char* at = u.Compose(buffer, room, flags);
            if (at < buffer || at >= buffer + room || *at != 0 || std::strlen(buffer) != size_t(at - buffer))
                std::abort();
        }
        std::free(buffer);
    }
    return 0;
}
