#include "client/core/stask.h"

#include <cstdint>

#include "client/core/debug.h"
#include "client/core/stask_threads.h"

// ---- ITask ----

void ITask::Complete() {
    done = true;
    if (user) user->TaskComplete(this);
}

void ITask::Failed() {
    done = true;
    if (user) {
        user->TaskFailed(this);
    } else {
        failed = true;
        ITask::Complete();
    }
}

void ITask::Progress(unsigned progress) {
    if (user) user->TaskProgress(this, progress);
}

// ---- STaskContext ----

STaskContext::~STaskContext() {
    if (!busy.empty()) RAISE_ASSERT("STaskContext still busy threads");
    while (STaskThread* t = idle.front()) delete t; // stops and joins; unlinks itself
}

STaskThread* STaskContext::CreateThread() {
    return new STaskLinuxThread();
}

// ---- STask ----

STask::STask(STaskContext* context) : context(context) {}

STask::~STask() {
    if (thread) RAISE_ASSERT("STask::~STask deleted without waiting for complete or failed");
}

void STask::Start(UTask* u) {
    user = u;
    if (STaskThread* t = context->idle.front()) {
        thread = t;
        context->busy.push_back(t);
        t->startTask(this);
        return;
    }
    if (STaskThread* t = context->CreateThread()) {
        // Attached before the thread runs, so the work sees its thread.
        thread = t;
        context->busy.push_back(t);
        if (t->launch(this)) return;
        thread = nullptr;
        delete t;
    }
    // No worker: the task must still end, through the loop like any other end.
    if (debug) debug->printf("STask::Start #ERROR no worker thread, task(%p) failed", static_cast<void*>(this));
    context->iomux->SetExec(static_cast<UIoExecSubclass<STaskFailed>*>(this), nullptr);
}

void STask::Complete() {
    context->iomux->SetExecLocked(static_cast<UIoExecSubclass<STaskComplete>*>(this), nullptr);
}

void STask::Failed() {
    context->iomux->SetExecLocked(static_cast<UIoExecSubclass<STaskFailed>*>(this), nullptr);
}

void STask::Progress(unsigned progress) {
    context->iomux->SetExecLocked(static_cast<UIoExecSubclass<STaskProgress>*>(this),
                                  reinterpret_cast<void*>(uintptr_t(progress)));
}

void STask::DetachThread() {
    if (!thread) return;
    context->idle.push_back(thread); // leaves the busy list
    thread = nullptr;
}

// The user may delete the task from within its callback: nothing follows the calls.
void STask::IoExec(STaskComplete*, void*) {
    DetachThread();
    if (user) user->TaskComplete(this);
}

void STask::IoExec(STaskFailed*, void*) {
    DetachThread();
    if (user) user->TaskFailed(this);
}

void STask::IoExec(STaskProgress*, void* progress) {
    if (user) user->TaskProgress(this, unsigned(reinterpret_cast<uintptr_t>(progress)));
}
