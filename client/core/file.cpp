#include "client/core/file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/core/debug.h"
#include "client/core/path.h"

namespace {

inline bool file_log_on(const IInstanceLog* log) {
    return log && log->LogOn(LOG_FILE);
}

#define FLOG(log, ...)                                                                                                 \
    do {                                                                                                               \
        if (file_log_on(log)) (log)->LogWrite(__VA_ARGS__);                                                            \
    } while (0)

// File contents can hold configuration secrets: the dump shows a masked copy.
void dump_contents(IInstanceLog* log, SecretRedactor& redactor, const void* data, size_t length) {
    if (!file_log_on(log) || !debug || length == 0) return;
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    redactor.Apply(copy.data(), copy.size());
    debug->HexDump(log->GetAppName(), log->GetAppDomain(), copy.data(), copy.size());
}

} // namespace

// ---- FileWrite ----

FileWrite::FileWrite(IInstanceLog* log, const char* filenamePath, bool append) : log(log) {
    if (!filenamePath) RAISE_ASSERT("FileWrite::FileWrite empty filenamePath not allowed");
    file = fopen(filenamePath, append ? "abe" : "wbe");
    if (file) {
        FLOG(log, "FileWrite(%08x)::FileWrite filenamePath:%s append:%i", trace_id(this), filenamePath, append);
    } else {
        int e = errno;
        FLOG(log, "FileWrite(%08x)::FileWrite filenamePath:%s append:%i fopen() failed (%u : %s)", trace_id(this),
             filenamePath, append, e, strerror(e));
    }
}

FileWrite::~FileWrite() {
    if (file) Close();
}

bool FileWrite::Write(const void* data, size_t length) {
    if (!file) return false;
    size_t written = length ? fwrite(data, 1, length, file) : 0;
    if (written != length) {
        int e = errno;
        FLOG(log, "FileWrite(%08x)::Write len:%i fwrite() failed (%u : %s)", trace_id(this), int(length), e,
             strerror(e));
        return false;
    }
    FLOG(log, "FileWrite(%08x)::Write len:%i", trace_id(this), int(length));
    dump_contents(log, dumpRedactor, data, length);
    return true;
}

void FileWrite::Flush() {
    if (file) fflush(file);
}

bool FileWrite::Close() {
    if (!file) return false;
    // fclose flushes; a failure there means buffered data did not reach the file.
    bool ok = fflush(file) == 0;
    int e = errno;
    if (fclose(file) != 0) {
        ok = false;
        e = errno;
    }
    file = nullptr;
    if (!ok) {
        FLOG(log, "FileWrite(%08x)::Close fclose failed (%u : %s)", trace_id(this), e, strerror(e));
        return false;
    }
    FLOG(log, "FileWrite(%08x)::Close", trace_id(this));
    return true;
}

// ---- FileRead ----

FileRead::FileRead(IInstanceLog* log, const char* filenamePath) : log(log) {
    if (!filenamePath) RAISE_ASSERT("FileRead::FileRead empty filenamePath not allowed");
    file = fopen(filenamePath, "rbe");
    if (file) {
        FLOG(log, "FileRead(%08x)::FileRead filenamePath:%s", trace_id(this), filenamePath);
    } else {
        int e = errno;
        FLOG(log, "FileRead(%08x)::FileRead filenamePath:%s fopen() failed (%u : %s)", trace_id(this), filenamePath, e,
             strerror(e));
    }
}

FileRead::~FileRead() {
    if (file) Close();
}

size_t FileRead::Read(void* buffer, size_t length) {
    if (!file || length == 0) return 0;
    size_t n = fread(buffer, 1, length, file);
    if (n) {
        FLOG(log, "FileRead(%08x)::Read len:%i", trace_id(this), int(length));
        dump_contents(log, dumpRedactor, buffer, n);
    } else {
        int e = errno;
        FLOG(log, "FileRead(%08x)::Read len:%i fread() end (%u : %s)", trace_id(this), int(length), e, strerror(e));
    }
    return n;
}

bool FileRead::Close() {
    if (!file) return false;
    int r = fclose(file);
    file = nullptr;
    if (r != 0) {
        int e = errno;
        FLOG(log, "FileRead(%08x)::Close fclose failed (%u : %s)", trace_id(this), e, strerror(e));
        return false;
    }
    FLOG(log, "FileRead(%08x)::Close", trace_id(this));
    return true;
}

int64_t FileRead::Tell() {
    return file ? int64_t(ftello(file)) : 0;
}

bool FileRead::IsEof() {
    return file ? feof(file) != 0 : true;
}

bool FileRead::IsError() {
    return file ? ferror(file) != 0 : false;
}

bool FileRead::Seek(int64_t offset, int origin) {
    if (!file) return false;
    int whence = origin == 0 ? SEEK_SET : origin == 2 ? SEEK_END : SEEK_CUR;
    if (fseeko(file, off_t(offset), whence) != 0) {
        int e = errno;
        FLOG(log, "FileRead(%08x)::Seek fseek failed (%u : %s)", trace_id(this), e, strerror(e));
        return false;
    }
    return true;
}

// ---- Directory ----

DirectoryEntry::DirectoryEntry(const char* name, bool isFile) : name(strdup(name)), isFile(isFile) {}

DirectoryEntry::~DirectoryEntry() {
    free(name);
}

Directory::Directory(IInstanceLog* log, const char* directoryPath) : log(log) {
    if (!directoryPath) RAISE_ASSERT("Directory::Directory empty directoryPath not allowed");
    dir = opendir(directoryPath);
    if (dir) {
        FLOG(log, "Directory(%08x)::Directory directoryPath:%s", trace_id(this), directoryPath);
    } else {
        int e = errno;
        FLOG(log, "Directory(%08x)::Directory directoryPath:%s opendir failed (%u : %s)", trace_id(this), directoryPath,
             e, strerror(e));
    }
}

Directory::~Directory() {
    if (dir) Close();
}

IDirectoryEntry* Directory::ReadNext() {
    if (!dir) return nullptr;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        if (entry->d_type == DT_DIR) {
            FLOG(log, "Directory(%08x)::ReadNext directory:%s", trace_id(this), name);
            return new DirectoryEntry(name, false);
        }
        if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
            FLOG(log, "Directory(%08x)::ReadNext file:%s", trace_id(this), name);
            return new DirectoryEntry(name, true);
        }
    }
    FLOG(log, "Directory(%08x)::ReadNext no more files/directories", trace_id(this));
    return nullptr;
}

bool Directory::Close() {
    if (!dir) return false;
    int r = closedir(dir);
    dir = nullptr;
    if (r != 0) {
        int e = errno;
        FLOG(log, "Directory(%08x)::Close closedir() failed (%u : %s)", trace_id(this), e, strerror(e));
        return false;
    }
    FLOG(log, "Directory(%08x)::Close", trace_id(this));
    return true;
}

// ---- FileSystem ----

IFileWrite* FileSystem::OpenWriteFile(const char* fileName, bool append, IInstanceLog* log) {
    FLOG(log, "FileSystem::OpenWriteFile fileName:%s append:%i", fileName, append);
    auto f = std::make_unique<FileWrite>(log, fileName, append);
    return f->IsOpen() ? f.release() : nullptr;
}

IFileRead* FileSystem::OpenReadFile(const char* fileName, IInstanceLog* log) {
    FLOG(log, "FileSystem::OpenReadFile fileName:%s", fileName);
    auto f = std::make_unique<FileRead>(log, fileName);
    return f->IsOpen() ? f.release() : nullptr;
}

IDirectory* FileSystem::OpenDirectory(const char* path, IInstanceLog* log) {
    FLOG(log, "FileSystem::OpenDirectory directoryPath:%s", path);
    auto d = std::make_unique<Directory>(log, path);
    return d->IsOpen() ? d.release() : nullptr;
}

bool FileSystem::FileExists(const char* path, IInstanceLog* log) {
    struct stat st;
    bool exists = stat(path, &st) == 0;
    FLOG(log, "FileSystem::FileExists filenamePath:%s exists:%i", path, exists);
    return exists;
}

int64_t FileSystem::GetLastWriteTime(const char* path, IInstanceLog* log) {
    struct stat st;
    if (stat(path, &st) != 0) {
        int e = errno;
        FLOG(log, "FileSystem::GetLastWriteTime filenamePath:%s stat() failed (%u : %s)", path, e, strerror(e));
        return -1;
    }
    long long sec = st.st_mtime;
    FLOG(log, "FileSystem::GetLastWriteTime filenamePath:%s sec:%lli", path, sec);
    return sec;
}

bool FileSystem::RemoveFile(const char* path, IInstanceLog* log) {
    if (remove(path) != 0) {
        int e = errno;
        FLOG(log, "FileSystem::RemoveFile filenamePath:%s remove() failed (%u : %s)", path, e, strerror(e));
        return false;
    }
    FLOG(log, "FileSystem::RemoveFile filenamePath:%s", path);
    return true;
}

bool FileSystem::RemoveFileSync(const char* path, IInstanceLog* log) {
    bool ok = RemoveFile(path, log);
    sync();
    return ok;
}

bool FileSystem::CreateDirectory(const char* path, int mode, IInstanceLog* log) {
    struct stat st;
    if (stat(path, &st) == 0) {
        FLOG(log, "FileSystem::CreateDirectory absolutePath:%s mode:%i mkdir() failed (%u : %s)", path, mode, EEXIST,
             strerror(EEXIST));
        return false;
    }
    if (mkdir(path, mode_t(mode)) != 0) {
        int e = errno;
        FLOG(log, "FileSystem::CreateDirectory absolutePath:%s mode:%i mkdir() failed (%u : %s)", path, mode, e,
             strerror(e));
        return false;
    }
    FLOG(log, "FileSystem::CreateDirectory absolutePath:%s mode:%i", path, mode);
    sync();
    return true;
}

bool FileSystem::RemoveDirectory(const char* path, IInstanceLog* log) {
    DIR* dir = opendir(path);
    if (!dir) {
        int e = errno;
        FLOG(log, "FileSystem::RemoveDirectory directoryPath:%s opendir() failed (%u : %s)", path, e, strerror(e));
        return false;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        std::optional<std::string> child = path_join_name(path, entry->d_name);
        if (!child || child->size() >= PATH_LIMIT) {
            // Acting on a shortened path could hit another file; leave this child alone.
            if (debug)
                debug->printf("FileSystem::RemoveDirectory #WARNING directoryPath:%s child:%s path too long, skipped",
                              path, entry->d_name);
            continue;
        }
        struct stat st;
        if (lstat(child->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            RemoveDirectory(child->c_str(), log);
        else
            RemoveFile(child->c_str(), log);
    }
    closedir(dir);
    if (rmdir(path) != 0) {
        int e = errno;
        FLOG(log, "FileSystem::RemoveDirectory directoryPath:%s rmdir() failed (%u : %s)", path, e, strerror(e));
        return false;
    }
    FLOG(log, "FileSystem::RemoveDirectory directoryPath:%s", path);
    return true;
}

bool FileSystem::RemoveDirectorySync(const char* path, IInstanceLog* log) {
    bool ok = RemoveDirectory(path, log);
    sync();
    return ok;
}
