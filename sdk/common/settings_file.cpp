/*
 * Reads a settings file whole, telling a missing file from one that exists but cannot be used, and
 * can move a file out of the way under a time-stamped name beside it. Moving aside lists the
 * folder to choose a name that sorts after earlier copies of the same second, renames the file,
 * and then deletes the oldest copies beyond a limit. That pruning trusts name order alone, so the
 * stamp and number formats must keep sorting by age.
 */
#include "sdk/common/settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "sdk/base/posix_io.h"

namespace kolt_sdk::common_utils {


namespace {

const char kAsideMark[] = ".bad-";

std::string ErrorText(int error) {
    return std::strerror(error);
}

// Fixed width, 16 characters, with the largest unit first, so comparing stamps as text compares
// their times. UTC keeps daylight-saving changes from disturbing that order.
std::string UtcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y%m%dT%H%M%SZ", &utc);
    return buffer;
}

// lstat also finds a symbolic link whose target is gone, so such a name counts as taken.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes one copy; a folder only when it is empty: a folder that stood in a file's place may hold
// someone's files.
void RemoveCopy(const std::string& path) {
    // lstat looks at the link itself, so a link to a folder is unlinked and its target left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    // A folder that cannot be opened looks the same as an empty one to the callers.
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
    return names;
}

void KeepNewestCopies(const std::string& folder, const std::string& prefix, size_t keep) {
    std::vector<std::string> copies;
    for (const std::string& name : ListFolder(folder)) {
        // Whatever has this prefix and at least one more character counts as a copy and may be
        // deleted, whoever made it.
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) copies.push_back(name);
    }
    if (copies.size() <= keep) return;
    // The stamps sort by time, and a copy made in the same second sorts after the first one.
    std::sort(copies.begin(), copies.end());
    // With 7 copies and keep 5, only indexes 0 and 1 satisfy the condition, so the two oldest go.
    for (size_t i = 0; i + keep < copies.size(); ++i) RemoveCopy(folder + "/" + copies[i]);
}

} // namespace

SettingsFileStatus ReadSettingsFile(const std::string& path, std::string& text) {
    text.clear();
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        int error = errno;
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        if (error == ENOENT || error == ENOTDIR) return {SettingsFileStatus::State::Missing, {}};
        return SettingsFileStatus::Unusable("cannot be opened: " + ErrorText(error));
    }
    struct stat st {};
    // Examining the open descriptor, not the path, ensures that the file checked is the file read.
    // A folder can be opened read-only and is refused here.
    if (::fstat(file.get(), &st) != 0) return SettingsFileStatus::Unusable("cannot be examined: " + ErrorText(errno));
    if (!S_ISREG(st.st_mode)) return SettingsFileStatus::Unusable("not a regular file");

    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            // Drops the part already read, so a failed read never hands over half a file. An empty
            // file, in contrast, counts as Read with empty text.
            text.clear();
            return SettingsFileStatus::Unusable("cannot be read: " + ErrorText(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return {SettingsFileStatus::State::Read, {}};
}

std::string SetAsideUnusableFile(const std::string& path, std::string& error, size_t keep) {
    error.clear();
    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kAsideMark;

    // Copies of one second are numbered past the highest there, so that the newest sorts last even
    // after older ones were removed.
    const std::string stamp = UtcStamp();
    const std::string base = path + kAsideMark + stamp;
    int highest = 0;
    for (const std::string& name : ListFolder(folder)) {
        if (name.compare(0, prefix.size() + stamp.size(), prefix + stamp) != 0) continue;
        std::string rest = name.substr(prefix.size() + stamp.size());
        // A bare stamp counts as number 1 and "-002" as 2, so the next copy gets "-003". Other
        // endings give 0 and are ignored. Numbers stop at 999 because a fourth digit would break
        // the text order.
        int n = rest.empty() ? 1 : (rest.size() == 4 && rest[0] == '-' ? std::atoi(rest.c_str() + 1) : 0);
        highest = std::max(highest, n);
    }
    std::string aside = base;
    if (highest > 0) {
        if (highest >= 999) {
            error = "no free name beside it";
            return {};
        }
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "-%03d", highest + 1);
        aside = base + suffix;
    }
    // rename would silently replace an existing file. This catches a taken name when the folder
    // could not be listed and highest stayed 0.
    if (Exists(aside)) {
        error = "no free name beside it";
        return {};
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        error = ErrorText(errno);
        return {};
    }
    // Pruning waits until the rename has succeeded, so a failed attempt costs no older copy. A
    // keep of 0 is raised to 1, or the copy just made would be deleted too.
    KeepNewestCopies(folder, prefix, std::max<size_t>(keep, 1));
    return aside;
}

} // namespace kolt_sdk::common_utils
