// The synthetic cameras' description as it comes from outside: the text of TABULO_CAMERAS. Every
// listed camera opens (unless told to fail) and its sizes, codes and ranges are what was listed.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/capture/synthetic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0; // an environment value holds no NUL
    ::setenv("TABULO_CAMERAS", text.c_str(), 1);
    capture::SyntheticProvider provider;
    for (const auto& device : provider.Devices()) {
        if (device.id.empty()) std::abort();
        for (const auto& f : device.formats) {
            for (const auto& r : f.ranges) {
                if (r.minDuration.timescale <= 0 || r.maxDuration.timescale <= 0) std::abort();
            }
        }
        std::string error;
        auto session = provider.Open(device.id, error);
        if (session) {
            for (const auto& preset : capture::StandardPresets()) session->CanSetPreset(preset);
            session->PixelCodes();
        } else if (error.empty()) {
            std::abort();
        }
    }
    ::unsetenv("TABULO_CAMERAS");
    return 0;
}
