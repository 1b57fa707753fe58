#pragma once

// What the headset providers need of the native shell and of the machine: the start of the headset
// service's launcher, and the headset service's folders, which live below the service's root folder
// ($KOLTSDK_ROOT, else $XDG_DATA_HOME/koltsdk, else ~/.local/share/koltsdk; the service's own rule).

#include <sys/types.h>

#include <functional>
#include <string>

struct HeadsetShell {
    // Asks the shell to start the headset service's launcher; returns at once.
    void (*launchHeadsetService)() = nullptr;
};

// Installs the shell's functions (null members: nothing happens but a trace); before the core runs.
void headsets_shell_install(const HeadsetShell& shell);
void headsets_launch_service();

// The service's root folder, without a trailing "/".
std::string HeadsetServiceRoot();
// A machine-wide path ("/Library/Application Support/...") below the service's root.
std::string HeadsetServicePath(const std::string& absolute);

// The launcher under root: the first of the installed launcher paths that exists, started as a
// program of its own (no shell in between, so spaces in the path stay). The path started, empty when
// none; log gets the outcome.
std::string LaunchHeadsetService(const std::string& root, const std::function<void(const std::string&)>& log,
                                 pid_t* started);
