#include "client/core/debugreadlog.h"

#include <algorithm>
#include <cstring>

DebugReadLog::DebugReadLog(UDebugReadLog* supplier, STaskContext* context, uint32_t blockSize, bool last)
    : supplier(supplier), context(context), blockSize(blockSize), last(last) {
    files.reserve(16);
}

DebugReadLog::~DebugReadLog() {
    // The user deletes the reader after TaskComplete, when no file task remains; files never
    // started (the reader was not started) are ours to free.
    for (DebugTaskFileRead* f : files) delete f;
}

void DebugReadLog::AddFile(const char* directoryPath, const char* fileName) {
    files.push_back(new DebugTaskFileRead(context, directoryPath, fileName, blockSize, last));
}

void DebugReadLog::Start(UTask* u) {
    user = u;
    if (supplier) supplier->AddLogFiles(this);
    if (files.empty()) {
        // Nothing to read: end through the loop, as a non-empty download would.
        context->iomux->SetExec(this, nullptr);
        return;
    }
    // A file task that cannot get a thread reports its failure through the loop, so the list
    // stays unchanged while it is being started.
    for (DebugTaskFileRead* f : files) f->Start(this);
}

void DebugReadLog::IoExec(void*) {
    done = true;
    if (user) user->TaskComplete(this);
}

void DebugReadLog::Read(uint32_t size, bool isLast) {
    blockSize = size;
    last = isLast;
    if (!files.empty()) files.front()->Read(size, isLast);
}

uint32_t DebugReadLog::GetLength() {
    return files.empty() ? 0 : files.front()->Length();
}

void DebugReadLog::GetData(void* destination, uint32_t length) {
    if (files.empty()) return;
    DebugTaskFileRead* f = files.front();
    memcpy(destination, f->Data(), std::min(length, f->Length()));
}

void DebugReadLog::HandleBlock(DebugTaskFileRead* f) {
    if (f->Length() == 0 || blockSize == 0 || last) {
        f->Read(0, true);
        return;
    }
    f->redactor.Apply(f->Data(), f->Length());
    if (user) user->TaskProgress(this, 0);
}

void DebugReadLog::TaskProgress(ITask* task, unsigned) {
    auto* f = static_cast<DebugTaskFileRead*>(task);
    if (files.empty() || f != files.front()) {
        f->ready = true;
        return;
    }
    HandleBlock(f);
}

void DebugReadLog::FileEnded(ITask* task) {
    auto it = std::find(files.begin(), files.end(), task);
    if (it == files.end()) return;
    delete *it;
    files.erase(it);
    if (files.empty()) {
        done = true;
        if (user) user->TaskComplete(this);
        return;
    }
    DebugTaskFileRead* current = files.front();
    if (current->ready) {
        current->ready = false;
        HandleBlock(current);
    }
}

void DebugReadLog::TaskComplete(ITask* task) {
    FileEnded(task);
}

void DebugReadLog::TaskFailed(ITask* task) {
    FileEnded(task);
}
