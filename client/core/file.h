#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>

#include "client/core/redact.h"

class IInstanceLog;

class IFileWrite {
public:
    virtual ~IFileWrite() = default;
    virtual bool IsOpen() = 0;
    // True when every byte was written.
    virtual bool Write(const void* data, size_t length) = 0;
    virtual void Flush() = 0;
    // Flushes and closes; false when not open or when the stream could not be completed.
    virtual bool Close() = 0;
};

class IFileRead {
public:
    virtual ~IFileRead() = default;
    virtual bool IsOpen() = 0;
    // Bytes read; 0 when not open, at the end, or after an error (IsError tells the two apart).
    virtual size_t Read(void* buffer, size_t length) = 0;
    virtual bool Close() = 0;
    virtual int64_t Tell() = 0;
    virtual bool IsEof() = 0;
    // origin 0: from the start, 2: from the end, anything else: from the current position.
    virtual bool Seek(int64_t offset, int origin) = 0;
    // A read failed (as opposed to reaching the end of the file).
    virtual bool IsError() = 0;
};

class IDirectoryEntry {
public:
    virtual ~IDirectoryEntry() = default;
    virtual const char* GetName() = 0;
    // True for a regular file or an entry of unknown kind, false for a directory.
    virtual bool IsFile() = 0;
};

class IDirectory {
public:
    virtual ~IDirectory() = default;
    virtual bool IsOpen() = 0;
    // The next file or directory (caller owns it), null at the end. ".", "..", links, devices
    // and sockets are skipped.
    virtual IDirectoryEntry* ReadNext() = 0;
    virtual bool Close() = 0;
};

// Every operation logs under LOG_FILE of the given instance (none when null). Contents are
// hex-dumped with secret JSON members masked.
class FileWrite : public IFileWrite {
public:
    FileWrite(IInstanceLog* log, const char* filenamePath, bool append);
    ~FileWrite() override;
    FileWrite(const FileWrite&) = delete;
    FileWrite& operator=(const FileWrite&) = delete;

    bool IsOpen() override { return file != nullptr; }
    bool Write(const void* data, size_t length) override;
    void Flush() override;
    bool Close() override;

private:
    IInstanceLog* log;
    FILE* file = nullptr;
    SecretRedactor dumpRedactor;
};

class FileRead : public IFileRead {
public:
    FileRead(IInstanceLog* log, const char* filenamePath);
    ~FileRead() override;
    FileRead(const FileRead&) = delete;
    FileRead& operator=(const FileRead&) = delete;

    bool IsOpen() override { return file != nullptr; }
    size_t Read(void* buffer, size_t length) override;
    bool Close() override;
    int64_t Tell() override;
    bool IsEof() override;
    bool Seek(int64_t offset, int origin) override;
    bool IsError() override;

private:
    IInstanceLog* log;
    FILE* file = nullptr;
    SecretRedactor dumpRedactor;
};

class DirectoryEntry : public IDirectoryEntry {
public:
    DirectoryEntry(const char* name, bool isFile);
    ~DirectoryEntry() override;
    DirectoryEntry(const DirectoryEntry&) = delete;
    DirectoryEntry& operator=(const DirectoryEntry&) = delete;

    const char* GetName() override { return name; }
    bool IsFile() override { return isFile; }

private:
    char* name;
    bool isFile;
};

class Directory : public IDirectory {
public:
    Directory(IInstanceLog* log, const char* directoryPath);
    ~Directory() override;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    bool IsOpen() override { return dir != nullptr; }
    IDirectoryEntry* ReadNext() override;
    bool Close() override;

private:
    IInstanceLog* log;
    DIR* dir = nullptr;
};

class FileSystem {
public:
    // A new open stream, or null when the file could not be opened.
    static IFileWrite* OpenWriteFile(const char* fileName, bool append, IInstanceLog* log = nullptr);
    static IFileRead* OpenReadFile(const char* fileName, IInstanceLog* log = nullptr);
    static IDirectory* OpenDirectory(const char* path, IInstanceLog* log = nullptr);
    static bool FileExists(const char* path, IInstanceLog* log = nullptr);
    // Modification time in seconds since 1970, -1 when stat fails.
    static int64_t GetLastWriteTime(const char* path, IInstanceLog* log = nullptr);
    static bool RemoveFile(const char* path, IInstanceLog* log = nullptr);
    static bool RemoveFileSync(const char* path, IInstanceLog* log = nullptr);
    // One level; false when the path exists already.
    static bool CreateDirectory(const char* path, int mode, IInstanceLog* log = nullptr);
    // The directory with everything below it. Symbolic links are removed, never followed. A child
    // whose path does not fit the path limit is skipped and reported (the directory then stays).
    static bool RemoveDirectory(const char* path, IInstanceLog* log = nullptr);
    static bool RemoveDirectorySync(const char* path, IInstanceLog* log = nullptr);

    static constexpr size_t PATH_LIMIT = 2048; // bytes of a child path, its terminator included
};
