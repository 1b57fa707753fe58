#include "sdk/agent/exit_code_monitor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include "sdk/agent/agent_link.h"
#include "sdk/agent/agent_output.h"
#include "sdk/agent/agent_paths.h"
#include "sdk/agent/agent_state.h"
#include "sdk/base/posix_io.h"

namespace kolt_agent {

using kolt_sdk::common_utils::MakeFolders;
using kolt_sdk::common_utils::UniqueFd;

namespace {

constexpr std::chrono::seconds kRetryWait{1};

bool IsOurFifo(const struct stat& st) {
    return S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid();
}

// Opens the FIFO for reading, waiting for a writer. Only this user's FIFO is opened: any other file
// under the name (a regular file with a code in it, a link to elsewhere) is refused with EPERM.
UniqueFd OpenFifo(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return UniqueFd();
    if (!IsOurFifo(named)) {
        errno = EPERM;
        return UniqueFd();
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fd;
    // The name may have been replaced between the check and the open.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !IsOurFifo(opened) || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

} // namespace

int ParseExitCode(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void MoniterSDKExitStatus() {
    // Named, so that a look at the process shows which thread waits on the FIFO.
    ::pthread_setname_np(::pthread_self(), "ExitCodeMonitor");
    const std::string path = ExitCodeFifo();
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && ::unlink(path.c_str()) != 0)
        ReportError("Error occured while removing existing FIFO");
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash), 0700);
    // Only this user may write the code that ends supervision.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) ReportError("Error in creating pipe: ");

    for (;;) {
        UniqueFd fifo = OpenFifo(path);
        if (!fifo.valid()) {
            ReportError("Unable to open FIFO: ");
            std::this_thread::sleep_for(kRetryWait);
            continue;
        }
        char buffer[EXIT_CODE_BYTES];
        ssize_t n;
        while ((n = ::read(fifo.get(), buffer, sizeof(buffer))) < 0 && errno == EINTR) {
        }
        // The rest of this writer's bytes is dropped: left in the FIFO, it would be read as the next code.
        if (n > 0) {
            char rest[256];
            ssize_t dropped;
            while ((dropped = ::read(fifo.get(), rest, sizeof(rest))) > 0 || (dropped < 0 && errno == EINTR)) {
            }
        }
        fifo.reset();
        const int code = n > 0 ? ParseExitCode(std::string_view(buffer, static_cast<size_t>(n))) : 0;
        if (code == AGENT_EXIT_CODE) break;
    }

    // The flags first: a loop that then sees its link fail knows the agent is ending and leaves the service be.
    g_boAlive = false;
    g_boIsSDKRunning = false;
    CloseWebSocket();
    Pauses().Wake();
    if (::unlink(path.c_str()) != 0) ReportError("Error occured while removing FIFO");
}

} // namespace kolt_agent
