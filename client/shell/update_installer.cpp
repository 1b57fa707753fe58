#include "client/shell/update_installer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

std::string update_program_folder() {
    std::vector<char> path(4096);
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return "";
    std::string program(path.data(), static_cast<size_t>(n));
    size_t slash = program.rfind('/');
    return slash == std::string::npos ? "" : program.substr(0, slash);
}

UpdateSettings update_settings_read(const std::string& programFolder) {
    UpdateSettings settings;
    if (programFolder.empty()) return settings;
    std::ifstream in(programFolder + "/" + UPDATE_SETTINGS_FILE);
    if (!in) return settings;
    settings.enabled = true;
    std::string line;
    while (std::getline(in, line)) {
        static constexpr const char* KEY = "install=";
        if (line.rfind(KEY, 0) != 0) continue;
        std::string command = line.substr(std::strlen(KEY));
        // only an absolute path: nothing is looked up or interpreted
        settings.installCommand = !command.empty() && command[0] == '/' ? command : "";
    }
    return settings;
}

pid_t update_install(const std::string& command, const std::string& package, std::string* error) {
    if (command.empty()) {
        *error = "no install command configured";
        return -1;
    }
    struct stat st {};
    if (::lstat(package.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "no package at " + package;
        return -1;
    }
    std::string program = command, argument = package;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    int e = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (e != 0) {
        *error = std::string("cannot start ") + program + ": " + std::strerror(e);
        return -1;
    }
    return pid;
}
