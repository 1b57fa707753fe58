/*
 * Writes files, creates folders and owns descriptors over plain POSIX calls. An atomic save builds
 * a temporary sibling through write_all, syncs and closes it, then renames it over the target;
 * unique_fd closes the descriptor on early returns. Saving and cleanup share one naming scheme, so
 * the generator and the matcher of temporary names must change together. The functions keep no
 * state between calls.
 */
#include "client/core/fileio.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/random.h"

namespace fileio {

namespace {

// "a/b.txt" gives "a", "/b.txt" gives "/" and a bare "b.txt" gives ".", so the result can always
// be opened as a folder.
std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

constexpr const char TEMPORARY_DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr const char TEMPORARY_MARK[] = ".tmp-";
constexpr size_t TEMPORARY_LENGTH = 10;

// A fresh name beside the target; O_EXCL makes a clash fail instead of sharing a file.
std::string temporary_name_for(const std::string& path) {
    unsigned char bytes[TEMPORARY_LENGTH];
    random_bytes(bytes, sizeof(bytes));
    std::string name = path + TEMPORARY_MARK;
    // 36 is the number of characters in TEMPORARY_DIGITS; a byte of 75 gives index 3, the digit
    // '3'.
    for (unsigned char b : bytes) name += TEMPORARY_DIGITS[b % 36];
    return name;
}

// A name temporary_name_for could have given the file of that name.
bool is_temporary_name_of(const std::string& name, const std::string& file) {
    const std::string prefix = file + TEMPORARY_MARK;
    // For the file "a.cfg" the prefix "a.cfg.tmp-" has 10 characters, so a match has exactly 20.
    // The size test comes first and ensures the suffix is neither missing nor longer.
    return name.size() == prefix.size() + TEMPORARY_LENGTH && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of(TEMPORARY_DIGITS, prefix.size()) == std::string::npos;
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
        // After a short write, say 300 of 1000 bytes, the next pass continues with the remaining
        // 700.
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
    // Starting at 1 keeps a leading '/' from yielding an empty part: "/a/b" makes "/a", then
    // "/a/b". The end of the string counts as a separator.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // mkdir reports EEXIST for a plain file too, so only this check proves that the path is a
    // folder.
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
        // When replacing, the file stays private to its owner until fchmod applies the old bits.
        // Only a name clash is retried, with a new name.
        file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : newFileMode));
        if (!file && errno != EEXIST) return false;
    }
    if (!file) return false;

    bool ok = write_all(file.get(), content.data(), content.size());
    if (ok && replacing) ok = ::fchmod(file.get(), old.st_mode & 07777) == 0;
    // Must precede the rename, or a crash could leave the target's name on incomplete data.
    ok = ok && ::fsync(file.get()) == 0;
    // close() stands first so that it runs even after an earlier step failed.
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

int remove_leftover_temporaries(const std::string& path) {
    const std::string folder = folder_of(path);
    const size_t slash = path.find_last_of('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    // A folder that cannot be opened counts as nothing removed.
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!is_temporary_name_of(name, file)) continue;
        // only files of ours: a link or a folder of that name is not what a save left
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(::dirfd(dir.get()), name.c_str(), 0) == 0) removed++;
    }
    return removed;
}

void unique_fd::reset(int other) {
    // Resetting to the descriptor already held keeps it open.
    if (fd >= 0 && fd != other) ::close(fd);
    fd = other;
}

bool unique_fd::close() {
    if (fd < 0) return true;
    // release() clears the member first, so the destructor won't close the same number again, even
    // if this close fails.
    return ::close(release()) == 0;
}

} // namespace fileio
