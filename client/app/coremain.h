#pragma once

#include <string>
#include <vector>

class IIoMux;

// The core thread: the shell starts it once at start-up and stops it with a handshake before the
// process ends. Every client object lives on it.

// The options the core runs with: "client", the plug-in socket and the ports of the local
// webserver, the API relay socket, no update service (this platform has no provisioning profile),
// the host name of every address, then `extra` (options of the program's own command line, which
// come later and so win).
std::vector<std::string> core_command_line(const std::string& dataDir, const std::vector<std::string>& extra);

// Starts the core thread (1 MiB stack) with the command line above, once; later calls do nothing.
// notify runs on the core thread when its event loop has ended: the shell then calls
// StopClientCore. False when the thread could not be started.
bool StartClientCore(const std::vector<std::string>& extra, void (*notify)());
// The stop handshake: asks the core thread to end and waits for it (up to 100 waits of 20 ms; a
// core that does not answer ends the process). Returns the core's exit status: 0 after an orderly
// run, not 0 when the client could not start.
int StopClientCore();

// The body of the core thread after the event loop exists: runs the client until the loop ends.
// Returns the exit status.
int client_core_run(IIoMux* iomux, int argc, char** argv);
