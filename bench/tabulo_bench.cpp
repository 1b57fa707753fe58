// Runs the measurement of the program tabulo (tabulo_bench.py), which starts the program itself
// beside nginx; this binary only gives scripts/bench its usual entry.
#include <cstdio>
#include <unistd.h>

int main() {
    execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, TABULO_PROGRAM, START_PAGE, HEADLESS_PROGRAM,
          static_cast<char*>(nullptr));
    std::perror("bench_tabulo: python3");
    return 1;
}
