#pragma once

// A full disk for a test: the calling thread enters a mount namespace of its own and mounts a tmpfs of a
// few pages on a folder, which Fill() then fills to the last byte. Processes started from the thread
// see the same small file system; the machine never does. Left again at the end. Where that cannot
// be had (no root, a container that refuses it) Ok() is false and Why() says why.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

class SmallTmpfs {
public:
    SmallTmpfs(const std::string& folder, size_t bytes) {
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
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
            return;
        }
        filler = folder + "/filler";
        ok = true;
    }
    ~SmallTmpfs() {
        if (entered) ::setns(original, CLONE_NEWNS);
        if (original >= 0) ::close(original);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Ok() const { return ok; }
    const std::string& Why() const { return why; }

    // Writes a file until the file system has no byte left; true when it ended on ENOSPC.
    bool Fill() {
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::vector<char> block(4096, 'x');
        int error = 0;
        for (size_t size = block.size(); size > 0;) {
            ssize_t n = ::write(fd, block.data(), size);
            if (n < 0) {
                error = errno;
                if (error != ENOSPC || size == 1) break;
                size /= 2; // the last pages may take less than a block
            }
        }
        ::close(fd);
        return error == ENOSPC;
    }

private:
    std::string filler;
    int original = -1;
    bool entered = false;
    bool ok = false;
    std::string why;
};
