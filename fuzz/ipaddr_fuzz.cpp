// Any text as an address from outside (a server or proxy address, a URL's host, a header's address),
// read with and without a prefix. What reads must end inside the text, and written in its text form,
// plain and bracketed, must read back as the same address.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/core/ipaddr.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    const char* in = text.get();
    const size_t length = std::strlen(in);
    for (bool withPrefix : {false, true}) {
        const char* end = nullptr;
        uint16_t prefix = 0;
        const IPaddr a = IPaddr::from_str(in, &end, withPrefix ? &prefix : nullptr);
        if (!end || end < in || end > in + length) std::abort();
        if (end == in) {
            if (!a.is_zero()) std::abort();
            continue;
        }
        for (bool brackets : {false, true}) {
            char out[48];
            const size_t n = IPaddr::to_str(out, sizeof(out), &a, brackets);
            if (n >= sizeof(out) || std::strlen(out) != n) std::abort();
            const char* back = nullptr;
            const IPaddr again = IPaddr::from_str(out, &back);
            // All zero is written "NULL" (or "::" read as all zero as well).
            if (a.is_zero()) continue;
            if (!(again == a) || back != out + n) std::abort();
        }
    }
    return 0;
}
