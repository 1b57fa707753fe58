#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kolt::callcontrol::internal {

// Counts work queued or running on the library's threads, so the simulator can wait until all is done.
class ActivityCounter {
public:
    void Add(size_t count = 1);
    void Done(size_t count = 1);
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    size_t m_pending = 0;
};

// One thread of its own running posted work first in first out.
class WorkerThread {
public:
    WorkerThread(std::string name, std::shared_ptr<ActivityCounter> activity);
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False, and work is dropped, once the thread is stopped.
    bool Post(std::function<void()> work);
    // Drops queued work and waits for the running item, unless called from that item itself; then the
    // thread ends as soon as the item returns. Idempotent.
    void Stop();
    bool IsCurrent() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> queue;
        bool stopping = false;
        std::thread::id threadId;
    };
    static void Run(std::shared_ptr<State> state, std::shared_ptr<ActivityCounter> activity, std::string name);

    std::shared_ptr<State> m_state;
    std::shared_ptr<ActivityCounter> m_activity;
    std::thread m_thread;
    std::mutex m_stopMutex;
};

// Lets callbacks reach one listener only while its owner lives. Close returns once no callback through
// this gate runs (or at once when called from inside one); later callbacks are skipped.
class CallbackGate {
public:
    bool Run(const std::function<void()>& callback);
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_open = true;
    int m_running = 0;
    std::thread::id m_runner;
};

} // namespace kolt::callcontrol::internal
