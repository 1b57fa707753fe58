/*
 * Runs an event loop on poll that notifies descriptor contexts, fires timers and executes posted
 * work. The loop thread holds one mutex at all times except while it sleeps in poll, so callbacks
 * run with it held and other threads come in through Lock or the Locked calls. A cycle of Run
 * works out the timeout, polls, dispatches descriptors, then expires timers and last runs the
 * posted items. A pipe registered in the loop's own table ends the sleep early. Signal handlers
 * set flags and write to that pipe; the flags are worked off later on the loop thread.
 */
#include "client/core/iomux.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/core/debug.h"

namespace {

// The loop that signals wake; the first live loop of the process.
std::atomic<IoMux*> signalMux{nullptr};

const int handledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGUSR1};

const sigset_t& loop_signal_set() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int n : handledSignals) sigaddset(&s, n);
        return s;
    }();
    return set;
}

// A writer gets eight reports: each one takes 1 off the credit, and when it drops from 2 to 1 the
// descriptor rests. Credit 0 marks a descriptor not registered for writing.
constexpr int16_t WRITE_CREDIT = 9;
// The largest distance that the signed comparison of expiries in ITimer::compare can still order.
constexpr uint32_t MAX_DELAY = 0x7FFFFFFF;

// The calling code's offset from the load address of the module it lives in.
unsigned caller_offset(const void* caller) {
    Dl_info info;
    if (caller && dladdr(caller, &info) && info.dli_fbase)
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(caller) - reinterpret_cast<uintptr_t>(info.dli_fbase));
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(caller));
}

// Removes each occurrence, so an item registered twice is gone after one call; an absent item
// changes nothing.
template <class T>
void remove_all(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

// ---- UIoExec -----------------------------------------------------------------------------------

UIoExec::UIoExec() : owner(this), ringNext(this), ringPrev(this), queueNext(this), queuePrev(this) {}

// An item that owns itself takes all its pending posts with it, so no queued node is left pointing
// at it. An extra node leaves its item's ring and the work queue.
UIoExec::~UIoExec() {
    if (owner == this)
        drop_posts();
    else {
        ringPrev->ringNext = ringNext;
        ringNext->ringPrev = ringPrev;
        unqueue();
    }
}

// A node linked to itself is outside the queue; calling this on such a node changes nothing.
void UIoExec::unqueue() {
    queuePrev->queueNext = queueNext;
    queueNext->queuePrev = queuePrev;
    queueNext = queuePrev = this;
}

// Linking before the queue's anchor appends at the tail. The node must not be in a queue at this
// point, since its old neighbours are not updated.
void UIoExec::link_before(UIoExec* at) {
    queueNext = at;
    queuePrev = at->queuePrev;
    queuePrev->queueNext = this;
    at->queuePrev = this;
}

void UIoExec::drop_posts() {
    while (ringNext != this) delete ringNext; // each extra node unlinks itself
    unqueue();
}

UIoExecAnchor::UIoExecAnchor(UIoExec* item, void* ctx) {
    owner = item;
    context = ctx;
    // at the end of the item's ring
    ringNext = item;
    ringPrev = item->ringPrev;
    ringPrev->ringNext = this;
    item->ringPrev = this;
}

// RunExecs calls IoExec on a node's owner, so a node made for another item never gets here.
void UIoExecAnchor::IoExec(void*) {
    RAISE_ASSERT("UIoExec::IoExec not implemented");
}

// ---- ITimer ------------------------------------------------------------------------------------

ITimer::ITimer(IIoMux* iomux, UTimer* owner) : mux(static_cast<IoMux*>(iomux)), owner(owner) {}

// The list and the tree point into a running timer, so it has to leave both before its memory
// goes.
ITimer::~ITimer() {
    if (running) mux->TimerCancel(this);
}

// For code that already holds the mutex, such as loop callbacks. The return address is taken here
// so that the warning about a too long delay names the code that called Start.
void ITimer::Start(unsigned ms) {
    mux->TimerStart(this, ms, __builtin_return_address(0));
}

// For threads that do not hold the mutex. The exchange lets just the first waker of a sleep write
// a byte.
void ITimer::StartLocked(unsigned ms) {
    mux->Lock();
    mux->TimerStart(this, ms, __builtin_return_address(0));
    // A loop asleep without a timeout would otherwise never see the new timer.
    if (mux->sleeping.exchange(false)) mux->wakeup.WriteByte(0);
    mux->Unlock();
}

void ITimer::Cancel() {
    if (running) mux->TimerCancel(this);
}

// The signed difference keeps the order when the 32-bit clock wraps: key 5 against expiry
// 0xFFFFFFFB gives 10, so the key counts as later.
int ITimer::compare(const void* key) const {
    return static_cast<int32_t>(*static_cast<const uint32_t*>(key) - expiry);
}

int ITimer::compare(const btree* node) const {
    return static_cast<int32_t>(static_cast<const ITimer*>(node)->expiry - expiry);
}

// ---- IoCancelEpollWaitHelper -------------------------------------------------------------------

void IoCancelEpollWaitHelper::Init() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs started by exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        int e = errno;
        debug->printf("IoCancelEpollWaitHelper::Init pipe() failed (%u : %s)", e, strerror(e));
        RAISE_ASSERT("IoCancelEpollWaitHelper::Init pipe() failed");
    }
    writeFd = fds[1];
    mux->FDUnblock(fds[0]);
    // The write end does not block either: a full pipe already guarantees a wake-up, and a
    // signal handler must never block on it.
    mux->FDUnblock(fds[1]);
    mux->FDRegister(fds[0], this, false);
}

// The write end is closed here and the read end by FDClose. Setting writeFd to -1 turns later
// WriteByte calls into no-ops.
void IoCancelEpollWaitHelper::Close() {
    if (writeFd >= 0) {
        close(writeFd);
        writeFd = -1;
    }
    mux->FDClose(this);
}

// Byte 1 announces a signal, 0 is a plain wake-up. Nothing is logged with inSignal set, because a
// signal handler may not use the printing functions; write is allowed there.
void IoCancelEpollWaitHelper::WriteByte(uint8_t byte, bool inSignal) {
    if (writeFd < 0) return;
    ssize_t n = write(writeFd, &byte, 1);
    if (n != 1 && !inSignal && errno != EAGAIN) {
        int e = errno;
        debug->printf("IoCancelEpollWaitHelper::WriteByte write() error (%u : %s)", e, strerror(e));
    }
}

void IoCancelEpollWaitHelper::IoContextNotify(bool, bool, int) {
    bool signal = false;
    // Reads until the pipe is empty, so any number of wake-ups costs one notification. The signal
    // flags are checked afterwards: a signal that arrives later writes a new byte and ends the
    // next poll.
    for (;;) {
        uint8_t buffer[50];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            if (std::memchr(buffer, 1, static_cast<size_t>(n))) signal = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            int e = errno;
            debug->printf("IoCancelEpollWaitHelper::IoContextNotify read() error (%u : %s)", e, strerror(e));
            RAISE_ASSERT("IoCancelEpollWaitHelper::IoContextNotify read() error");
        }
        break;
    }
    if (signal) {
        IoMux* m = signalMux.load();
        if (m) m->CheckSignals();
    }
}

// Blocks the loop's signals for the calling thread while the object lives. The earlier mask is
// saved and put back, so scopes can be nested.
LoopSignalsBlocked::LoopSignalsBlocked() {
    pthread_sigmask(SIG_BLOCK, &loop_signal_set(), &previous);
}

LoopSignalsBlocked::~LoopSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// ---- IoMux: life cycle -------------------------------------------------------------------------

IIoMux* IIoMux::Create(int config) {
    raise_descriptor_limit();
    return new IoMux(config);
}

// Raises the soft limit towards wanted and never lowers it. Returns the limit in force, 0 when it
// cannot be read and the largest value when there is none. With soft 1024, hard 4096 and wanted
// 65536 it sets and returns 4096 and logs a warning.
unsigned long raise_descriptor_limit(unsigned long wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
        if (limit.rlim_cur > before && setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            int e = errno;
            if (debug)
                debug->printf("IoMux descriptor limit %lu kept, setrlimit() failed (%u : %s)",
                              static_cast<unsigned long>(before), e, strerror(e));
            return before;
        }
        if (limit.rlim_cur < wanted && debug)
            debug->printf("IoMux #WARNING descriptor limit %lu, the hard limit allows no more",
                          static_cast<unsigned long>(limit.rlim_cur));
    }
    return limit.rlim_cur == RLIM_INFINITY ? ~0ul : static_cast<unsigned long>(limit.rlim_cur);
}

// Counts the entries of /proc/self/fd. With descriptors 0 to 2 open the folder adds a fourth, the
// count starts at -1 and ends at 3, and a limit of 1024 leaves 1021. A failure gives 0, the same
// as none free.
long free_descriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return LONG_MAX;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 0;
    long open = -1; // the folder's own descriptor
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') open++;
    closedir(dir);
    return static_cast<long>(limit.rlim_cur) - open;
}

IoMux::IoMux(int config) : config(config) {
    IoMux* none = nullptr;
    // Just the first live loop takes the signals; a later one leaves the pointer alone.
    signalMux.compare_exchange_strong(none, this);
    // This first reading sets the reference point; the difference it yields means nothing and is
    // cleared.
    ReadClock();
    elapsed = 0;
    wakeup.Init();
    // The creating thread owns the mutex from here until Run goes to sleep, so Run must be called
    // on that same thread.
    mutex.lock();
    loopHoldsMutex = true;
    debug->SetIoMux(this);
}

IoMux::~IoMux() {
    IoMux* self = this;
    signalMux.compare_exchange_strong(self, nullptr);
    // Pending extra posts go; queued work items and running timers are detached so that their
    // owners may still destroy them safely.
    while (queue.queueNext != &queue) {
        UIoExec* e = queue.queueNext;
        if (e->owner != e)
            delete e;
        else
            e->unqueue();
    }
    for (ITimer* t = firstTimer; t;) {
        // Read before the links are cleared, or the walk would end at the first timer.
        ITimer* next = t->next;
        t->running = false;
        t->next = t->prev = nullptr;
        t->left = t->right = nullptr;
        t->count = 1;
        t = next;
    }
    wakeup.Close();
    // Run gives the mutex up when it returns; it is still held here if the loop never ran.
    if (loopHoldsMutex) mutex.unlock();
}

void IoMux::Lock() {
    mutex.lock();
}

void IoMux::Unlock() {
    mutex.unlock();
}

void IoMux::SetConfig() {
    if (!config) return;
    if (config - 10 > maxFd)
        maxFd = config - 10;
    else
        maxFd = DEFAULT_MAX_FD;
    // Never promise more descriptors than the table holds.
    if (maxFd > TABLE_CAPACITY) maxFd = TABLE_CAPACITY;
    debug->printf("IoMux::SetConfig maxFd:%i", maxFd);
}

void IoMux::OnSignal(int sig) {
    // The handler may interrupt code that is about to read errno, and the write below can change
    // it.
    int savedErrno = errno;
    IoMux* m = signalMux.load();
    if (m) {
        switch (sig) {
        case SIGHUP:
            m->sigHup = 1;
            break;
        case SIGINT:
        case SIGTERM:
            m->sigShutdown = 1;
            break;
        case SIGCHLD:
            m->sigChld = 1;
            break;
        case SIGUSR1:
            m->sigUsr1 = 1;
            break;
        // SIGPIPE ends here: having a handler is enough to make a write to a closed peer fail with
        // EPIPE instead of ending the process.
        default:
            break;
        }
        // The flag is set before the byte is written, so the loop finds it when it wakes.
        m->wakeup.WriteByte(1, true);
    }
    errno = savedErrno;
}

// Each flag is cleared before its handlers run, so a signal that arrives meanwhile is kept for
// another pass. Several signals of one kind may merge into one call. Looping by index allows a
// handler to register another one.
void IoMux::CheckSignals() {
    if (sigHup.exchange(0)) {
        debug->printf("IoMux::CheckSignals SIGHUP");
        for (size_t i = 0; i < signalHandlers.size(); i++) signalHandlers[i]->IoSignal(SIGHUP);
    }
    if (sigUsr1.exchange(0)) {
        debug->printf("IoMux::CheckSignals SIGUSR1");
        for (size_t i = 0; i < signalHandlers.size(); i++) signalHandlers[i]->IoSignal(SIGUSR1);
    }
    if (sigShutdown.exchange(0)) {
        debug->printf("IoMux::CheckSignals shutdown");
        OnShutdown();
    }
    if (sigChld.exchange(0)) {
        debug->printf("IoMux::CheckSignals SIGCHLD");
        // One SIGCHLD can stand for several children, so the loop goes on until none has news.
        // Waiting for -1 takes the status of any child; a waitpid elsewhere for the same child
        // would find it gone.
        for (;;) {
            int status = 0;
            pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED);
            if (pid <= 0) break;
            // The low seven bits hold the ending signal, the next byte the exit code: exit(3)
            // gives status 0x300, passed on as signal 0 and code 3.
            for (size_t i = 0; i < childHandlers.size(); i++)
                childHandlers[i]->IoChildExit(pid, status & 0x7F, (status >> 8) & 0xFF, (status & 0x7F) == SIGSEGV);
        }
    }
}

void IoMux::Run() {
    for (int s : handledSignals) signal(s, OnSignal);
    // A program keeps these signals blocked until a loop can take them, so one that comes during
    // start-up waits instead of ending the process by its default action: this thread takes them
    // while the loop runs, and a pending one arrives here and now.
    sigset_t previousMask;
    pthread_sigmask(SIG_UNBLOCK, &loop_signal_set(), &previousMask);
    SetConfig();
    while (running) {
        int timeout;
        // Queued work means no sleep. Otherwise the first timer sets the limit, less the time
        // already read but not yet accounted for: delta 100 with elapsed 30 waits 70 ms. With
        // neither, poll waits for a descriptor or a wake-up byte.
        if (queue.queueNext != &queue)
            timeout = 0;
        else if (firstTimer)
            timeout = static_cast<int>(std::max<int64_t>(int64_t(firstTimer->delta) - elapsed, 0));
        else
            timeout = -1;

        if (extension) extension->BeforePoll(timeout);
        if (tableChanged) Compact();

        // Set while the mutex is still held: whoever gets the mutex next sees it and writes a
        // byte. A byte written before poll starts stays in the pipe and makes it return at once.
        sleeping = true;
        loopHoldsMutex = false;
        mutex.unlock();
        int ready = poll(records, static_cast<nfds_t>(polled), timeout);
        sleeping = false;
        mutex.lock();
        loopHoldsMutex = true;

        ReadClock();
        short seen = 0;
        if (ready > 0) Dispatch(ready, seen);
        // Resting writers get new credit when something else happened: an event other than
        // POLLOUT, queued work or a due timer. Writability alone does not renew it, or a
        // descriptor that is always writable would keep the loop spinning.
        if ((seen & ~POLLOUT) || queue.queueNext != &queue ||
            (elapsed > 0 && firstTimer && firstTimer->delta <= static_cast<uint32_t>(elapsed)))
            RearmWrites();
        // Timers go before posted work, so what a timeout posts still runs in this cycle.
        TimerExpire();
        RunExecs();
    }
    // The old mask returns before the default actions do, so if the signals were blocked before, a
    // late one for this thread waits instead of ending the process.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    for (int s : handledSignals) signal(s, SIG_DFL);
    loopHoldsMutex = false;
    mutex.unlock();
}

void IoMux::ReadClock() {
    // The loop measures with the monotonic clock so that setting the wall clock moves no timer.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t seconds = ts.tv_sec;
    int32_t ms = static_cast<int32_t>(ts.tv_nsec / 1000000);
    // Collects the time that TimerExpire has not yet moved into now. From 10 s 900 ms to 11 s 100
    // ms it adds 1000 + (100 - 900) = 200.
    elapsed += static_cast<int32_t>((seconds - lastSeconds) * 1000 + (ms - lastMs));
    lastSeconds = seconds;
    lastMs = ms;
}

// ---- IoMux: the poll table ---------------------------------------------------------------------

int IoMux::FindEntry(const UIoContext* ctx) const {
    for (int i = 0; i < used; i++)
        if (contexts[i] == ctx) return i;
    return -1;
}

bool IoMux::FDRegister(int fd, UIoContext* ctx, bool write) {
    ctx->fd = fd;
    if (ctx->registered) return true;
    // Entries below `polled` may carry this cycle's results: a new context never takes one.
    int i = polled;
    while (i < used && contexts[i]) i++;
    if (i == used) {
        if (used == TABLE_CAPACITY) {
            debug->printf("IoMux::FDRegister #ERROR poll table full, fd:%i not registered", fd);
            return false;
        }
        used++;
    }
    contexts[i] = ctx;
    records[i].fd = fd;
    records[i].events = static_cast<short>(POLLIN | POLLHUP | (write ? POLLOUT : 0));
    records[i].revents = 0;
    writeCredit[i] = write ? WRITE_CREDIT : 0;
    oneShot[i] = 0;
    ctx->registered = true;
    live++;
    registeredCount++;
    // Makes Compact run before the next poll, which brings the entry into the polled region.
    tableChanged = true;
    return true;
}

// Leaves a hole instead of moving entries, because Dispatch may be walking the table; Compact
// closes it before the next poll. The descriptor itself stays open.
void IoMux::FDUnregister(UIoContext* ctx) {
    if (ctx->fd < 0 || !ctx->registered) return;
    ctx->registered = false;
    int i = FindEntry(ctx);
    if (i >= 0) {
        contexts[i] = nullptr;
        live--;
        tableChanged = true;
    }
    registeredCount--;
}

void IoMux::FDClose(UIoContext* ctx) {
    if (ctx->fd < 0) return;
    // Must come before the number is reset, since FDUnregister ignores a context with a negative
    // fd.
    FDUnregister(ctx);
    if (close(ctx->fd) != 0) {
        int e = errno;
        debug->printf("IoMux::FDClose close() error (%u : %s)", e, strerror(e));
    }
    // The number may be handed out again at once: a second close must not reach the new owner.
    ctx->fd = -1;
}

// The context gets a fresh entry beyond the polled region, with new write credit and without
// one-shot mode; results still pending for the old entry are not delivered.
bool IoMux::FDReregister(UIoContext* ctx, bool write) {
    FDUnregister(ctx);
    return FDRegister(ctx->fd, ctx, write);
}

void IoMux::FDUnblock(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) RAISE_ASSERT("IoMux::FDUnblock fcntl F_GETFL");
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) RAISE_ASSERT("IoMux::FDUnblock fcntl F_SETFL");
}

// Compares a count and reserves nothing; FDRegister itself checks the table's capacity, not maxFd.
bool IoMux::CanAcceptFD() {
    if (registeredCount < maxFd) return true;
    debug->printf("IoMux::CanAcceptFD out of FDs cur:%i!", registeredCount);
    return false;
}

// Switches the entry to one-shot mode: an event is reported once and must then be requested again.
// The flags add interest; passing false does not withdraw it.
void IoMux::FDSetEvents(UIoContext* ctx, bool read, bool write) {
    if (!ctx->registered) return;
    int i = FindEntry(ctx);
    if (i < 0) return;
    oneShot[i] = 1;
    if (!records[i].events) tableChanged = true; // it must move into the polled region
    if (read) records[i].events |= POLLIN;
    if (write) records[i].events |= POLLOUT;
}

void IoMux::Compact() {
    // Entries with a context move down over the holes, in order; those with an empty event mask
    // go behind the polled ones.
    int n = 0;
    // The first pass gathers entries with events, the second the idle ones. A, hole, idle B, C
    // becomes A, C, B with polled = 2 and used = 3. Idle entries stay out of poll because it
    // reports errors and hang-ups even for an empty mask.
    for (int pass = 0; pass < 2; pass++) {
        for (int i = n; i < used; i++) {
            if (!contexts[i] || (pass == 0) != (records[i].events != 0)) continue;
            if (i != n) {
                std::swap(contexts[n], contexts[i]);
                std::swap(writeCredit[n], writeCredit[i]);
                std::swap(oneShot[n], oneShot[i]);
                std::swap(records[n], records[i]);
            }
            records[n].revents = 0;
            n++;
        }
        if (pass == 0) polled = n;
    }
    for (int i = n; i < used; i++) contexts[i] = nullptr;
    used = live = n;
    tableChanged = false;
}

void IoMux::Dispatch(int ready, short& seen) {
    for (int i = 0; i < polled && ready > 0; i++) {
        short revents = records[i].revents;
        if (!revents) continue;
        // poll counted this record, so it is deducted even if its context has gone.
        ready--;
        records[i].revents = 0;
        seen |= revents;
        UIoContext* ctx = contexts[i];
        if (!ctx) continue; // unregistered by an earlier callback of this cycle
        if (revents & POLLHUP) ctx->isHangup = true;
        // The second condition catches results such as POLLNVAL that carry none of the ordinary
        // events.
        if ((revents & POLLERR) || !(revents & (POLLIN | POLLOUT | POLLHUP))) {
            ctx->isError = true;
            if (!(revents & POLLHUP)) debug->printf("IoMux::Run poll error:%08x!", static_cast<unsigned>(revents));
        }
        bool read = revents & POLLIN;
        bool write = revents & POLLOUT;
        // The reported events are cleared before the callback, so a request it makes through
        // FDSetEvents stays in place.
        if (oneShot[i]) {
            if (read) records[i].events &= ~POLLIN;
            if (write) records[i].events &= ~POLLOUT;
        }
        ctx->IoContextNotify(read, write, i + 1);
        // The callback may have unregistered the context or switched it to one-shot mode, so both
        // are tested again.
        if (write && !oneShot[i] && contexts[i] == ctx && writeCredit[i] > 1) {
            // a descriptor that stays writable is reported a few cycles, then rests
            if (--writeCredit[i] == 1) records[i].events &= ~POLLOUT;
        }
    }
}

void IoMux::RearmWrites() {
    for (int i = 0; i < polled; i++) {
        if (contexts[i] && !oneShot[i] && writeCredit[i]) {
            writeCredit[i] = WRITE_CREDIT;
            records[i].events |= POLLOUT;
        }
    }
}

// ---- IoMux: handlers ---------------------------------------------------------------------------

void IoMux::RegisterSignalHandler(UIoSignalHandler* handler) {
    signalHandlers.push_back(handler);
}

void IoMux::RegisterShutdownHandler(IShutdownHandler* handler) {
    shutdownHandlers.push_back(handler);
}

void IoMux::RegisterChildHandler(UIoChildHandler* handler) {
    childHandlers.push_back(handler);
}

void IoMux::UnregisterChildHandler(UIoChildHandler* handler) {
    remove_all(childHandlers, handler);
}

void IoMux::SetMainLoopExtension(IIoMainLoopExtension* ext) {
    extension = ext;
}

void IoMux::Shutdown() {
    OnShutdown();
}

// Without handlers the loop ends after the current cycle. With handlers it keeps running, so that
// they can finish their work, until UnregisterShutdownHandler removes the last one.
void IoMux::OnShutdown() {
    debug->printf("IoMux::OnShutdown e=%d", shutdownHandlers.empty() ? 1 : 0);
    shutdownRequested = true;
    if (shutdownHandlers.empty()) {
        running = false;
        wakeup.WriteByte(0);
        return;
    }
    // Handlers may unregister themselves or others from within the call.
    std::vector<IShutdownHandler*> handlers = shutdownHandlers;
    for (IShutdownHandler* h : handlers)
        if (std::find(shutdownHandlers.begin(), shutdownHandlers.end(), h) != shutdownHandlers.end()) h->Shutdown();
}

// Reaches the handlers that are still registered and does not stop the loop by itself. As in
// OnShutdown, a copy is walked and each handler looked up again, since a call may unregister
// others.
void IoMux::ShutdownTimeout() {
    std::vector<IShutdownHandler*> handlers = shutdownHandlers;
    for (IShutdownHandler* h : handlers)
        if (std::find(shutdownHandlers.begin(), shutdownHandlers.end(), h) != shutdownHandlers.end())
            h->ShutdownTimeout();
}

void IoMux::UnregisterShutdownHandler(IShutdownHandler* handler) {
    remove_all(shutdownHandlers, handler);
    if (shutdownHandlers.empty() && shutdownRequested) {
        // The last handler to leave after a shutdown request ends the loop; the byte makes a
        // sleeping poll return so that Run sees it.
        running = false;
        wakeup.WriteByte(0);
    }
}

// ---- IoMux: posted work ------------------------------------------------------------------------

void IoMux::SetExec(UIoExec* exec, void* context) {
    // The first pending post uses the item's own links and needs no allocation; each further one
    // gets a node. Every post therefore leads to its own call with its own context, in posting
    // order. The caller must hold the mutex.
    if (!exec->queued()) {
        exec->context = context;
        exec->link_before(&queue);
    } else {
        UIoExecAnchor* node = new UIoExecAnchor(exec, context); // owned by the item's ring
        node->link_before(&queue);
    }
    if (sleeping.exchange(false)) wakeup.WriteByte(0);
}

void IoMux::SetExecLocked(UIoExec* exec, void* context) {
    Lock();
    SetExec(exec, context);
    Unlock();
}

// Also reaches posts that RunExecs has already moved to its local list, since a node unlinks
// itself through its neighbours.
void IoMux::CancelExec(UIoExec* exec) {
    exec->drop_posts();
}

void IoMux::RunExecs() {
    // An empty queue must not get past this line: the splice below would link the queue's own
    // anchor into the local list as if it were work.
    if (queue.queueNext == &queue) return;
    // Take the whole queue; what is posted meanwhile runs in the next cycle.
    UIoExecAnchor local;
    local.queueNext = queue.queueNext;
    local.queuePrev = queue.queuePrev;
    local.queueNext->queuePrev = &local;
    local.queuePrev->queueNext = &local;
    queue.queueNext = queue.queuePrev = &queue;

    while (local.queueNext != &local) {
        UIoExec* node = local.queueNext;
        // The node leaves the list before the call, so IoExec may post the item again or delete
        // it. Owner and context are read before an extra node is freed, and the item is not
        // touched after its call.
        node->unqueue();
        UIoExec* item = node->owner;
        void* context = node->context;
        if (item != node) delete node;
        item->IoExec(context);
    }
}

// ---- IoMux: timers -----------------------------------------------------------------------------

void IoMux::TimerStart(ITimer* t, unsigned ms) {
    TimerStart(t, ms, __builtin_return_address(0));
}

void IoMux::TimerStart(ITimer* t, unsigned ms, const void* caller) {
    // Restarting a running timer moves it to the new expiry.
    if (t->running) TimerCancel(t);
    if (clockHook) ms = clockHook->TimerDelay(t, ms);
    if (!expiring) {
        // Short delays count from a fresh clock reading; from 500 ms up the last reading is good
        // enough and may be slightly old.
        if (ms < 500) ReadClock();
        uint32_t limit = elapsed > 0 ? MAX_DELAY - static_cast<uint32_t>(elapsed) : MAX_DELAY;
        if (ms > limit) {
            debug->printf("IoMux::TimerStart timer:%p started with a very high value:%u, lowering value to:%u "
                          "(caller:%x)",
                          static_cast<void*>(t), ms, limit, caller_offset(caller));
            ms = limit;
        }
        // the delay counts from the moment of the call
        if (elapsed > 0) ms += static_cast<uint32_t>(elapsed);
    } else if (ms > MAX_DELAY) {
        debug->printf("IoMux::TimerStart timer:%p started with a very high value:%u, lowering value to:%u "
                      "(caller:%x)",
                      static_cast<void*>(t), ms, MAX_DELAY, caller_offset(caller));
        ms = MAX_DELAY;
    }
    // From a timeout callback the delay counts from the nominal expiry: periods do not drift.
    t->expiry = now + ms;

    // After every timer with an equal or smaller expiry: equal expiries fire in start order.
    ITimer* after = static_cast<ITimer*>(btree_find_gt(timerRoot, &t->expiry));
    ITimer* before = after ? after->prev : lastTimer;
    t->next = after;
    t->prev = before;
    if (before)
        before->next = t;
    else
        firstTimer = t;
    if (after)
        after->prev = t;
    else
        lastTimer = t;

    // The tree holds one timer for each expiry, the first started; the others follow it in the
    // list with delta 0.
    if (before && before->expiry == t->expiry) {
        t->delta = 0;
    } else {
        timerRoot = btree_put(timerRoot, t);
        // Each delta is the distance to the timer before, or to now for the first. With now 1000
        // and timers at 1100 and 1300 the deltas are 100 and 200; a new one at 1250 gets 150 and
        // the last drops to 50.
        t->delta = before ? t->expiry - before->expiry : ms;
    }
    if (after) after->delta -= t->delta;
    t->running = true;
}

void IoMux::TimerCancel(ITimer* t) {
    if (!t->running) return;
    ITimer* next = t->next;
    ITimer* prev = t->prev;
    if (!(prev && prev->expiry == t->expiry)) {
        // t stands for its expiry in the tree; a follower with the same expiry takes its place
        timerRoot = btree_get(timerRoot, t);
        if (next && next->expiry == t->expiry) timerRoot = btree_put(timerRoot, next);
    }
    // The follower takes over the distance, so its expiry does not change: cancelling the timer at
    // 1250 brings the one at 1300 back from 50 to 200.
    if (next) next->delta += t->delta;
    if (prev)
        prev->next = next;
    else
        firstTimer = next;
    if (next)
        next->prev = prev;
    else
        lastTimer = prev;
    t->next = t->prev = nullptr;
    t->running = false;
}

void IoMux::TimerExpire() {
    // Tells TimerStart to count from now, which stands at the nominal expiry during the callbacks,
    // and not to read the clock.
    expiring = true;
    for (;;) {
        if (!firstTimer) {
            now += static_cast<uint32_t>(elapsed);
            elapsed = 0;
            break;
        }
        // Advances from expiry to expiry. With elapsed 250 and deltas 100 and 200, the first round
        // moves 100 and fires; the second moves the other 150 and leaves a delta of 50.
        uint32_t step = std::min(static_cast<uint32_t>(elapsed), firstTimer->delta);
        firstTimer->delta -= step;
        elapsed -= static_cast<int32_t>(step);
        now += step;
        // Due timers (also those started with 0 ms, due at once) fire in list order; each is fully
        // detached before its owner hears of it, so the owner may restart or delete it.
        while (firstTimer && firstTimer->delta == 0) {
            ITimer* t = firstTimer;
            firstTimer = t->next;
            if (firstTimer)
                firstTimer->prev = nullptr;
            else
                lastTimer = nullptr;
            t->next = nullptr;
            t->running = false;
            timerRoot = btree_get(timerRoot, t);
            // The next timer with the same expiry takes the place in the tree, as in TimerCancel.
            if (firstTimer && firstTimer->expiry == t->expiry) timerRoot = btree_put(timerRoot, firstTimer);
            t->owner->TimerOnTimeout(t);
        }
        if (elapsed <= 0) break;
    }
    expiring = false;
}

// ---- clock functions ---------------------------------------------------------------------------

int64_t get_time_ms() {
    // Wall-clock time since 1970, which jumps when the clock is set; do not mix it with the loop's
    // now.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void time_ms_to_tm(int64_t ms, struct tm* out) {
    // The milliseconds are dropped: 1999 gives second 1. The result is in UTC.
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    gmtime_r(&seconds, &t);
    // Copied field by field, so any further members that the platform's tm has keep their value in
    // out.
    out->tm_sec = t.tm_sec;
    out->tm_min = t.tm_min;
    out->tm_hour = t.tm_hour;
    out->tm_mday = t.tm_mday;
    out->tm_mon = t.tm_mon;
    out->tm_year = t.tm_year;
    out->tm_wday = t.tm_wday;
    out->tm_yday = t.tm_yday;
    out->tm_isdst = t.tm_isdst;
}

int64_t tm_to_time_ms(const struct tm* in) {
    // mktime normalises the structure it is given, so it works on a copy and the caller's stays
    // unchanged.
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_sec = in->tm_sec;
    t.tm_min = in->tm_min;
    t.tm_hour = in->tm_hour;
    t.tm_mday = in->tm_mday;
    t.tm_mon = in->tm_mon;
    t.tm_year = in->tm_year;
    t.tm_wday = in->tm_wday;
    t.tm_yday = in->tm_yday;
    t.tm_isdst = in->tm_isdst;
    time_t seconds = mktime(&t);
    if (seconds == static_cast<time_t>(-1)) return 0;
    return int64_t(seconds) * 1000;
}
