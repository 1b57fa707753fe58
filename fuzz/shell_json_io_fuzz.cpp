// Any text the shell's JSON reader gets (its settings file, contact results, push payloads): what
// it reads must encode to a text that reads back to the same document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/shell/bridge/json_io_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JsonIo first;
    if (!first.Decode(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    for (uint16_t i = 0; i < first.Index(); i++) {
        first.GetString(i, "a");
        first.GetFirst(JsonIo::ANY, i);
    }
    std::string once;
    first.Encode(once);
    JsonIo second;
    if (!second.Decode(once)) __builtin_trap();
    std::string twice;
    second.Encode(twice);
    if (once != twice || first.Index() != second.Index()) __builtin_trap();
    return 0;
}
