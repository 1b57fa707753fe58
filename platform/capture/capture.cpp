/*
 * Converts four-character pixel codes to and from text, the first character in the highest byte,
 * and holds the one shared list of preset sizes.
 */
#include "platform/capture/capture.h"

namespace capture {

std::string CodeName(uint32_t code) {
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

uint32_t CodeOf(const std::string& name) {
    return name.size() == 4 ? FourCc(name[0], name[1], name[2], name[3]) : 0;
}

const std::vector<Preset>& StandardPresets() {
    static const std::vector<Preset> presets = {{"352x288", 352, 288}, {"640x480", 640, 480}, {"1280x720", 1280, 720}};
    return presets;
}

} // namespace capture
