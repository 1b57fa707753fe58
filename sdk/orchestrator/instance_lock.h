#pragma once

#include <string>

#include "sdk/base/posix_io.h"

namespace kolt_sdk {

// One service per root: an exclusive lock on the service data folder itself, held for the life of the
// process. The kernel drops it when the process ends however it ends, so a killed service leaves no
// lock that blocks the next start, and the lock needs no file of its own (a folder the service may
// only read can be locked as well).
class InstanceLock {
public:
    // Takes the lock on folder, making the folder when it is missing.
    explicit InstanceLock(const std::string& folder);

    // True when another process holds the lock: another service runs on the root.
    bool OtherRuns() const { return m_otherRuns; }
    // True when this process holds the lock.
    bool Held() const { return m_fd.valid() && !m_otherRuns; }
    // Why the lock is not held.
    const std::string& Why() const { return m_why; }

private:
    common_utils::UniqueFd m_fd;
    bool m_otherRuns = false;
    std::string m_why;
};

} // namespace kolt_sdk
