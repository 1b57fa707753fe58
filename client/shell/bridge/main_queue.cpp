/*
 * Turns wake-ups from other threads into work on the thread that runs a GLib main context, and
 * adds descriptor sources and one-shot timers to that same context. Post queues a function under
 * the mutex and writes to an eventfd; the loop sees it readable and wake_dispatch calls RunWake,
 * which empties the queue and then calls the wake handler. Timers keep a map from id to GSource,
 * and an entry leaves it on firing, on Cancel or with its owner.
 */
#include "client/shell/bridge/main_queue.h"

#include <cstdint>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// GLib allocates this as one raw block of sizeof(WakeSource), so the GSource has to stay the first
// member: the casts between the two pointer types depend on it.
struct WakeSource {
    GSource source;
    MainQueue* queue;
};

gboolean wake_dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<WakeSource*>(source)->queue->RunWake();
    return G_SOURCE_CONTINUE;
}

// No prepare or check: the descriptor decides.
GSourceFuncs wakeFuncs = {nullptr, nullptr, wake_dispatch, nullptr, nullptr, nullptr};

gboolean fd_readable(gint, GIOCondition, gpointer data) {
    return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void delete_function(gpointer data) {
    delete static_cast<std::function<bool()>*>(data);
}

} // namespace

MainQueue::MainQueue(int wakeFd, GMainContext* loop)
    : context(loop ? g_main_context_ref(loop) : g_main_context_new()),
      fd(wakeFd >= 0 ? wakeFd : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), ownFd(wakeFd < 0) {
    wakeSource = g_source_new(&wakeFuncs, sizeof(WakeSource));
    reinterpret_cast<WakeSource*>(wakeSource)->queue = this;
    g_source_add_unix_fd(wakeSource, fd, G_IO_IN);
    g_source_attach(wakeSource, context);
}

MainQueue::~MainQueue() {
    g_source_destroy(wakeSource);
    g_source_unref(wakeSource);
    g_main_context_unref(context);
    if (ownFd) close(fd);
}

void MainQueue::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(std::move(fn));
    }
    Wake();
}

void MainQueue::Wake() {
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof(one));
}

void MainQueue::RunWake() {
    uint64_t count;
    // Draining comes before the swap: a Post that lands in between leaves the descriptor readable
    // and costs one more pass, whereas the reverse order could swallow its wake-up and strand the
    // function. The loop ends when read fails on an empty counter, so the descriptor must be
    // non-blocking.
    while (read(fd, &count, sizeof(count)) > 0) {
    }
    std::deque<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> lock(mutex);
        run.swap(posted);
    }
    // Run without the lock, so a function may call Post itself; what it adds runs in the next
    // RunWake.
    for (std::function<void()>& fn : run) fn();
    if (wakeHandler) wakeHandler();
}

unsigned MainQueue::AddFd(int descriptor, std::function<bool()> readable) {
    GSource* source = g_unix_fd_source_new(descriptor, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(fd_readable), new std::function<bool()>(std::move(readable)),
                          delete_function);
    const unsigned id = g_source_attach(source, context);
    g_source_unref(source);
    return id;
}

void MainQueue::Remove(unsigned id) {
    if (GSource* source = g_main_context_find_source_by_id(context, id)) g_source_destroy(source);
}

bool MainQueue::Iterate(bool mayBlock) {
    return g_main_context_iteration(context, mayBlock);
}

// ---- timers ---------------------------------------------------------------------------------------

struct GLibShellTimers::Timer {
    GLibShellTimers* owner;
    Id id;
    std::function<void()> fn;
};

GLibShellTimers::~GLibShellTimers() {
    for (auto& [id, source] : sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

ShellTimers::Id GLibShellTimers::Start(unsigned ms, std::function<void()> fn) {
    const unsigned delay = clock ? clock->TimerDelay(ms) : ms;
    GSource* source = g_timeout_source_new(delay);
    static Id next = 0;
    const Id id = ++next;
    g_source_set_callback(source, &GLibShellTimers::Fire, new Timer{this, id, std::move(fn)},
                          [](gpointer data) { delete static_cast<Timer*>(data); });
    g_source_attach(source, queue.Context());
    sources[id] = source;
    return id;
}

void GLibShellTimers::Cancel(Id id) {
    auto it = sources.find(id);
    if (it == sources.end()) return;
    g_source_destroy(it->second);
    g_source_unref(it->second);
    sources.erase(it);
}

gboolean GLibShellTimers::Fire(gpointer data) {
    Timer* timer = static_cast<Timer*>(data);
    GLibShellTimers* owner = timer->owner;
    auto it = owner->sources.find(timer->id);
    // The entry goes before fn runs, so Pending no longer counts this timer and a Cancel of its
    // own id inside fn finds nothing.
    if (it != owner->sources.end()) {
        g_source_unref(it->second);
        owner->sources.erase(it);
    }
    std::function<void()> fn = std::move(timer->fn);
    fn();
    return G_SOURCE_REMOVE;
}
