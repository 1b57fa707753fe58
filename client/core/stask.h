#pragma once

#include <atomic>
#include <cstdint>

#include "client/core/iomux.h"
#include "client/core/istd_list.h"

class ITask;
class STask;
class STaskThread;

// The user of a task learns of its end and progress on the loop thread.
class UTask {
public:
    virtual ~UTask() = default;
    virtual void TaskComplete(ITask* task) = 0;
    virtual void TaskFailed(ITask* task) = 0;
    virtual void TaskProgress(ITask* task, unsigned progress) {
        (void)task;
        (void)progress;
    }
};

// An asynchronous operation. Complete, Failed and Progress report to the user.
class ITask {
public:
    UTask* user = nullptr;
    bool failed = false;                    // Failed without a user attached
    std::atomic<bool> stopRequested{false}; // set on the loop thread, polled by the work
    bool done = false;

    ITask() = default;
    ITask(const ITask&) = delete;
    ITask& operator=(const ITask&) = delete;
    virtual ~ITask() = default;
    virtual void Reserved0() {}
    virtual void Start(UTask* user) = 0;
    virtual void Stop() { stopRequested = true; }
    virtual void Complete();
    virtual void Failed();
    virtual void Progress(unsigned progress);
    virtual void Reserved1() {}
};

struct STaskComplete {};
struct STaskFailed {};
struct STaskProgress {};

class STaskContext;

// A worker thread of a context's pool.
class STaskThread : public istd::listElement<STaskThread> {
public:
    // Loop thread: hands an idle thread its next task.
    virtual void startTask(STask* task) = 0;
    // Worker thread: sleeps until signal() (or startTask) was called, then clears the signal.
    virtual void wait() = 0;
    // Any thread: wakes wait().
    virtual void signal() = 0;
    // Loop thread: starts the thread on its first task; false when no thread could be created.
    virtual bool launch(STask* task) = 0;
};

// Owner of a pool of worker threads; tasks made with it run on these threads. Idle threads are
// kept for reuse until the context is destroyed, which must happen with no task running.
class STaskContext {
    friend class STask;

public:
    explicit STaskContext(IIoMux* iomux) : iomux(iomux) {}
    virtual ~STaskContext();
    STaskContext(const STaskContext&) = delete;
    STaskContext& operator=(const STaskContext&) = delete;

    IIoMux* iomux;

protected:
    // A worker thread not yet running (launch starts it); null when none can be made.
    virtual STaskThread* CreateThread();

    istd::list<STaskThread> idle;
    istd::list<STaskThread> busy;
};

// A task whose work, SStart, runs on a worker thread of its context. The work reports through
// Complete, Failed and Progress, which post to the loop; it ends with exactly one Complete or
// Failed and does not touch the task after that call.
class STask : public ITask,
              public UIoExecSubclass<STaskComplete>,
              public UIoExecSubclass<STaskFailed>,
              public UIoExecSubclass<STaskProgress> {
public:
    explicit STask(STaskContext* context);
    ~STask() override;

    // Loop thread. When no worker thread can be had the task ends with TaskFailed.
    void Start(UTask* user) override;
    // Worker thread.
    void Complete() override;
    void Failed() override;
    // Worker thread: every call reaches the user, in order, before the end of the task.
    void Progress(unsigned progress) override;

    void IoExec(STaskComplete* tag, void* context) override;
    void IoExec(STaskFailed* tag, void* context) override;
    void IoExec(STaskProgress* tag, void* context) override;

    // The work, on the worker thread.
    virtual void SStart() = 0;

protected:
    STaskContext* context;
    STaskThread* thread = nullptr; // attached while the task runs

private:
    void DetachThread();
};
