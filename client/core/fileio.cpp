#include "client/core/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/random.h"

namespace fileio {

namespace {

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A fresh name beside the target; O_EXCL makes a clash fail instead of sharing a file.
std::string temporary_name_for(const std::string& path) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[10];
    random_bytes(bytes, sizeof(bytes));
    std::string name = path + ".tmp-";
    for (unsigned char b : bytes) name += digits[b % 36];
    return name;
}

// Removes the temporary file without disturbing the errno of the failure.
void discard(const std::string& path) {
    int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
}

} // namespace

bool write_all(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool make_dirs(const char* path, mode_t mode) {
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    std::string folder(path);
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool write_file_atomically(const std::string& path, std::string_view content, mode_t newFileMode) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat old {};
    bool replacing = ::stat(path.c_str(), &old) == 0;

    std::string temporary;
    unique_fd file;
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        temporary = temporary_name_for(path);
        file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                           replacing ? 0600 : newFileMode));
        if (!file && errno != EEXIST) return false;
    }
    if (!file) return false;

    bool ok = write_all(file.get(), content.data(), content.size());
    if (ok && replacing) ok = ::fchmod(file.get(), old.st_mode & 07777) == 0;
    ok = ok && ::fsync(file.get()) == 0;
    ok = file.close() && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        discard(temporary);
        return false;
    }

    // Makes the rename itself durable; the new content is in place either way.
    unique_fd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return true;
}

void unique_fd::reset(int other) {
    if (fd >= 0 && fd != other) ::close(fd);
    fd = other;
}

bool unique_fd::close() {
    if (fd < 0) return true;
    return ::close(release()) == 0;
}

} // namespace fileio
