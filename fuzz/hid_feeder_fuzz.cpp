// The HID report feeder's request lines as a test or a peer of the same user sends them: one flat JSON
// object per line. Whatever the line, the reader answers whether it is one, and a line it takes reads
// back the same once its values are written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/headsetlibs/feeder.h"

namespace {

std::string Written(const std::map<std::string, headsetlibs::FeederValue>& values) {
    std::string out = "{";
    for (const auto& [key, value] : values) {
        if (out.size() > 1) out += ",";
        auto quote = [](const std::string& text) {
            std::string q = "\"";
            for (const char c : text) {
                if (c == '"' || c == '\\') q += '\\';
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    q += "\\u00";
                    q += hex[(c >> 4) & 15];
                    q += hex[c & 15];
                    continue;
                }
                q += c;
            }
            return q + "\"";
        };
        out += quote(key) + ":" + (value.isText ? quote(value.text) : std::to_string(value.number));
    }
    return out + "}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::map<std::string, headsetlibs::FeederValue> first;
    if (!headsetlibs::ParseFeederLine(line, first)) return 0;
    std::map<std::string, headsetlibs::FeederValue> second;
    if (!headsetlibs::ParseFeederLine(Written(first), second)) std::abort();
    if (Written(second) != Written(first)) std::abort();
    return 0;
}
