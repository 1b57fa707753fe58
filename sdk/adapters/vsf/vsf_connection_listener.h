#pragma once

#include <memory>
#include <mutex>

#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::vsfbridge {

// The listener's view of the VSF bridge factory.
class IVSFEventListener {
public:
    virtual ~IVSFEventListener() = default;
    // The listener had to take another port than the one asked for.
    virtual void TcpPortModified(int port) = 0;
};

} // namespace kolt_sdk::vsfbridge

namespace VSFConnectionListener {

// The process-wide TCP listener of the VSF bridge on 127.0.0.1. When the configured port cannot be
// bound it takes one the system chooses and reports it. Accepting connections, and the connection
// adapters they become, join with the VSF protocol; until then connections wait in the backlog.
class CVSFConnectionListener {
public:
    // Creates the listener on the first call; later calls return it and ignore their arguments.
    static std::shared_ptr<CVSFConnectionListener> getInstance(kolt_sdk::vsfbridge::IVSFEventListener* factory,
                                                               int port,
                                                               std::shared_ptr<kolt_sdk::logmanager::ILogManager> log);

    CVSFConnectionListener(kolt_sdk::vsfbridge::IVSFEventListener* factory, int port,
                           std::shared_ptr<kolt_sdk::logmanager::ILogManager> log);
    ~CVSFConnectionListener();

    CVSFConnectionListener(const CVSFConnectionListener&) = delete;
    CVSFConnectionListener& operator=(const CVSFConnectionListener&) = delete;

    // Closes the listening socket.
    void closeConnection();
    // Closes the socket and gives up the process-wide reference.
    void destroy();
    // The port bound; 0 when there is no socket.
    int GetPort() const;

private:
    void initiateVSFListener(int port);
    void Log(int level, const char* component, int line, const std::string& text) const;

    mutable std::mutex m_mutex;
    int m_nSocket = -1;
    int m_nPort = 0;
    kolt_sdk::vsfbridge::IVSFEventListener* const m_pEventListener;
    const std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;

    static std::mutex ms_mutex;
    static std::shared_ptr<CVSFConnectionListener> ms_hActiveInstance;
};

} // namespace VSFConnectionListener
