#include "client/shell/instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "client/core/fileio.h"

InstanceLock::~InstanceLock() {
    // The file stays: removing it would let a third program lock a new file beside a waiting one.
    if (fd >= 0) close(fd);
}

InstanceLock::Result InstanceLock::Take(const std::string& dataDir) {
    if (fd >= 0) return Result::Locked;
    if (!fileio::make_dirs(dataDir.c_str(), 0700)) {
        error = errno;
        return Result::Failed;
    }
    const std::string path = dataDir + "/" + FILE_NAME;
    int f = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0) {
        error = errno;
        return Result::Failed;
    }
    int r;
    while ((r = flock(f, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        error = errno;
        if (error == EWOULDBLOCK) {
            char text[32] = {};
            ssize_t n = pread(f, text, sizeof(text) - 1, 0);
            holder = n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
        }
        close(f);
        return error == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
    }
    // Our process id, for the message of a second start.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(f, 0) == 0) (void)!pwrite(f, pid.data(), pid.size(), 0); // the lock holds without it
    fd = f;
    return Result::Locked;
}
