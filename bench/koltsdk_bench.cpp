// Runs the measurement of the service KOLTSDK (koltsdk_bench.py), which starts the program and its
// peers itself; this binary only gives scripts/bench its usual entry.
#include <cstdio>
#include <unistd.h>

int main() {
    execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, KOLTSDK_PROGRAM, static_cast<char*>(nullptr));
    std::perror("bench_koltsdk: python3");
    return 1;
}
