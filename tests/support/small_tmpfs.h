#pragma once

// A full disk for a test: the calling thread enters a mount namespace of its own and mounts a tmpfs of a
// few pages on a folder, which Fill() then fills to the last byte. Processes started from the thread
// see the same small file system; the machine never does. Left again at the end. Where that cannot
// be had (no root, a container that refuses it) Ok() is false and Why() says why.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "private_shm.h"

class SmallTmpfs : public PrivateTmpfs {
public:
    SmallTmpfs(const std::string& folder, size_t bytes)
        : PrivateTmpfs(folder, "size=" + std::to_string(bytes) + ",mode=0755"), filler(folder + "/filler") {}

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
};
