// Any text as a host name on its way to the resolver (from a server address, a link or a PBX
// message): converted into buffers of several sizes, each in a heap block of exactly that size. The
// result is terminated where its length says, and a smaller buffer holds the start of what a larger
// one holds. Each label alone goes through the punycode encoder with limits of several sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client/core/idna.h"
#include "fuzz/fuzz_input.h"

namespace {

// The conversion into a buffer of cap bytes; also checks its length.
std::string Convert(const char* host, size_t cap) {
    std::unique_ptr<char[]> out(new char[cap]);
    std::memset(out.get(), 'Z', cap);
    const size_t length = idna_to_ascii_or_copy(host, out.get(), cap);
    if (length + 1 > cap || std::strlen(out.get()) != length) std::abort();
    return std::string(out.get(), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    const char* host = text.get();
    const std::string whole = Convert(host, std::strlen(host) + 1024);
    for (size_t cap : {1, 2, 5, 16, 64, 255}) {
        const std::string part = Convert(host, cap);
        if (whole.compare(0, part.size(), part) != 0) std::abort();
    }
    bool converted = true;
    if (idna_to_ascii(host, nullptr, 0, &converted) != 0) std::abort();

    for (const char* label = host; *label;) {
        const char* dot = std::strchr(label, '.');
        const std::string one(label, dot ? size_t(dot - label) : std::strlen(label));
        for (size_t limit : {0, 1, 4, 63, 256}) {
            std::unique_ptr<char[]> out(new char[limit ? limit : 1]);
            if (punycode_encode_label(one.c_str(), out.get(), limit) > limit) std::abort();
        }
        if (!dot) break;
        label = dot + 1;
    }
    return 0;
}
