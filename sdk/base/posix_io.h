#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kolt_sdk::common_utils {

// Small POSIX helpers shared by every service library and the log library below them.

// Writes all of data, retrying after signals and short writes; false (errno set) on the first failure.
bool WriteAll(int fd, const void* data, size_t size);

// Creates folder and its missing parents with mode (as umask leaves it); true when the folder exists
// afterwards. A part that exists but is no folder fails with ENOTDIR.
bool MakeFolders(const std::string& folder, mode_t mode);

// Owns one file descriptor and closes it when it goes; movable, not copyable.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds fd instead.
    void reset(int fd = -1);
    // Closes now and tells whether the close succeeded: after writes, a failed close can be the first
    // report of a failed write. False when nothing was held.
    bool close();

private:
    int m_fd = -1;
};

} // namespace kolt_sdk::common_utils
