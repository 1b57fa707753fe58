/*
 * Works out where the headset service lives and gets its launcher started. A provider calls
 * headsets_launch_service, which runs the function the native shell installed;
 * LaunchHeadsetService does the actual search below a root and starts a child process. The
 * installed function sits in one atomic pointer, so storing and calling it may happen on different
 * threads.
 */
#include "client/headsets/headset_shell.h"

#include <spawn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/debug.h"

extern char** environ;

namespace {

std::atomic<void (*)()> launcher{nullptr};

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

void headsets_shell_install(const HeadsetShell& shell) {
    launcher.store(shell.launchHeadsetService);
}

void headsets_launch_service() {
    if (void (*launch)() = launcher.load()) {
        launch();
    } else if (debug) {
        debug->printf("headsets: no launcher for the headset service");
    }
}

std::string HeadsetServiceRoot() {
    if (const char* root = std::getenv("KOLTSDK_ROOT"); root && *root) {
        std::string r = root;
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        // HeadsetServicePath appends a path that brings its own slash, so a root of "/" becomes
        // empty and "/opt/kolt//" becomes "/opt/kolt".
        return r == "/" ? "" : r;
    }
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return std::string(data) + "/koltsdk";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/koltsdk";
}

std::string HeadsetServicePath(const std::string& absolute) {
    return HeadsetServiceRoot() + absolute;
}

std::string LaunchHeadsetService(const std::string& root, const std::function<void(const std::string&)>& log,
                                 pid_t* started) {
    const std::string base = root + "/Library/Application Support/";
    std::string path;
    for (const char* candidate : {"Holmgardia/VarnickSDK/LaunchPavikSDK", "Vexa/VarnickSDK/launchPavikSDK",
                                  "Holmgardia/VarnickSDK/launchPavikSDK"}) {
        path = base + candidate;
        // If no candidate exists, path is left at the last one, which is the path the log then
        // names.
        if (exists(path)) break;
    }
    if (!exists(path)) {
        log("VarnickSDK does not exist path=" + path);
        return "";
    }
    // No shell in between: the path is one argument, whatever it holds.
    std::vector<char*> argv = {path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno. The child is not
    // waited for here; its pid goes to the caller through started.
    const int e = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (e != 0) {
        log("Launch VarnickSDK failed " + std::string(std::strerror(e)) + " path=" + path);
        return "";
    }
    log("Launch VarnickSDK suceeded");
    if (started) *started = pid;
    return path;
}
