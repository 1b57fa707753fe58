#pragma once

// Keeps connections that have not sent a complete request from holding the REST servers' shared pool
// threads. Poco gives each connection a pool thread from its accept on, and the thread blocks while the
// request's head and body come in; sixteen peers that send a byte now and then would hold every thread,
// and no softphone would be answered. Each connection is watched while it awaits a request (from its
// accept, and again after each answer): one that has sent no complete request within the time limit is
// closed, and over the per-peer or the overall limit the oldest awaiting one (of that peer, else of all)
// is closed for the newcomer. A connection whose request is being served is never touched.

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/logkeeper/log_manager.h"

namespace BrowserCallListener {

struct GuardLimits {
    // From the accept, or from the last answer, to a complete request (head and body).
    std::chrono::milliseconds requestTime{5000};
    // Connections awaiting a request, of one peer address and of all: below the pool's sixteen threads,
    // so that a complete request always finds one.
    size_t perPeer = 8;
    size_t total = 12;
};

class ConnectionGuard {
public:
    explicit ConnectionGuard(std::shared_ptr<kolt_sdk::logmanager::ILogManager> log, GuardLimits limits = {});
    // Stops the watch; connections still listed are left to their servers.
    ~ConnectionGuard();

    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // A connection just accepted (the server's accept thread): watched from now on.
    void Admit(const Poco::Net::StreamSocket& socket);
    // The admitted connection runs on the calling thread from now until Leave.
    void Enter(const Poco::Net::StreamSocket& socket);
    // Before the connection's socket is closed.
    void Leave();

    // On a connection's thread, between Enter and Leave; no-ops elsewhere.
    static void RequestArrived();
    static void AnswerSent();

    // Connections awaiting a request now.
    size_t Awaiting() const;
    const GuardLimits& Limits() const { return m_limits; }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        std::string key;  // server port and peer address with port
        std::string peer; // peer address
        int fd = -1;      // a duplicate: the socket stays the same one while it is listed
        bool running = false;
        bool awaiting = true;
        bool closed = false;
        Clock::time_point deadline;
    };

    void SetAwaiting(uint64_t id, bool awaiting);
    // Shuts the connection down; an entry whose connection does not run yet is dropped. Under m_mutex.
    void CloseLocked(std::map<uint64_t, Entry>::iterator entry, const std::string& why);
    // The awaiting entry to close for a newcomer, of peer when it is not empty: the one with the earliest
    // deadline among those with nothing unread, else among all. A request that waits unread for its
    // thread is kept, however many connections come after it. Under m_mutex.
    std::map<uint64_t, Entry>::iterator OldestAwaitingLocked(const std::string& peer);
    void Watch();
    void Log(int level, const std::string& text) const;

    const GuardLimits m_limits;
    const std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, Entry> m_entries; // under m_mutex
    std::map<std::string, uint64_t> m_byKey;
    uint64_t m_nextId = 1;
    bool m_stop = false;
    std::thread m_watch;
};

} // namespace BrowserCallListener
