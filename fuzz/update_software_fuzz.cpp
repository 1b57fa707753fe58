// A store's "software.json" as the update service reads it: any text, in place. A folder is
// found only in valid JSON, and reading the same text again finds the same folder.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "client/app/update_service.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzText text(data, size);
    std::string copy(text.get(), size);
    bool valid = false;
    std::optional<std::string> folder = update_install_folder(text.get(), "tabulomacos", &valid);
    if (folder && !valid) std::abort();
    bool again = false;
    if (update_install_folder(copy.data(), "tabulomacos", &again) != folder || again != valid) std::abort();
    return 0;
}
