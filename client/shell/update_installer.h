#pragma once

#include <sys/types.h>

#include <string>

// Software updates on this platform. A file "tabulo-update.conf" beside the program turns the
// update service on; its line "install=<absolute path>" names the program that installs a
// downloaded package (the administrator's installer, which checks what it installs). Without
// the file the core runs with "--no-update-service"; without an install command a package is
// never installed. The package itself is never run.
struct UpdateSettings {
    bool enabled = false;
    std::string installCommand; // empty: none configured
};

constexpr const char* UPDATE_SETTINGS_FILE = "tabulo-update.conf";

// The folder of the running program; empty when it cannot be told.
std::string update_program_folder();
// The settings of the file in that folder.
UpdateSettings update_settings_read(const std::string& programFolder);
// Starts the install command with the package path as its one argument, without a shell. The
// package must be a regular file (no link). The child's id, or -1 with the reason in *error.
pid_t update_install(const std::string& command, const std::string& package, std::string* error);
