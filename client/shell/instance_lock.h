#pragma once

#include <string>
#include <sys/types.h>

// One program per data folder: an exclusive lock on the file "lock" in it, held while the object
// lives. The kernel drops the lock with its process, so one left by a killed program does not
// block the next start. The lock comes before any socket of the folder is made: a second program
// that would take over the control, plug-in and API relay sockets of the first ends instead.
class InstanceLock {
public:
    enum class Result { Locked, HeldByOther, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Makes the folder when missing and takes the lock. HeldByOther: another program holds it
    // (Holder() names its process when it wrote it). Failed: the folder or the file could not be
    // made or opened (Error() holds errno).
    Result Take(const std::string& dataDir);
    pid_t Holder() const { return holder; }
    int Error() const { return error; }

    static constexpr const char* FILE_NAME = "lock";

private:
    int fd = -1;
    pid_t holder = 0;
    int error = 0;
};
