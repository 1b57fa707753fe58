#pragma once

// One row of scripts/bench's table of what users feel (figure, ours, anchor, ratio): printed, and
// kept in $BENCH_TABLE, where scripts/bench gathers the rows of every benchmark.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline void FeelRow(const std::string& figure, double ours, double anchor) {
    const double ratio = anchor > 0 ? ours / anchor : 0.0;
    std::printf("%-62s %10.1f %10.1f %8.2f\n", figure.c_str(), ours, anchor, ratio);
    if (const char* path = std::getenv("BENCH_TABLE"))
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\t%.1f\t%.1f\t%.2f\n", figure.c_str(), ours, anchor, ratio);
            std::fclose(f);
        }
}

} // namespace bench
