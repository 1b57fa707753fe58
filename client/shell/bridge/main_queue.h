#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include <glib.h>

// The main thread's loop: a GLib main context with one eventfd source. A wake-up (any thread) runs,
// on the main thread, the functions posted with Post in their order and then the wake handler (the
// bridge: take the core's messages off until none is left, move waiting events in).
class MainQueue {
public:
    // wakeFd: an eventfd the caller keeps open for the whole process (wake-ups may come from
    // threads that outlive this object); -1: one of its own. context: the loop to run in (a toolkit
    // shell passes the toolkit's, the default context); none: a context of its own.
    explicit MainQueue(int wakeFd = -1, GMainContext* context = nullptr);
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    GMainContext* Context() const { return context; }

    // Any thread: runs fn on the main thread, after what was posted before it.
    void Post(std::function<void()> fn);
    // Any thread: the wake handler runs on the main thread soon.
    void Wake();
    void SetWakeHandler(std::function<void()> handler) { wakeHandler = std::move(handler); }

    // Main thread: a source that calls readable while the descriptor has data, a hang-up or an
    // error; it ends when readable returns false or with Remove.
    unsigned AddFd(int fd, std::function<bool()> readable);
    void Remove(unsigned id);

    // Main thread: one pass of the loop; with mayBlock it waits for something to happen.
    bool Iterate(bool mayBlock);
    // Main thread: what a wake-up runs (the eventfd source calls it).
    void RunWake();

private:
    GMainContext* context;
    GSource* wakeSource = nullptr;
    int fd;
    bool ownFd;
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::function<void()> wakeHandler;
};

// The tests' clock for shell timers: sees every delay asked for and may change the one used.
class ShellClockHook {
public:
    virtual unsigned TimerDelay(unsigned ms) = 0;

protected:
    ~ShellClockHook() = default;
};

// One-shot timers of the main thread.
class ShellTimers {
public:
    using Id = unsigned;
    virtual ~ShellTimers() = default;
    // fn runs once on the main thread after ms; the id until then.
    virtual Id Start(unsigned ms, std::function<void()> fn) = 0;
    // A timer not yet run is not run; other ids are ignored.
    virtual void Cancel(Id id) = 0;
};

// The timers as GLib timeout sources of the queue's context.
class GLibShellTimers : public ShellTimers {
public:
    explicit GLibShellTimers(MainQueue& queue) : queue(queue) {}
    ~GLibShellTimers() override;
    void SetClockHook(ShellClockHook* hook) { clock = hook; }

    Id Start(unsigned ms, std::function<void()> fn) override;
    void Cancel(Id id) override;
    size_t Pending() const { return sources.size(); }

private:
    struct Timer;
    static gboolean Fire(gpointer data);

    MainQueue& queue;
    ShellClockHook* clock = nullptr;
    std::map<Id, GSource*> sources;
};
