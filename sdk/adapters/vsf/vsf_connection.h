#pragma once

// One accepted VSF connection. It owns the descriptor, and every document written to the softphone
// (the bridge's answers, the call-control listener's events) goes through it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "sdk/base/posix_io.h"

namespace kolt_sdk::vsfbridge {

// Writes run on the receive thread, the executor and the device library's callback threads; one mutex
// keeps their documents whole and in one piece each. The descriptor is closed once and only when no
// call is using it: a number the system hands out again must never receive another softphone's
// events. Any thread.
class VsfConnection {
public:
    static constexpr std::chrono::milliseconds kDefaultStallLimit{2000};

    // Takes over descriptor (a connected stream socket). stallLimit: how long a write may make no
    // progress before the connection is shut down.
    explicit VsfConnection(int descriptor, std::chrono::milliseconds stallLimit = kDefaultStallLimit);
    ~VsfConnection();

    VsfConnection(const VsfConnection&) = delete;
    VsfConnection& operator=(const VsfConnection&) = delete;

    // Writes all of document. Returns its length once it is written, 0 when the connection is closed
    // (nothing written), -1 when the peer is gone or the write stalled for the limit; a stalled
    // connection is shut down, so its reader ends as if the peer had closed. Never raises SIGPIPE.
    ssize_t Send(const std::string& document);
    // One read of at most size bytes, blocking: the result of recv (0 when the peer closed or the
    // connection was shut down or closed).
    ssize_t Receive(char* buffer, size_t size);
    // Shuts both directions down: a blocked Receive returns 0 and later sends fail. The descriptor
    // stays open until Close.
    void Shutdown();
    // Shuts down and closes the descriptor once no call uses it any more; later calls do nothing.
    void Close();

    bool IsOpen() const;
    // The descriptor, -1 once Close was called.
    int Descriptor() const;

private:
    // The descriptor for one call, counted as in use; -1 once closing.
    int Acquire();
    void Release();

    const std::chrono::milliseconds m_stallLimit;
    std::mutex m_writeMutex; // one document at a time, held across the whole write
    mutable std::mutex m_mutex;
    common_utils::UniqueFd m_fd; // under m_mutex
    int m_users = 0;             // calls inside send or recv; under m_mutex
    bool m_closing = false;      // under m_mutex
};

} // namespace kolt_sdk::vsfbridge
