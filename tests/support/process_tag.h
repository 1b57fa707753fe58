#pragma once

// A tag for names a test makes outside its process (network namespace names, /dev/shm, /tmp): the
// process id alone repeats across PID namespaces, where test runs side by side each number their
// processes from 1, so the PID namespace goes with it.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kolt_test {

inline std::string ProcessTag() {
    struct stat ns {};
    std::string tag = std::to_string(::getpid());
    if (::stat("/proc/self/ns/pid", &ns) == 0) tag += "-" + std::to_string(ns.st_ino);
    return tag;
}

} // namespace kolt_test
