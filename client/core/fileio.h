#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// The client's POSIX file helpers, for every layer and any thread. A false result leaves the
// reason in errno.
namespace fileio {

// Writes all of the data, retrying after signals and short writes.
bool write_all(int fd, const void* data, size_t length);

// Creates the folder and its missing parents with the mode; folders that exist are left as they
// are. True when the folder exists afterwards.
bool make_dirs(const char* path, mode_t mode);

// Replaces the file at `path` with `content` so that a reader sees either the old file or the whole
// new one: the bytes go to a temporary file of a random name in the same folder (opened O_EXCL, so
// a clash never shares a file), which is flushed to disk and renamed over the old file only when
// every step succeeded; the folder is flushed after the rename. A new file gets `newFileMode` (less
// the umask), a replaced one keeps its permission bits. A failure leaves the old file untouched and removes the
// temporary file.
bool write_file_atomically(const std::string& path, std::string_view content, mode_t newFileMode);

// Removes what saves of `path` by write_file_atomically left behind when the process ended during
// them (the temporary files of its random names); nothing else of the folder. Only while no save of
// that file runs: at the start of its one writer. The number removed.
int remove_leftover_temporaries(const std::string& path);

// An owning file descriptor, closed when it goes.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    int release() {
        int owned = fd;
        fd = -1;
        return owned;
    }
    void reset(int other = -1);
    // Closes now; false when close() failed (written data may not have reached the file).
    bool close();

private:
    int fd = -1;
};

} // namespace fileio
