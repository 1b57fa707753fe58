#pragma once

#include <string>

namespace kolt_agent {

// The service's fixed places, under the service root like every absolute path of the service.
std::string ServiceApplication(); // the application bundle "KOLTSDK.app"
std::string ServiceExecutable();  // the program inside it, which the start runs
std::string ExitCodeFifo();       // the FIFO through which a writer ends the agent
std::string LaunchLockFile();     // held while a start checks for the service and launches it

// The running program's own path; empty when it cannot be had.
std::string OwnExecutablePath();

// The folder two levels above the program (for a program inside an application bundle, the bundle's
// Contents folder); empty when program is not an absolute path with at least two folders above it.
std::string ContentsFolderOf(const std::string& program);

// The agent's CA file: "local.crt" in the Resources folder of the bundle holding program; empty when
// program gives no such folder.
std::string CaFileFor(const std::string& program);

// The OpenSSL provider folder: "cert" beside the bundle holding program; empty as for CaFileFor.
std::string ProviderFolderFor(const std::string& program);

// The same for the running program.
std::string CaFilePath();
std::string GetSDKPath();

} // namespace kolt_agent
