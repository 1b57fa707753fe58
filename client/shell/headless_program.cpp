// The program tabulo-headless (servers, no display): the shell starts the client core on its own
// thread, serves the core's messages and its control socket on the main thread until the core's
// event loop has ended (SIGINT and SIGTERM end it in order), then runs the stop handshake.

#include "client/shell/shell_program.h"

int main(int argc, char** argv) {
    if (const std::optional<int> status = shell_check_command_line(argc, argv, false)) return *status;
    return run_headless(argc, argv);
}
