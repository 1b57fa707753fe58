#pragma once

#include <cstdint>
#include <vector>

#include "client/core/file_task.h"
#include "client/core/iomux.h"
#include "client/core/redact.h"
#include "client/core/stask.h"

class DebugReadLog;

// Supplies the files of a log download (DebugReadLog::AddFile for each).
class UDebugReadLog {
public:
    virtual ~UDebugReadLog() = default;
    virtual void AddLogFiles(DebugReadLog* reader) = 0;
};

// A log download: reads a list of files one after the other as one stream of blocks.
class IDebugReadLog : public ITask {
public:
    // Asks for the next block; Read(0, true) ends the whole reading.
    virtual void Read(uint32_t size, bool last) = 0;
    // The current block, for the user's TaskProgress.
    virtual uint32_t GetLength() = 0;
    virtual void GetData(void* destination, uint32_t length) = 0;
};

// One file of a log download.
class DebugTaskFileRead : public TaskFileRead {
public:
    using TaskFileRead::TaskFileRead;
    bool ready = false;      // a block was read while another file was current
    SecretRedactor redactor; // the file's secret members never leave in clear
};

// All files are opened and their first blocks read at once, each on its own worker thread; the
// user receives the blocks strictly in list order through TaskProgress (the reader, 0) and the end
// through TaskComplete. Missing or unreadable files are skipped. Values of JSON members named like
// a password are masked. An empty list completes on the next loop cycle.
class DebugReadLog : public IDebugReadLog, public UTask, public UIoExec {
public:
    DebugReadLog(UDebugReadLog* supplier, STaskContext* context, uint32_t blockSize, bool last);
    ~DebugReadLog() override;

    // directoryPath with its trailing separator.
    void AddFile(const char* directoryPath, const char* fileName);

    void Start(UTask* user) override;
    void Read(uint32_t size, bool last) override;
    uint32_t GetLength() override;
    void GetData(void* destination, uint32_t length) override;

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned progress) override;

    void IoExec(void* context) override;

private:
    void HandleBlock(DebugTaskFileRead* file);
    void FileEnded(ITask* task);

    UDebugReadLog* supplier;
    STaskContext* context;
    uint32_t blockSize;
    bool last;
    std::vector<DebugTaskFileRead*> files; // the first is the current file
};
