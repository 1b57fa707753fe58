// Runs the measurement of calls with real media (call_bench.py), which starts the programs, the test
// PBX and the anchors itself; this binary only gives scripts/bench its usual entry.
#include <cstdio>
#include <unistd.h>

int main() {
    execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, TABULO_PROGRAM, TESTPBX, WEBRTC_PEER, SRTP_BENCH,
          static_cast<char*>(nullptr));
    std::perror("bench_call: python3");
    return 1;
}
