#include "sdk/base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "sdk/base/posix_io.h"

namespace kolt_sdk::common_utils {

namespace {

std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

const char kTemporaryMark[] = ".tmp-";
const char kTemporaryDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr size_t kTemporaryDigitCount = 10;

// A fresh name beside the target; O_EXCL below makes a clash fail instead of sharing a file.
std::string TemporaryNameFor(const std::string& path) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string name = path + kTemporaryMark;
    auto bits = generator();
    for (size_t i = 0; i < kTemporaryDigitCount; ++i, bits /= 36) name += kTemporaryDigits[bits % 36];
    return name;
}

// Whether `name` is `base` followed by a temporary suffix that TemporaryNameFor makes.
bool IsTemporaryNameOf(std::string_view name, std::string_view base) {
    std::string_view mark = kTemporaryMark;
    if (name.size() != base.size() + mark.size() + kTemporaryDigitCount) return false;
    if (name.substr(0, base.size()) != base || name.substr(base.size(), mark.size()) != mark) return false;
    for (char c : name.substr(base.size() + mark.size())) {
        if (std::strchr(kTemporaryDigits, c) == nullptr || c == '\0') return false;
    }
    return true;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t newFileMode) {
    if (path.empty()) return false;

    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tempPath = TemporaryNameFor(path);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    UniqueFd file(fd);

    bool ok = WriteAll(file.get(), content.data(), content.size());
    struct stat old {};
    if (ok && ::stat(path.c_str(), &old) == 0) ok = ::fchmod(file.get(), old.st_mode & 07777) == 0;
    ok = ok && ::fsync(file.get()) == 0;
    ok = file.close() && ok;
    ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }

    // Make the rename itself durable; the new content is in place either way.
    UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return true;
}

void RemoveStaleTemporaryFiles(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return;
    std::string folder = FolderOf(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsTemporaryNameOf(entry->d_name, base)) continue;
        // Only files: anything else of that name is not the writer's.
        std::string stale = (folder == "/" ? "" : folder) + "/" + entry->d_name;
        struct stat st {};
        if (::lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(stale.c_str());
    }
}

} // namespace kolt_sdk::common_utils
