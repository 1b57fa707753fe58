#pragma once

// VP8 frames as an IVF file (time base 1/30, one frame per tick), the form ffmpeg reads them in,
// ffprobe's size of coded frames and ffmpeg's decoding of VP8 ones.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_root.h"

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

// The size of a file's first video stream as ffprobe reads it; 0 when unread.
inline std::pair<int, int> ProbeFileSize(const std::string& path) {
    std::string probe;
    if (FILE* p = ::popen(
            ("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + path).c_str(),
            "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) probe.append(buf, n);
        ::pclose(p);
    }
    std::pair<int, int> size{0, 0};
    if (std::sscanf(probe.c_str(), "%d,%d", &size.first, &size.second) != 2) return {0, 0};
    return size;
}

// What ffprobe reads of coded frames, raw H.264 (start codes) or VP8 (as IVF of the given size):
// width and height, 0 when unread (frames of another coder are not read).
inline std::pair<int, int> ProbeSize(const std::vector<std::vector<uint8_t>>& frames, bool h264, int w, int h) {
    TempRoot root;
    const std::string in = root.path() + (h264 ? "/in.h264" : "/in.ivf");
    std::string file;
    if (h264) {
        for (const auto& f : frames) file.append(f.begin(), f.end());
    } else {
        std::vector<std::string_view> views;
        for (const auto& f : frames) views.emplace_back(reinterpret_cast<const char*>(f.data()), f.size());
        file = IvfFile(views, w, h);
    }
    WriteFile(in, file);
    return ProbeFileSize(in);
}

// ffmpeg's decoding of VP8 frames: width, height and the I420 pictures one after the other.
struct DecodedVp8 {
    int width = 0, height = 0;
    std::vector<uint8_t> pictures;
    size_t Count() const { return width ? pictures.size() / (size_t(width) * height * 3 / 2) : 0; }
    const uint8_t* Picture(size_t i) const { return pictures.data() + i * size_t(width) * height * 3 / 2; }
};

inline DecodedVp8 FfmpegDecode(const std::vector<std::vector<uint8_t>>& frames, int w, int h) {
    TempRoot root;
    const std::string in = root.path() + "/in.ivf", out = root.path() + "/out.yuv";
    std::vector<std::string_view> views;
    for (const auto& f : frames) views.emplace_back(reinterpret_cast<const char*>(f.data()), f.size());
    WriteFile(in, IvfFile(views, w, h));
    DecodedVp8 d;
    const std::pair<int, int> size = ProbeFileSize(in);
    if (!size.first) return d;
    d.width = size.first;
    d.height = size.second;
    if (std::system(("ffmpeg -nostdin -loglevel error -y -i " + in + " -pix_fmt yuv420p -f rawvideo " + out).c_str()) !=
        0)
        return d;
    const std::string b = ReadFile(out);
    d.pictures.assign(b.begin(), b.end());
    return d;
}

} // namespace kolt_test
