/*
 * Shares one socket descriptor between a reader, writers and whoever closes it. Send and Receive
 * bracket their system calls with Acquire and Release, which count users under m_mutex; the
 * descriptor is reset by Close when that count is zero, otherwise by the Release that brings it to
 * zero. m_mutex is not held across send, recv or poll, so Close and Shutdown get through while a
 * call blocks.
 */
#include "sdk/adapters/vsf/vsf_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace kolt_sdk::vsfbridge {

VsfConnection::VsfConnection(int descriptor, std::chrono::milliseconds stallLimit)
    : m_stallLimit(stallLimit), m_fd(descriptor) {}

VsfConnection::~VsfConnection() {
    Close();
}

int VsfConnection::Acquire() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing || !m_fd.valid()) return -1;
    ++m_users;
    return m_fd.get();
}

void VsfConnection::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With a reader and a writer inside when Close runs, m_users goes from 2 to 1 to 0, and the
    // second Release closes the descriptor.
    if (--m_users == 0 && m_closing) m_fd.reset();
}

ssize_t VsfConnection::Send(const std::string& document) {
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    int fd = Acquire();
    if (fd < 0) return 0;
    using Clock = std::chrono::steady_clock;
    size_t sent = 0;
    bool failed = false;
    auto deadline = Clock::now() + m_stallLimit;
    while (sent < document.size()) {
        // Never blocking in send: a peer that stops reading must not hold the device library's callback
        // thread longer than the stall limit.
        ssize_t n = ::send(fd, document.data() + sent, document.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            // Progress renews the whole limit: at 2000 ms, a peer that takes a few bytes every
            // second is not cut off, however long the document.
            deadline = Clock::now() + m_stallLimit;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                ::shutdown(fd, SHUT_RDWR); // the reader ends as if the peer had closed
                failed = true;
                break;
            }
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                failed = true;
                break;
            }
            // Whether poll timed out, was interrupted or saw an event, the next send decides;
            // after a timeout it gets one last try before the deadline test.
            continue;
        }
        failed = true;
        break;
    }
    Release();
    return failed ? -1 : static_cast<ssize_t>(sent);
}

ssize_t VsfConnection::Receive(char* buffer, size_t size) {
    int fd = Acquire();
    if (fd < 0) return 0;
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    Release();
    return n;
}

void VsfConnection::Shutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_closing && m_fd.valid()) ::shutdown(m_fd.get(), SHUT_RDWR);
}

void VsfConnection::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing) return;
    m_closing = true;
    if (!m_fd.valid()) return;
    // Wakes a blocked reader and a stalled writer; the last of them closes.
    ::shutdown(m_fd.get(), SHUT_RDWR);
    if (m_users == 0) m_fd.reset();
}

bool VsfConnection::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_closing && m_fd.valid();
}

int VsfConnection::Descriptor() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closing ? -1 : m_fd.get();
}

} // namespace kolt_sdk::vsfbridge
