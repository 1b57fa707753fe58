#pragma once

// VP8 frames as an IVF file (time base 1/30, one frame per tick), the form ffmpeg reads them in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolt_test {

inline void PutLittleEndian(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back(char(v >> (8 * i)));
}

inline std::string IvfFile(const std::vector<std::string_view>& frames, int w, int h) {
    std::string out = "DKIF";
    PutLittleEndian(out, 0, 2);
    PutLittleEndian(out, 32, 2);
    out += "VP80";
    PutLittleEndian(out, uint64_t(w), 2);
    PutLittleEndian(out, uint64_t(h), 2);
    PutLittleEndian(out, 30, 4);
    PutLittleEndian(out, 1, 4);
    PutLittleEndian(out, frames.size(), 4);
    PutLittleEndian(out, 0, 4);
    for (size_t i = 0; i < frames.size(); i++) {
        PutLittleEndian(out, frames[i].size(), 4);
        PutLittleEndian(out, i, 8);
        out += frames[i];
    }
    return out;
}

} // namespace kolt_test
