// Runs the measurement of a headset press felt in the running program tabulo (headset_press_bench.py),
// which starts the program, its headset service and their peers itself; this binary only gives
// scripts/bench its usual entry.
#include <cstdio>
#include <unistd.h>

int main() {
    execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, TABULO_PROGRAM, KOLTSDK_PROGRAM, static_cast<char*>(nullptr));
    std::perror("bench_headset_press: python3");
    return 1;
}
