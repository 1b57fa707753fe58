#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::vsfbridge {

// The listener's view of the VSF bridge factory. Both calls come from the listener's threads.
class IVSFEventListener {
public:
    // An accepted connection; the callee owns the descriptor from here on. Accept thread.
    virtual void VendorSoftphoneConnected(int socket) = 0;
    // The listener had to take another port than the one asked for. Creating thread.
    virtual void TcpPortModified(int port) = 0;
    virtual ~IVSFEventListener() = default;
};

} // namespace kolt_sdk::vsfbridge

namespace VSFConnectionListener {

// The process-wide TCP listener of the VSF bridge on 127.0.0.1. When the configured port cannot be
// bound it takes one the system chooses and reports it. One accept thread hands every connection to the
// factory, and the next connection is accepted only when the factory has returned.
class CVSFConnectionListener {
public:
    // Sets the alive flag; creates the listener on the first call, later calls return it and ignore
    // their arguments.
    static std::shared_ptr<CVSFConnectionListener> getInstance(kolt_sdk::vsfbridge::IVSFEventListener* factory,
                                                               int port,
                                                               std::shared_ptr<kolt_sdk::logmanager::ILogManager> log);

    CVSFConnectionListener(kolt_sdk::vsfbridge::IVSFEventListener* factory, int port,
                           std::shared_ptr<kolt_sdk::logmanager::ILogManager> log);
    ~CVSFConnectionListener();

    CVSFConnectionListener(const CVSFConnectionListener&) = delete;
    CVSFConnectionListener& operator=(const CVSFConnectionListener&) = delete;

    // Starts the accept thread when it does not run and a listening socket exists.
    void startAcceptingVSFConnection();
    // Closes the listening socket once the accept thread is gone.
    void closeConnection();
    // The stop sequence: the accept thread ends and is joined, the socket is closed and the
    // process-wide reference given up. Refused connections from then on.
    void destroy();
    // The port bound; 0 when there is no socket.
    int GetPort() const;

private:
    void initiateVSFListener(int port);
    void startAccept();
    void Log(int level, const char* component, int line, const std::string& text) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // ends the pause after a failed accept
    int m_nSocket = -1;             // under m_mutex; read by the accept thread
    int m_nPort = 0;                // under m_mutex
    std::thread m_acceptThread;     // started and joined on the creating and destroying threads
    kolt_sdk::vsfbridge::IVSFEventListener* const m_pEventListener;
    const std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;

    static std::mutex ms_mutex;
    static std::shared_ptr<CVSFConnectionListener> ms_hActiveInstance;
    static std::atomic<bool> m_boAlive;
};

} // namespace VSFConnectionListener
