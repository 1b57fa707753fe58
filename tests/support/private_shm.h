#pragma once

// A /dev/shm of the test's own: the calling thread enters a mount namespace of its own with a fresh
// tmpfs on /dev/shm, so the machine-wide shared-memory and semaphore names that it and the processes
// it starts use cannot meet another run on this machine. Left again at the end. Where that cannot be
// had (no root, a container that refuses it) Ok() is false and the machine's /dev/shm is used.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// A tmpfs on a folder that only the calling thread (and the processes it starts) sees: the thread
// enters a mount namespace of its own, left again at the end.
class PrivateTmpfs {
public:
    PrivateTmpfs(const std::string& folder, const std::string& options) {
        if (::geteuid() != 0) {
            why = "mount namespaces need root";
            return;
        }
        original = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (original < 0 || ::unshare(CLONE_NEWNS) != 0) {
            why = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            return;
        }
        entered = true;
        // Nothing mounted here may reach the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = "cannot mount a tmpfs on " + folder + ": " + std::strerror(errno);
            return;
        }
        ok = true;
    }
    ~PrivateTmpfs() {
        if (entered) ::setns(original, CLONE_NEWNS);
        if (original >= 0) ::close(original);
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool Ok() const { return ok; }
    const std::string& Why() const { return why; }

private:
    int original = -1;
    bool entered = false;
    bool ok = false;
    std::string why;
};

class PrivateShm : public PrivateTmpfs {
public:
    PrivateShm() : PrivateTmpfs("/dev/shm", "mode=1777") {}
};
