#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
// answers with Read: a size of 0 or last ends the reading and the task completes. Data() stays
// valid, and may be changed in place, until that answer. A task made with last set reads one block
// and completes without progress. A file that cannot be opened or read fails the task (once the
// blocks before the failing read were taken). Names are joined as for TaskFileWrite.
// A block the page cache holds is read by the answer itself, on the loop, without a hand-off to
// the worker; otherwise the worker reads up to AHEAD blocks of the same size ahead of the user
// into buffers kept for the whole file. Once the user holds the short block that ends the file the
// worker thread is done with it: the answers after it (an empty block, then the end) are the loop's,
// so a file of one block costs one hand-off each way.
class TaskFileRead : public STask {
public:
    static constexpr unsigned AHEAD = 3;

    TaskFileRead(STaskContext* context, const char* directoryPath, const char* fileName, uint32_t blockSize, bool last);
    ~TaskFileRead() override;

    // Loop thread.
    void Read(uint32_t size, bool last);
    uint8_t* Data() const { return buffer; }
    uint32_t Length() const { return length; }

    void SStart() override;
    // Delivers the announced block; a next one the answer read from the page cache follows in the same
    // turn of the loop, up to BURST blocks, instead of a turn of its own each.
    void IoExec(STaskProgress* tag, void* context) override;

private:
    static constexpr unsigned SLOTS = AHEAD + 1;
    static constexpr unsigned BURST = 16;
    struct Slot {
        std::unique_ptr<uint8_t[]> data;
        uint32_t capacity = 0;
        uint32_t length = 0;
    };
    // Under the mutex: the front block becomes the announced one; the caller posts the progress.
    bool TakeFront();
    // Under the mutex, on the loop: the next block from the page cache, if it holds all of it.
    void ReadCached(std::unique_lock<std::mutex>& lock);
    // False once the user holds the block that ends the file and has not answered it yet.
    bool ReadBlocks();
    // The whole block unless the file ends first; -1 on an error.
    static ssize_t ReadAt(int fd, uint8_t* into, uint32_t size, int64_t at);
    static void Reserve(Slot& slot, uint32_t size);

    std::string directoryPath;
    std::string fileName;
    int fd = -1;
    uint8_t* buffer = nullptr; // the announced block
    uint32_t length = 0;       // its bytes

    std::mutex mutex; // guards what follows, shared by the worker and the loop
    Slot slots[SLOTS];
    unsigned front = 0;     // the oldest block read and not yet released
    unsigned ready = 0;     // blocks read from front on
    int64_t offset = 0;     // of the next block to read
    uint32_t blockSize;     // of the next block, the size the user asks for
    bool asked = true;      // the user waits for a block
    bool announced = false; // the front block is with the user
    bool ended = false;     // the user answered with the end
    bool reading = false;   // a read runs outside the mutex
    bool atEnd = false;     // the last read came short: no more reading ahead
    bool error = false;     // a read failed; reported once the blocks before it are taken
    bool cached = true;     // the page cache gave the last block (or may): the worker reads no more ahead
    bool tryCache = true;   // the system reads without waiting on this file
    bool workerWaits = false;
    bool workerGone = false; // the worker left after the file's end: the loop ends the task
    bool last;
    // Loop thread only: the delivery under way, and whether its answer announced the next block.
    unsigned burst = 0; // blocks delivered in this turn; 0 outside a delivery
    bool again = false;
};
