#include "sdk/agent/agent_paths.h"

#include <unistd.h>

#include <cerrno>

#include "sdk/base/path_provider.h"

namespace kolt_agent {

using kolt_sdk::common_utils::CPathProvider;

namespace {
constexpr char kServiceApplication[] = "/Library/Application Support/KOLT/KOLTSDK/KOLTSDK.app";
constexpr char kExitCodeFifo[] = "/tmp/SDKReturnCode";
constexpr char kLaunchLock[] = "/tmp/KOLTSDKLaunch.lock";
} // namespace

std::string ServiceApplication() {
    return CPathProvider::Resolve(kServiceApplication);
}

std::string ServiceExecutable() {
    return ServiceApplication() + "/Contents/MacOS/KOLTSDK";
}

std::string ExitCodeFifo() {
    return CPathProvider::Resolve(kExitCodeFifo);
}

std::string LaunchLockFile() {
    return CPathProvider::Resolve(kLaunchLock);
}

std::string OwnExecutablePath() {
    // The whole path, however long: a cut one would name some other folder.
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "";
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        if (buffer.size() >= (1u << 20)) return "";
        buffer.resize(buffer.size() * 2);
    }
}

std::string ContentsFolderOf(const std::string& program) {
    if (program.empty() || program.front() != '/') return "";
    const size_t name = program.rfind('/');
    if (name == 0) return "";
    const size_t folder = program.rfind('/', name - 1);
    if (folder == std::string::npos || folder == 0) return "";
    return program.substr(0, folder);
}

std::string CaFileFor(const std::string& program) {
    const std::string contents = ContentsFolderOf(program);
    return contents.empty() ? "" : contents + "/Resources/local.crt";
}

std::string ProviderFolderFor(const std::string& program) {
    const std::string contents = ContentsFolderOf(program);
    return contents.empty() ? "" : contents + "/../../cert";
}

std::string CaFilePath() {
    return CaFileFor(OwnExecutablePath());
}

std::string GetSDKPath() {
    return ProviderFolderFor(OwnExecutablePath());
}

} // namespace kolt_agent
