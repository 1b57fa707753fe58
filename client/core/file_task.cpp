#include "client/core/file_task.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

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
      blockSize(blockSize), last(last) {}

TaskFileRead::~TaskFileRead() {
    if (fd >= 0) ::close(fd);
}

// The user may not delete a running task, so it is still there after each block's callback.
void TaskFileRead::IoExec(STaskProgress* tag, void* context) {
    for (burst = 1;; burst++) {
        again = false;
        STask::IoExec(tag, context);
        if (!again) break;
    }
    burst = 0;
}

ssize_t TaskFileRead::ReadAt(int fd, uint8_t* into, uint32_t size, int64_t at) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, into + done, size - done, off_t(at + int64_t(done)));
        // A pipe has no positions; its blocks are read one at a time, in order, so a plain read is the same.
        if (n < 0 && errno == ESPIPE) n = ::read(fd, into + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

void TaskFileRead::Reserve(Slot& slot, uint32_t size) {
    if (slot.capacity >= size) return;
    slot.data = std::make_unique_for_overwrite<uint8_t[]>(size);
    slot.capacity = size;
}

bool TaskFileRead::TakeFront() {
    if (ready == 0 || announced) return false;
    announced = true;
    asked = false;
    buffer = slots[front].data.get();
    length = slots[front].length;
    return true;
}

void TaskFileRead::ReadCached(std::unique_lock<std::mutex>& lock) {
    if (!tryCache || fd < 0 || reading || ready || ended || error || !asked) return;
    // No block is held and none is being read: the same buffer serves every cached block, so its
    // bytes stay in the processor's cache between one block and the next.
    front = 0;
    Slot& slot = slots[front];
    uint32_t size = blockSize;
    int64_t at = offset;
    reading = true;
    lock.unlock();
    Reserve(slot, size);
    iovec piece{slot.data.get(), size};
    ssize_t n = ::preadv2(fd, &piece, 1, off_t(at), RWF_NOWAIT);
    int e = errno;
    lock.lock();
    reading = false;
    // A short block may be the end of the file or the end of what the cache holds: the worker
    // reads it, waiting if need be. So does it what the cache does not hold.
    if (n < 0 && e != EAGAIN) tryCache = false;
    cached = n >= 0 && (uint32_t(n) == size || n == 0);
    if (!cached) return;
    slot.length = uint32_t(n);
    offset += n;
    ready = 1;
    atEnd = uint32_t(n) < size;
}

void TaskFileRead::Read(uint32_t size, bool isLast) {
    bool post = false, wake = false, complete = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (announced) {
            announced = false;
            front = (front + 1) % SLOTS;
            ready--;
        }
        if (size == 0 || isLast) {
            ended = true;
            complete = workerGone;
        } else if (workerGone) {
            // Asked past the end of the file: an empty block.
            asked = true;
            Reserve(slots[front], 1);
            slots[front].length = 0;
            ready = 1;
            post = TakeFront();
        } else {
            asked = true;
            // Blocks read ahead have the old size: a short one would look like the end of the
            // file. They go back; the next read starts at the first of them.
            if (size != blockSize) {
                blockSize = size;
                for (; ready; ready--) offset -= slots[(front + ready - 1) % SLOTS].length;
                atEnd = false;
            }
            ReadCached(lock);
            post = TakeFront();
        }
        // The worker sleeps while every buffer is full or the cache serves: it is woken when one
        // block is left, so that it reads several per wake-up, or when it is needed at once.
        wake = workerWaits && (ended || (asked && ready == 0) || (!cached && ready <= 1));
        if (wake) workerWaits = false;
    }
    if (complete) {
        context->iomux->SetExec(static_cast<UIoExecSubclass<STaskComplete>*>(this), nullptr);
        return;
    }
    // Announced from here, within the delivery that asked for it or in the next turn of the loop: no
    // thread woke for this block.
    if (post && burst && burst < BURST)
        again = true;
    else if (post)
        context->iomux->SetExec(static_cast<UIoExecSubclass<STaskProgress>*>(this), nullptr);
    if (wake && thread) thread->signal();
}

bool TaskFileRead::ReadBlocks() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (ended) return true;
        if (error) {
            // Failed once the user took every block before the failing read.
            if (ready == 0 && !reading) return true;
        } else if (atEnd && !reading && ready == 1 && announced) {
            // Nothing is left to read: the answer to the last block ends the task on the loop.
            // The unlock on return is this thread's last touch of the task.
            ::close(fd);
            fd = -1;
            workerGone = true;
            return false;
        } else if (!reading && ready < SLOTS && ((asked && ready == 0) || (!atEnd && !cached))) {
            // The slot after the ready ones stays this one while the user releases blocks.
            unsigned index = (front + ready) % SLOTS;
            Slot& slot = slots[index];
            uint32_t size = blockSize;
            int64_t at = offset;
            reading = true;
            lock.unlock();
            Reserve(slot, size);
            ssize_t n = ReadAt(fd, slot.data.get(), size, at);
            lock.lock();
            reading = false;
            if (n < 0) {
                error = true;
                continue;
            }
            // The user asked another size meanwhile: this block goes back unused.
            if (size != blockSize || at != offset || index != (front + ready) % SLOTS) continue;
            slot.length = uint32_t(n);
            offset += n;
            ready++;
            atEnd = uint32_t(n) < size;
            if (asked && TakeFront()) {
                lock.unlock();
                Progress(0);
                lock.lock();
            }
            continue;
        }
        workerWaits = true;
        lock.unlock();
        thread->wait();
        lock.lock();
        workerWaits = false;
    }
}

void TaskFileRead::SStart() {
    std::optional<std::string> path = path_join_name(directoryPath, fileName, false);
    if (!path) {
        if (debug) debug->printf("TaskFileRead::SStart #ERROR refused file name:%s", fileName.c_str());
        Failed();
        return;
    }
    int opened = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
        Failed();
        return;
    }
    bool failed;
    {
        std::unique_lock<std::mutex> lock(mutex);
        fd = opened;
    }
    if (last) {
        Slot& slot = slots[0];
        ssize_t n = 0;
        if (blockSize) {
            Reserve(slot, blockSize);
            n = ReadAt(fd, slot.data.get(), blockSize, 0);
        }
        failed = n < 0;
        slot.length = n > 0 ? uint32_t(n) : 0;
        buffer = slot.data.get();
        length = slot.length;
    } else {
        if (!ReadBlocks()) return;
        std::lock_guard<std::mutex> lock(mutex);
        failed = error && !ended;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ::close(fd);
        fd = -1;
    }
    if (failed)
        Failed();
    else
        Complete();
}
