#include "sdk/orchestrator/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace kolt_sdk {

InstanceLock::InstanceLock(const std::string& folder) {
    const std::string path = folder + "KOLTSDK.lock";
    if (!common_utils::MakeFolders(folder, 0755)) {
        m_why = "cannot make " + folder + ": " + std::strerror(errno);
        return;
    }
    m_fd = common_utils::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!m_fd.valid()) {
        m_why = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    int result;
    do {
        result = ::flock(m_fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_held = true;
    } else if (errno == EWOULDBLOCK) {
        m_why = "another KOLTSDK runs on " + folder;
    } else {
        m_why = "cannot lock " + path + ": " + std::strerror(errno);
    }
}

} // namespace kolt_sdk
