#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/core/stask.h"

class IFileWrite;
class IFileRead;

// Writes a file block by block on a worker thread. Each TaskProgress (value 0) asks for the
// next block, which the user hands over with Write or WriteNoCopy; the block marked last ends
// the file. TaskComplete when every write and the final close succeeded, else TaskFailed.
// The name is joined to the folder without a separator; it may hold subfolders, which are created
// (mode 0700) below the folder, but no ".." component, no leading '/' and no NUL.
class TaskFileWrite : public STask {
public:
    TaskFileWrite(STaskContext* context, const char* directoryPath, const char* fileName, bool append);
    ~TaskFileWrite() override;

    // Copies the data. A null data pointer writes nothing (with last set: ends the file).
    void Write(const void* data, uint32_t length, bool last);
    // Takes over a block allocated with malloc.
    void WriteNoCopy(void* data, uint32_t length, bool last);

    void SStart() override;

private:
    bool Open(const std::string& path);

    std::string directoryPath;
    std::string fileName;
    bool append;
    IFileWrite* file = nullptr;
    void* block = nullptr;
    uint32_t blockLength = 0;
    bool last = false;
};

// Reads a file block by block on a worker thread. Each block read is announced with TaskProgress
// (value 0), during which the user takes Data() and Length() (0 at the end of the file) and
// answers with Read: a size of 0 or last ends the reading and the task completes. A task made
// with last set reads one block and completes without progress. A file that cannot be opened or
// read fails the task. Names are joined as for TaskFileWrite.
class TaskFileRead : public STask {
public:
    TaskFileRead(STaskContext* context, const char* directoryPath, const char* fileName, uint32_t blockSize, bool last);
    ~TaskFileRead() override;

    void Read(uint32_t size, bool last);
    uint8_t* Data() const { return buffer; }
    uint32_t Length() const { return length; }

    void SStart() override;

private:
    std::string directoryPath;
    std::string fileName;
    IFileRead* file = nullptr;
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0; // of buffer, kept for the next blocks
    uint32_t length = 0;   // before a read the requested size, after it the bytes read
    uint32_t requested;
    bool last;
};
