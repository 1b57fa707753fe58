// The main of test programs whose tests bind fixed ports: the whole process, with every thread and child
// it makes, runs in a network namespace and with a /dev/shm of its own, so a user's running programs and
// other test runs on the machine never meet its ports or its shared-memory names. ctest starts each
// test as a process of its own, so each test gets its own namespace. Where namespaces cannot be had the
// tests run on the machine's network, kept apart by their ctest locks only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "netns.h"
#include "private_shm.h"

#if defined(__SANITIZE_ADDRESS__)
// The tests' own code traps on undefined behaviour (cmake/tabulo.cmake): the stack of the trap is the
// report, so AddressSanitizer is to print it rather than let the signal end the process silently.
extern "C" const char* __asan_default_options() {
    return "handle_sigill=1";
}
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) binds nothing.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

#ifdef TABULO_NETNS_WHEN_ASKED
    // A test folder's executable: only the tests that bind fixed ports ask for it (ctest sets the
    // variable from their locks), the rest run as they are.
    const char* asked = std::getenv("TABULO_TEST_NETNS");
    if (!asked || std::string(asked) != "1") return RUN_ALL_TESTS();
#endif
    // Both before the first thread, so that every thread inherits them.
    NetNs netns;
    if (netns.Ok()) {
        netns.Unname();
    } else {
        std::cerr << "on the machine's network: " << netns.Why() << "\n";
    }
    PrivateShm shm;
    if (!shm.Ok()) std::cerr << "on the machine's /dev/shm: " << shm.Why() << "\n";
    return RUN_ALL_TESTS();
}
