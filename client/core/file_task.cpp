#include "client/core/file_task.h"

#include <cstdlib>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/file.h"
#include "client/core/path.h"

// ---- TaskFileWrite ----

TaskFileWrite::TaskFileWrite(STaskContext* context, const char* directoryPath, const char* fileName, bool append)
    : STask(context), directoryPath(directoryPath ? directoryPath : ""), fileName(fileName ? fileName : ""),
      append(append) {}

TaskFileWrite::~TaskFileWrite() {
    delete file;
    free(block);
}

void TaskFileWrite::Write(const void* data, uint32_t len, bool isLast) {
    void* copy = nullptr;
    if (data) {
        copy = malloc(len ? len : 1);
        if (len) memcpy(copy, data, len);
    }
    WriteNoCopy(copy, len, isLast);
}

void TaskFileWrite::WriteNoCopy(void* data, uint32_t len, bool isLast) {
    free(block); // a block not yet taken by the worker is replaced
    block = data;
    blockLength = len;
    last = isLast;
    if (thread) thread->signal();
}

bool TaskFileWrite::Open(const std::string& path) {
    file = FileSystem::OpenWriteFile(path.c_str(), append);
    if (file) return true;
    // Create the missing folders inside the name part, then try once more.
    for (size_t slash = path.find('/', directoryPath.size()); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash == 0) continue;
        FileSystem::CreateDirectory(path.substr(0, slash).c_str(), 0700);
    }
    file = FileSystem::OpenWriteFile(path.c_str(), append);
    return file != nullptr;
}

void TaskFileWrite::SStart() {
    std::optional<std::string> path = path_join_name(directoryPath, fileName, false);
    if (!path) {
        if (debug) debug->printf("TaskFileWrite::SStart #ERROR refused file name:%s", fileName.c_str());
        Failed();
        return;
    }
    if (!Open(*path)) {
        Failed();
        return;
    }
    bool ok = true;
    for (;;) {
        Progress(0);
        thread->wait();
        void* data = block;
        uint32_t len = blockLength;
        bool isLast = last;
        block = nullptr;
        if (data) {
            ok = file->Write(data, len);
            free(data);
        }
        if (!ok || isLast) break;
    }
    // Buffered data reach the file only on close: a failing close fails the task.
    if (!file->Close()) ok = false;
    delete file;
    file = nullptr;
    if (ok)
        Complete();
    else
        Failed();
}

// ---- TaskFileRead ----

TaskFileRead::TaskFileRead(STaskContext* context, const char* directoryPath, const char* fileName, uint32_t blockSize,
                           bool last)
    : STask(context), directoryPath(directoryPath ? directoryPath : ""), fileName(fileName ? fileName : ""),
      length(blockSize), requested(blockSize), last(last) {}

TaskFileRead::~TaskFileRead() {
    delete file;
    free(buffer);
}

void TaskFileRead::Read(uint32_t size, bool isLast) {
    requested = size;
    last = isLast;
    if (thread) thread->signal();
}

void TaskFileRead::SStart() {
    std::optional<std::string> path = path_join_name(directoryPath, fileName, false);
    if (!path) {
        if (debug) debug->printf("TaskFileRead::SStart #ERROR refused file name:%s", fileName.c_str());
        Failed();
        return;
    }
    file = FileSystem::OpenReadFile(path->c_str());
    if (!file) {
        Failed();
        return;
    }
    bool error = false;
    uint32_t size = requested;
    bool isLast = last;
    do {
        if (size) {
            // One buffer for all blocks: a large block allocated anew each time costs more than
            // reading it.
            if (size > capacity) {
                free(buffer);
                buffer = static_cast<uint8_t*>(malloc(size));
                capacity = size;
            }
            length = uint32_t(file->Read(buffer, size));
            // A failing read is not the end of the file.
            if (file->IsError()) {
                error = true;
                break;
            }
        }
        if (!isLast) {
            Progress(0);
            thread->wait();
            size = requested;
            isLast = last;
        }
    } while (size && !isLast);
    file->Close();
    delete file;
    file = nullptr;
    if (error)
        Failed();
    else
        Complete();
}
