/*
 * Turns inotify events of one folder into calls of the stored callback, made on a thread that
 * Start creates and the destructor ends. That thread sleeps in poll on two descriptors, the
 * inotify queue and an eventfd. A write to the eventfd wakes it and makes it return.
 */
#include "platform/capture/device_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace capture {

DeviceWatch::DeviceWatch(std::function<void(const std::string&, bool)> changed) : m_changed(std::move(changed)) {}

DeviceWatch::~DeviceWatch() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stop, &one, sizeof(one));
        // Joined before the closes below, since Run uses both descriptors until it returns.
        m_thread.join();
    }
    if (m_inotify >= 0) ::close(m_inotify);
    if (m_stop >= 0) ::close(m_stop);
}

bool DeviceWatch::Start(const std::string& folder) {
    if (m_thread.joinable()) return true;
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_inotify < 0 || m_stop < 0) return false;
    // Nodes appear by creation or by a rename into place, and leave by removal or a rename away.
    if (::inotify_add_watch(m_inotify, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0)
        return false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void DeviceWatch::Run() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const ssize_t n = ::read(m_inotify, buffer, sizeof(buffer));
        // The descriptor is non-blocking, so an empty queue gives -1 here and the loop goes back
        // to poll.
        if (n <= 0) continue;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events vary in length: a fixed header, then len bytes of name padded with nulls,
            // hence strnlen below.
            at += sizeof(inotify_event) + e->len;
            if (e->len == 0 || at > n) continue;
            const std::string name(e->name, strnlen(e->name, e->len));
            if (name.rfind("video", 0) != 0) continue;
            m_changed(name, (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0);
        }
    }
}

} // namespace capture
