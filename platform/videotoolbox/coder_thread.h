#pragma once

// A coder's own thread: runs queued jobs in order; stopping drops what is still queued and waits
// for the running job. Never stopped or destroyed from one of its own jobs.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vt {

class CoderThread {
public:
    CoderThread() : thread([this] { Run(); }) {}
    ~CoderThread() { Stop(); }
    CoderThread(const CoderThread&) = delete;
    CoderThread& operator=(const CoderThread&) = delete;

    // False once stopped.
    bool Post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return false;
        jobs.push_back(std::move(job));
        wake.notify_all();
        return true;
    }
    // Waits until every job posted before has run.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return stopping || (jobs.empty() && !running); });
    }
    void Stop() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            dropped.swap(jobs);
            wake.notify_all();
            idle.notify_all();
        }
        dropped.clear(); // what the jobs hold is let go of here
        if (thread.joinable()) thread.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) return;
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            running = true;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            running = false;
            if (jobs.empty()) idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool stopping = false;
    std::thread thread; // last: starts once the rest is there
};

} // namespace vt
