#pragma once

// Arrivals and removals of video device nodes in a folder (/dev), from inotify, on a thread of the
// watch's own.

#include <functional>
#include <string>
#include <thread>

namespace capture {

class DeviceWatch {
public:
    // changed(node name, arrived) for each video* node created or removed; after Start returns
    // true until the watch is destroyed.
    explicit DeviceWatch(std::function<void(const std::string&, bool)> changed);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    bool Start(const std::string& folder = "/dev");

private:
    void Run();

    std::function<void(const std::string&, bool)> m_changed;
    int m_inotify = -1;
    int m_stop = -1; // eventfd that ends the thread
    std::thread m_thread;
};

} // namespace capture
