// Runs the measurement of the tel: hand-off (intents_bench.py), which starts its own X server, session
// bus and tabulo; this binary only gives scripts/bench its usual entry.
#include <cstdio>
#include <unistd.h>

int main() {
    execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, TABULO_PROGRAM, INTENTS_PROGRAM, HELPER_ENTRY, TABULO_ENTRY,
          HELPER_SERVICE, SCHEMA_DIR, static_cast<char*>(nullptr));
    std::perror("bench_intents: python3");
    return 1;
}
