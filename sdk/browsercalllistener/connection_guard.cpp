#include "sdk/browsercalllistener/connection_guard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Exception.h>

#include <utility>

namespace BrowserCallListener {

using kolt_sdk::logmanager::LOG_WARNING;

namespace {

// The connection that runs on this thread: a pool thread serves one connection from Enter to Leave.
struct Binding {
    ConnectionGuard* guard = nullptr;
    uint64_t id = 0;
};
thread_local Binding t_binding;

// "<server port> <peer address:port>", the same for the accept thread and the connection's thread.
bool KeyOf(const Poco::Net::StreamSocket& socket, std::string& key, std::string& peer) {
    try {
        const Poco::Net::SocketAddress remote = socket.peerAddress();
        peer = remote.host().toString();
        key = std::to_string(socket.address().port()) + " " + remote.toString();
        return true;
    } catch (const Poco::Exception&) {
        return false; // the peer has gone already
    }
}

} // namespace

ConnectionGuard::ConnectionGuard(std::shared_ptr<kolt_sdk::logmanager::ILogManager> log, GuardLimits limits)
    : m_limits(limits), m_pLogManager(std::move(log)) {
    m_watch = std::thread(&ConnectionGuard::Watch, this);
}

ConnectionGuard::~ConnectionGuard() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_watch.join();
    for (auto& [id, entry] : m_entries) ::close(entry.fd);
}

void ConnectionGuard::Log(int level, const std::string& text) const {
    if (m_pLogManager) m_pLogManager->Log(level, "ConnectionGuard", __LINE__, text);
}

void ConnectionGuard::Admit(const Poco::Net::StreamSocket& socket) {
    std::string key, peer;
    if (!KeyOf(socket, key, peer)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The same peer port again: the earlier connection was dropped unrun (its server's queue was full).
    if (auto stale = m_byKey.find(key); stale != m_byKey.end()) {
        auto entry = m_entries.find(stale->second);
        if (entry != m_entries.end()) {
            ::close(entry->second.fd);
            m_entries.erase(entry);
        }
        m_byKey.erase(stale);
    }
    size_t ofPeer = 0, awaiting = 0;
    for (const auto& [id, entry] : m_entries) {
        if (!entry.awaiting) continue;
        ++awaiting;
        if (entry.peer == peer) ++ofPeer;
    }
    if (ofPeer >= m_limits.perPeer) {
        CloseLocked(OldestAwaitingLocked(peer), "Closed the oldest of " + std::to_string(ofPeer) + " connections of " +
                                                    peer + " that await a request");
    } else if (awaiting >= m_limits.total) {
        CloseLocked(OldestAwaitingLocked(""),
                    "Closed the oldest of " + std::to_string(awaiting) + " connections that await a request");
    }
    const int fd = ::fcntl(socket.impl()->sockfd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return; // out of descriptors: served unwatched rather than refused
    const uint64_t id = m_nextId++;
    Entry& entry = m_entries[id];
    entry.key = key;
    entry.peer = peer;
    entry.fd = fd;
    entry.deadline = Clock::now() + m_limits.requestTime;
    m_byKey[key] = id;
    m_changed.notify_all();
}

void ConnectionGuard::Enter(const Poco::Net::StreamSocket& socket) {
    t_binding = {};
    std::string key, peer;
    if (!KeyOf(socket, key, peer)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_byKey.find(key);
    if (found == m_byKey.end()) return; // closed before it ran: its socket is shut down
    auto entry = m_entries.find(found->second);
    if (entry == m_entries.end()) return;
    entry->second.running = true;
    t_binding = {this, found->second};
}

void ConnectionGuard::Leave() {
    const Binding binding = std::exchange(t_binding, {});
    if (binding.guard != this) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto entry = m_entries.find(binding.id);
    if (entry == m_entries.end()) return;
    ::close(entry->second.fd);
    auto key = m_byKey.find(entry->second.key);
    if (key != m_byKey.end() && key->second == binding.id) m_byKey.erase(key);
    m_entries.erase(entry);
}

void ConnectionGuard::RequestArrived() {
    if (t_binding.guard) t_binding.guard->SetAwaiting(t_binding.id, false);
}

void ConnectionGuard::AnswerSent() {
    if (t_binding.guard) t_binding.guard->SetAwaiting(t_binding.id, true);
}

void ConnectionGuard::SetAwaiting(uint64_t id, bool awaiting) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto entry = m_entries.find(id);
    if (entry == m_entries.end() || entry->second.closed) return;
    entry->second.awaiting = awaiting;
    if (awaiting) entry->second.deadline = Clock::now() + m_limits.requestTime;
    m_changed.notify_all();
}

size_t ConnectionGuard::Awaiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& [id, entry] : m_entries) count += entry.awaiting ? 1 : 0;
    return count;
}

std::map<uint64_t, ConnectionGuard::Entry>::iterator ConnectionGuard::OldestAwaitingLocked(const std::string& peer) {
    auto oldest = m_entries.end();
    auto oldestUnread = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (!it->second.awaiting || (!peer.empty() && it->second.peer != peer)) continue;
        int unread = 0;
        auto& pick = ::ioctl(it->second.fd, FIONREAD, &unread) == 0 && unread > 0 ? oldestUnread : oldest;
        if (pick == m_entries.end() || it->second.deadline < pick->second.deadline) pick = it;
    }
    return oldest != m_entries.end() ? oldest : oldestUnread;
}

void ConnectionGuard::CloseLocked(std::map<uint64_t, Entry>::iterator entry, const std::string& why) {
    if (entry == m_entries.end()) return;
    Log(LOG_WARNING, why + ": " + entry->second.key);
    // The connection's blocked read ends at once; its thread then closes the socket.
    ::shutdown(entry->second.fd, SHUT_RDWR);
    entry->second.awaiting = false;
    entry->second.closed = true;
    if (entry->second.running) return; // left listed until Leave, so that the descriptor stays this socket
    ::close(entry->second.fd);
    m_byKey.erase(entry->second.key);
    m_entries.erase(entry);
}

void ConnectionGuard::Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            auto current = it++;
            if (!current->second.awaiting) continue;
            if (current->second.deadline <= now) {
                CloseLocked(current, "Closed a connection that sent no complete request within " +
                                         std::to_string(m_limits.requestTime.count()) + " ms");
                continue;
            }
            if (current->second.deadline < next) next = current->second.deadline;
        }
        if (next == Clock::time_point::max()) {
            m_changed.wait(lock);
        } else {
            m_changed.wait_until(lock, next);
        }
    }
}

} // namespace BrowserCallListener
