// replay <target> <folders or files...>
// Feeds every file of the given folders (or the given files) to the named fuzz target once: the
// checked-in corpus becomes a regression test of the normal build.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/replay_targets.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const ReplayTarget* target = replayTargets;
    while (target->name && (argc < 2 || std::strcmp(target->name, argv[1]) != 0)) target++;
    if (!target->name) {
        std::fprintf(stderr, "replay: no fuzz target %s\n", argc < 2 ? "given" : argv[1]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; i++) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (fs::exists(arg)) {
            files.push_back(arg);
        } else {
            std::fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replay: %zu inputs\n", files.size());
    return 0;
}
