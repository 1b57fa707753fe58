#pragma once

// How much one websocket softphone may leave unread. A softphone that sends requests and never reads
// would otherwise have their acknowledgements queued without end; over the bound it is read no more and
// dropped.
//
// The websocket library counts a connection's queued bytes without a lock on the reading side: it
// changes the count under its write lock when a message is queued (on the sending thread) and when the
// connection's io thread writes. So every send and close of ours takes this lock, and the io thread takes
// it to read the count; the library's own writes run on the io thread.

#include <cstddef>
#include <mutex>

namespace BrowserCallListener {

class WsSendLimit {
public:
    // Acknowledgements are a few hundred bytes: a softphone that reads is never near this, and the
    // kernel's socket buffers take megabytes before anything is queued here.
    static constexpr size_t kMaxQueuedBytes = size_t{1} << 20;

    // Held across every send or close of ours.
    static std::mutex& Lock();

    // The connection's queued bytes; on its io thread only.
    template <class Connection>
    static size_t Queued(const Connection& connection) {
        std::lock_guard<std::mutex> lock(Lock());
        return connection.get_buffered_amount();
    }
};

} // namespace BrowserCallListener
