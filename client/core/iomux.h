#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <vector>

#include "client/core/btree.h"

class IoMux;
class ITimer;

// Base of every object that owns a descriptor registered with the event loop.
class UIoContext {
public:
    int32_t fd = -1;         // -1 until registered; -1 again once IoMux::FDClose has closed it
    bool isError = false;    // POLLERR, or events that hold none of POLLIN, POLLOUT, POLLHUP
    bool isHangup = false;   // POLLHUP
    bool registered = false; // has an entry in the poll table

    UIoContext() = default;
    UIoContext(const UIoContext&) = delete;
    UIoContext& operator=(const UIoContext&) = delete;
    virtual ~UIoContext() = default;
    // position: 1-based position of the entry in this cycle's poll table.
    virtual void IoContextNotify(bool read, bool write, int position) = 0;
};

// A unit of work posted to the loop thread. Every post is delivered once, in posting order;
// destroying the item drops its pending posts.
class UIoExec {
    friend class IoMux;
    friend class UIoExecAnchor;

public:
    UIoExec();
    UIoExec(const UIoExec&) = delete;
    UIoExec& operator=(const UIoExec&) = delete;
    virtual ~UIoExec();
    virtual void IoExec(void* context) = 0;

private:
    bool queued() const { return queueNext != this; }
    void unqueue();
    void link_before(UIoExec* at); // into a queue ring, before `at`
    void drop_posts();

    void* context = nullptr;
    UIoExec* owner;    // itself; for an extra post node the work item it stands for
    UIoExec* ringNext; // ring of extra post nodes of a work item
    UIoExec* ringPrev;
    UIoExec* queueNext; // the loop's exec queue
    UIoExec* queuePrev;
};

// An extra post of a work item that was already queued (and the queue's sentinel). Never run.
class UIoExecAnchor : public UIoExec {
public:
    UIoExecAnchor() = default;
    UIoExecAnchor(UIoExec* item, void* context);
    void IoExec(void* context) override;
};

// One distinct posted-work handler per tag type: derive from several instances.
template <class Tag>
class UIoExecSubclass : public UIoExec {
public:
    void IoExec(void* context) final { IoExec(static_cast<Tag*>(nullptr), context); }
    virtual void IoExec(Tag* tag, void* context) = 0;
};

class UTimer {
public:
    virtual ~UTimer() = default;
    virtual void TimerOnTimeout(ITimer* timer) = 0;
};

// One distinct timeout handler per timer class T (derived from ITimer).
template <class T>
class UTimerSubclass : public UTimer {
public:
    void TimerOnTimeout(ITimer* timer) final { TimerOnTimeout(static_cast<T*>(timer)); }
    virtual void TimerOnTimeout(T* timer) = 0;
};

class IShutdownHandler {
public:
    virtual void Shutdown() = 0;
    virtual void ShutdownTimeout() = 0;
    virtual ~IShutdownHandler() = default;
};

class IIoMainLoopExtension {
public:
    // Called before every poll() with the timeout of that cycle (ms, -1 without limit).
    virtual void BeforePoll(int timeout) = 0;
    virtual ~IIoMainLoopExtension() = default;
};

class UIoSignalHandler {
public:
    virtual void IoSignal(int signal) = 0;
    virtual ~UIoSignalHandler() = default;
};

class UIoChildHandler {
public:
    virtual void IoChildExit(int pid, int terminatingSignal, int exitCode, bool crashed) = 0;
    virtual ~UIoChildHandler() = default;
};

// The event loop as every component holds it. Only SetExecLocked (and ITimer::StartLocked) may be
// called from another thread than the loop's.
class IIoMux {
public:
    // Creates the loop on the calling thread, which becomes the loop thread and holds the loop's
    // mutex from now on. config: descriptor limit (0 keeps the default). The process's soft
    // descriptor limit is raised to what the poll table holds (raise_descriptor_limit).
    static IIoMux* Create(int config);

    virtual ~IIoMux() = default;
    virtual void Run() = 0;
    // False when the poll table is full: the context stays unregistered.
    virtual bool FDRegister(int fd, UIoContext* ctx, bool write) = 0;
    virtual void FDClose(UIoContext* ctx) = 0;
    virtual void FDUnregister(UIoContext* ctx) = 0;
    virtual bool FDReregister(UIoContext* ctx, bool write) = 0;
    virtual void FDUnblock(int fd) = 0;
    virtual bool CanAcceptFD() = 0;
    virtual void RegisterSignalHandler(UIoSignalHandler* handler) = 0;
    virtual void RegisterShutdownHandler(IShutdownHandler* handler) = 0;
    // How many more descriptors may be registered before the bound for accepted descriptors
    // (CanAcceptFD) is reached; 0 or less: none.
    virtual int FDRoom() = 0;
    virtual void RegisterChildHandler(UIoChildHandler* handler) = 0;
    virtual void UnregisterChildHandler(UIoChildHandler* handler) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void Reserved2() = 0;
    virtual void Reserved3() = 0;
    virtual void SetExec(UIoExec* exec, void* context) = 0;
    virtual void SetExecLocked(UIoExec* exec, void* context) = 0;
    virtual void CancelExec(UIoExec* exec) = 0;
    virtual void Shutdown() = 0;
    virtual void ShutdownTimeout() = 0;
    virtual void UnregisterShutdownHandler(IShutdownHandler* handler) = 0;
    virtual void Reserved4() = 0;
    virtual void SetMainLoopExtension(IIoMainLoopExtension* extension) = 0;
    virtual void FDSetEvents(UIoContext* ctx, bool read, bool write) = 0;
};

// A test's hand on the loop clock: every timer start passes through it, and it gives the delay the
// timer really runs (a test records the delays asked for and runs long ones on its own, faster
// clock). Loop thread only.
class IIoClockHook {
public:
    virtual unsigned TimerDelay(ITimer* timer, unsigned ms) = 0;

protected:
    ~IIoClockHook() = default;
};

// The timer service behind ITimer.
class IIoMuxEx : public IIoMux {
public:
    virtual void TimerStart(ITimer* timer, unsigned ms) = 0;
    virtual void TimerCancel(ITimer* timer) = 0;
};

// A one-shot millisecond timer of the loop, owned by a UTimer. The owner restarts it for a period.
class ITimer : public btree {
    friend class IoMux;

public:
    ITimer(IIoMux* iomux, UTimer* owner);
    ~ITimer() override;

    // Loop thread only. Starting a running timer restarts it.
    void Start(unsigned ms);
    // For other threads; wakes a loop that sleeps.
    void StartLocked(unsigned ms);
    void Cancel();
    bool IsRunning() const { return running; }

    // Keyed by expiry: the 32-bit wrapping difference, valid while expiries lie < 2^31 ms apart.
    int compare(const void* key) const override;
    int compare(const btree* node) const override;

private:
    IoMux* mux;
    UTimer* owner;
    bool running = false;
    uint32_t expiry = 0; // loop clock (ms) at which it fires
    uint32_t delta = 0;  // ms after the previous timer's expiry (the first: after the loop clock)
    ITimer* next = nullptr;
    ITimer* prev = nullptr;
};

// The self-pipe that wakes the loop out of poll(): byte 0 for pending work or shutdown, 1 for a
// signal.
class IoCancelEpollWaitHelper : public UIoContext {
public:
    explicit IoCancelEpollWaitHelper(IoMux* mux) : mux(mux) {}
    void Init();
    void Close();
    // inSignal: called from a signal handler, where nothing may be logged.
    void WriteByte(uint8_t byte, bool inSignal = false);
    void IoContextNotify(bool read, bool write, int position) override;

private:
    int writeFd = -1;
    IoMux* mux;
};

// The poll()-based event loop. The loop thread holds the mutex at all times except inside poll().
class IoMux : public IIoMuxEx {
    friend class IoCancelEpollWaitHelper;
    friend class ITimer;

public:
    static constexpr int TABLE_CAPACITY = 2000;
    static constexpr int DEFAULT_MAX_FD = 500;

    explicit IoMux(int config);
    ~IoMux() override;
    IoMux(const IoMux&) = delete;
    IoMux& operator=(const IoMux&) = delete;

    void Run() override;
    bool FDRegister(int fd, UIoContext* ctx, bool write) override;
    void FDClose(UIoContext* ctx) override;
    void FDUnregister(UIoContext* ctx) override;
    bool FDReregister(UIoContext* ctx, bool write) override;
    void FDUnblock(int fd) override;
    bool CanAcceptFD() override;
    void RegisterSignalHandler(UIoSignalHandler* handler) override;
    void RegisterShutdownHandler(IShutdownHandler* handler) override;
    int FDRoom() override { return maxFd - registeredCount; }
    void RegisterChildHandler(UIoChildHandler* handler) override;
    void UnregisterChildHandler(UIoChildHandler* handler) override;
    void Lock() override;
    void Unlock() override;
    void Reserved2() override {}
    void Reserved3() override {}
    void SetExec(UIoExec* exec, void* context) override;
    void SetExecLocked(UIoExec* exec, void* context) override;
    void CancelExec(UIoExec* exec) override;
    void Shutdown() override;
    void ShutdownTimeout() override;
    void UnregisterShutdownHandler(IShutdownHandler* handler) override;
    void Reserved4() override {}
    void SetMainLoopExtension(IIoMainLoopExtension* extension) override;
    void FDSetEvents(UIoContext* ctx, bool read, bool write) override;

    void TimerStart(ITimer* timer, unsigned ms) override;
    void TimerCancel(ITimer* timer) override;
    // With the address of the code that started the timer, for the log of too long delays.
    void TimerStart(ITimer* timer, unsigned ms, const void* caller);

    // The loop clock (ms since creation, wrapping); it advances only when timers are processed.
    uint32_t LoopClock() const { return now; }
    // Tests only: null removes the hook.
    void SetClockHook(IIoClockHook* hook) { clockHook = hook; }
    int MaxFd() const { return maxFd; }

private:
    static void OnSignal(int signal);
    void SetConfig();
    void OnShutdown();
    void CheckSignals();
    void ReadClock();
    void Compact();
    void Dispatch(int ready, short& seen);
    void RearmWrites();
    void TimerExpire();
    void RunExecs();
    int FindEntry(const UIoContext* ctx) const;

    std::vector<UIoSignalHandler*> signalHandlers;
    int64_t lastSeconds = 0;
    int32_t lastMs = 0;
    int32_t elapsed = 0; // ms measured and not yet applied to the timers
    uint32_t now = 0;
    ITimer* firstTimer = nullptr;
    ITimer* lastTimer = nullptr;
    btree* timerRoot = nullptr; // one timer per distinct expiry, the earliest started
    std::vector<IShutdownHandler*> shutdownHandlers;
    std::vector<UIoChildHandler*> childHandlers;
    IIoMainLoopExtension* extension = nullptr;
    IIoClockHook* clockHook = nullptr;
    IoCancelEpollWaitHelper wakeup{this};
    std::mutex mutex;
    bool loopHoldsMutex = false;
    bool running = true;
    std::atomic<bool> sleeping{false};
    bool expiring = false;
    bool shutdownRequested = false;
    int config;

    // The poll table: parallel arrays; the polled entries are one contiguous pollfd array.
    int registeredCount = 1;
    int maxFd = DEFAULT_MAX_FD;
    int used = 0;   // entries in use, holes included
    int live = 0;   // entries holding a context
    int polled = 0; // entries handed to poll()
    bool tableChanged = false;
    int16_t writeCredit[TABLE_CAPACITY + 1];
    uint8_t oneShot[TABLE_CAPACITY + 1];
    UIoContext* contexts[TABLE_CAPACITY + 1];
    struct pollfd records[TABLE_CAPACITY + 1];

    std::atomic<uint8_t> sigHup{0}, sigChld{0}, sigShutdown{0}, sigUsr1{0};

    UIoExecAnchor queue; // sentinel of the exec queue ring
};

// Blocks the signals the loop handles in the calling thread while it lives. Worker threads are
// started under it: they inherit the mask, so those signals reach only the loop thread and never a
// worker that would take the default action once the loop has ended.
class LoopSignalsBlocked {
public:
    LoopSignalsBlocked();
    ~LoopSignalsBlocked();
    LoopSignalsBlocked(const LoopSignalsBlocked&) = delete;
    LoopSignalsBlocked& operator=(const LoopSignalsBlocked&) = delete;

private:
    sigset_t previous;
};

// Raises the process's soft limit of open descriptors to `wanted` (by default what the poll table
// holds) as far as the hard limit allows; a higher soft limit stays. The usual soft limit of 1024
// would let the listeners run out of descriptors long before the loop is full. Returns the soft
// limit in force afterwards, 0 when it cannot be read.
unsigned long raise_descriptor_limit(unsigned long wanted = IoMux::TABLE_CAPACITY);

// How many descriptors the process may still open under its soft limit (counted in /proc/self/fd);
// a large number when there is no limit, 0 when the count cannot be made.
long free_descriptors();

// Milliseconds since 1970-01-01 UTC from the wall clock.
int64_t get_time_ms();
// Broken-down UTC time of ms / 1000 (truncated toward zero); only the nine standard fields are
// written.
void time_ms_to_tm(int64_t ms, struct tm* out);
// mktime() of the nine standard fields taken as local time, times 1000; 0 when mktime fails.
int64_t tm_to_time_ms(const struct tm* in);
