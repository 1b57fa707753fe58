// Hotkey texts from the core's settings and the port paths udev gives for USB devices: a combination
// read is always one function key with the four known modifiers, a location keeps the bus in its
// top byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/shell/desktop/desktop_commands.h"
#include "client/shell/desktop/usb_cameras.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (std::optional<desktop::HotkeyCombo> combo = desktop::parse_hotkey(text)) {
        if (combo->keysym < desktop::keysym_f(1) || combo->keysym > desktop::keysym_f(12)) __builtin_trap();
        const unsigned known = desktop::MOD_SHIFT | desktop::MOD_CONTROL | desktop::MOD_ALT | desktop::MOD_SUPER;
        if (combo->modifiers & ~known) __builtin_trap();
    }
    const unsigned bus = size ? data[0] : 0;
    if (desktop::usb_location(bus, text) >> 24 != (bus & 0xff)) __builtin_trap();
    return 0;
}
