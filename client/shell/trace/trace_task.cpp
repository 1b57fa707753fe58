/*
 * A single worker thread makes all the trace file calls, steered by three flags under one mutex.
 * The setters change a flag and wake it; it lets the lock go during file work, so they do not wait
 * for the disk.
 */
#include "client/shell/trace/trace_task.h"

#include <chrono>

#include "client/shell/trace/trace_files.h"

TraceTask::~TraceTask() {
    Stop();
}

void TraceTask::SetTracing(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    // After Stop no new thread may start, as nobody would join it.
    if (stop) return;
    tracing = on;
    if (on && !thread.joinable()) thread = std::thread([this] { Passes(); });
    wake.notify_all();
}

void TraceTask::ClearLogs() {
    std::lock_guard<std::mutex> lock(mutex);
    clear = true;
    // while tracing is off the request waits for the next switch-on
    if (tracing) wake.notify_all();
}

void TraceTask::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        wake.notify_all();
    }
    // Joined without the lock, which the thread needs to see stop and leave.
    if (thread.joinable()) thread.join();
}

void TraceTask::Passes() {
    std::unique_lock<std::mutex> lock(mutex);
    bool capturing = false;
    while (!stop) {
        // a pass while tracing, or the last one after it, takes a clear-logs request over
        if (clear && (tracing || capturing)) {
            clear = false;
            lock.unlock();
            ios_log_delete();
            lock.lock();
        }
        if (tracing) {
            lock.unlock();
            ios_log_capture_start();
            ios_log_collect();
            lock.lock();
            capturing = true;
            wake.wait_for(lock, std::chrono::seconds(1), [this] { return stop || !tracing || clear; });
        } else {
            if (capturing) {
                capturing = false;
                lock.unlock();
                // Takes what was written since the previous pass, before the capture ends.
                ios_log_collect();
                ios_log_capture_stop();
                lock.lock();
            }
            wake.wait(lock, [this] { return stop || tracing; });
        }
    }
}
