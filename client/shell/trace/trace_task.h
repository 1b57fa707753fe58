#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// The save-log passes: while tracing is on, a thread collects the captured output into the trace
// files once a second (deleting them first after a clear-logs request); tracing off ends the passes
// and stops the capture. A clear-logs request while tracing is off deletes nothing until tracing is
// next switched on.
class TraceTask {
public:
    TraceTask() = default;
    ~TraceTask();
    TraceTask(const TraceTask&) = delete;
    TraceTask& operator=(const TraceTask&) = delete;

    // "CPU/SAVE-LOG": a non-empty value switches tracing on.
    void SetTracing(bool on);
    // "CPU/CLEAR-LOGS": the next pass deletes the trace files first (none runs while tracing is off).
    void ClearLogs();
    // Ends the passes (the shutdown path collects once more itself).
    void Stop();

private:
    void Passes();

    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool tracing = false, clear = false, stop = false;
};
