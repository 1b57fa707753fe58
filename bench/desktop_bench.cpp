// Runs the measurement of the desktop program (desktop_bench.py), which starts its own X server,
// the program and the browser; this binary only gives scripts/bench its usual entry.
#include <cstdio>
#include <unistd.h>

int main() {
    execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, TABULO_PROGRAM, SCHEMA_DIR, static_cast<char*>(nullptr));
    std::perror("bench_desktop: python3");
    return 1;
}
