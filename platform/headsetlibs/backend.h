#pragma once

// What the three library stand-ins share, inside the simulator's library: their callback threads,
// the record of calls made into them, and the simulator's devices and switches. Not for the program.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/headsetlibs/simulator.h"

namespace headsetlibs {

// One thread of a library running posted callbacks first in first out; counted for WaitUntilIdle.
class CallbackThread {
public:
    CallbackThread();
    ~CallbackThread(); // drops queued work, waits for the running item
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;
    void Post(std::function<void()> work);

private:
    void Run();
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::thread thread;
};

// A library stand-in, told of the simulator's devices and reports.
class Backend {
public:
    virtual ~Backend() = default;
    virtual void Attached(const Device& device) = 0;
    virtual void Detached(const Device& device) = 0;
    virtual void Report(const Device& device, uint16_t usage, uint8_t value) = 0;
    // Library-specific events: "button", "action", "callstate", "flood" with their numbers.
    virtual bool Event(const Device& device, const std::string& kind, const std::vector<int32_t>& values) = 0;
};

// A library registers itself while it is loaded.
void RegisterBackend(Maker maker, Backend* backend);
void UnregisterBackend(Maker maker);
Maker MakerOfVendor(uint16_t vendorId, bool* known);
// The attached devices of a maker, in attach order.
std::vector<Device> DevicesOf(Maker maker);
// A library handed something out (+1) or got it back (-1).
void Handed(int delta);
void Record(Maker maker, const std::string& operation, std::vector<std::string> args = {});
bool InitializeFails(Maker maker);
// True when the lock is refused this time (counts one refusal down).
bool TakeLockRefusal();
// Work on library threads, counted for WaitUntilIdle.
void ActivityAdd();
void ActivityDone();

std::string Number(long long value);

} // namespace headsetlibs
