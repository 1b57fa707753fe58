#include "sdk/orchestrator/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace kolt_sdk {

InstanceLock::InstanceLock(const std::string& folder) {
    if (!common_utils::MakeFolders(folder, 0755)) {
        m_why = "cannot make " + folder + ": " + std::strerror(errno);
        return;
    }
    m_fd = common_utils::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_fd.valid()) {
        m_why = "cannot open " + folder + ": " + std::strerror(errno);
        return;
    }
    int result;
    do {
        result = ::flock(m_fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return;
    if (errno == EWOULDBLOCK) {
        m_otherRuns = true;
        m_why = "another KOLTSDK runs on " + folder;
    } else {
        m_why = "cannot lock " + folder + ": " + std::strerror(errno);
    }
    m_fd = common_utils::UniqueFd();
}

} // namespace kolt_sdk
