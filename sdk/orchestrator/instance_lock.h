#pragma once

#include <string>

#include "sdk/base/posix_io.h"

namespace kolt_sdk {

// One service per root: an exclusive lock on a file of the service data folder, held for the life of
// the process. The kernel drops it when the process ends however it ends, so a killed service leaves
// no lock that blocks the next start.
class InstanceLock {
public:
    // Takes the lock on folder + "KOLTSDK.lock", making the folder when it is missing.
    explicit InstanceLock(const std::string& folder);

    // True when this process holds the lock.
    bool Held() const { return m_held; }
    // Why the lock is not held: another service runs on the root, or the file could not be had.
    const std::string& Why() const { return m_why; }

private:
    common_utils::UniqueFd m_fd;
    bool m_held = false;
    std::string m_why;
};

} // namespace kolt_sdk
