/*
 * Runs posted work in order on a dedicated thread, counts it until it is finished, and keeps
 * callbacks from a listener that is going away. Post counts an item as it queues it. Run takes it
 * off the count after executing it and releasing its captures, and Stop does so for items it
 * drops. Queue and stop flag live in a State shared by owner and thread, so the thread can outlive
 * its WorkerThread. The gate works on its own: Run admits callbacks while it is open, Close shuts
 * it and waits for those inside.
 */
#include "platform/callcontrol/worker_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <string>

namespace kolt::callcontrol::internal {

void ActivityCounter::Add(size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending += count;
}

// count must not exceed what was added: m_pending is unsigned and would wrap round.
void ActivityCounter::Done(size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending -= count;
    if (m_pending == 0) m_idle.notify_all();
}

bool ActivityCounter::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return m_pending == 0; });
}

WorkerThread::WorkerThread(std::string name, std::shared_ptr<ActivityCounter> activity)
    : m_state(std::make_shared<State>()), m_activity(std::move(activity)) {
    // Run is static and gets shared pointers instead of this, so state and counter survive a
    // detached thread's owner.
    m_thread = std::thread(&WorkerThread::Run, m_state, m_activity, std::move(name));
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->threadId = m_thread.get_id();
}

WorkerThread::~WorkerThread() {
    Stop();
}

bool WorkerThread::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping) return false;
        // Counted before the lock is released, so the thread cannot finish the item and call Done
        // ahead of its Add.
        m_activity->Add();
        m_state->queue.push_back(std::move(work));
    }
    m_state->wake.notify_one();
    return true;
}

void WorkerThread::Stop() {
    // Serialises callers: one joins or detaches, the next finds the thread no longer joinable and
    // returns.
    std::lock_guard<std::mutex> stopLock(m_stopMutex);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        dropped.swap(m_state->queue);
    }
    m_state->wake.notify_one();
    // Captures of dropped work are released here, outside the lock: their destructors may post again.
    size_t droppedCount = dropped.size();
    dropped.clear();
    if (droppedCount) m_activity->Done(droppedCount);
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach(); // the running item is our caller; the thread ends when it returns
    } else {
        m_thread.join();
    }
}

bool WorkerThread::IsCurrent() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->threadId == std::this_thread::get_id();
}

void WorkerThread::Run(std::shared_ptr<State> state, std::shared_ptr<ActivityCounter> activity, std::string name) {
    // Linux allows 15 characters plus the terminator; a longer name would be refused.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            if (state->stopping) return;
            work = std::move(state->queue.front());
            state->queue.pop_front();
        }
        // An exception leaving the thread function would end the process, so it is reported and
        // the loop goes on.
        try {
            work();
        } catch (const std::exception& e) {
            std::string line = "kolt callcontrol " + name + ": work item threw: " + e.what() + "\n";
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
        } catch (...) {
            std::string line = "kolt callcontrol " + name + ": work item threw\n";
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
        }
        work = nullptr; // release captures before the item counts as done
        activity->Done();
    }
}

bool CallbackGate::Run(const std::function<void()>& callback) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open) return false;
        ++m_running;
        m_runner = std::this_thread::get_id();
    }
    // Leaves through a destructor, so a throwing callback is counted out too and Close does not
    // wait forever.
    struct Leave {
        CallbackGate* gate;
        ~Leave() {
            std::lock_guard<std::mutex> lock(gate->m_mutex);
            if (--gate->m_running == 0) gate->m_runner = std::thread::id();
            gate->m_left.notify_all();
        }
    } leave{this};
    callback();
    return true;
}

void CallbackGate::Close() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_open = false;
    // Inside a callback, waiting would mean waiting for itself.
    if (m_running > 0 && m_runner == std::this_thread::get_id()) return;
    m_left.wait(lock, [this] { return m_running == 0; });
}

} // namespace kolt::callcontrol::internal
