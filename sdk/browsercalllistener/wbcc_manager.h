#pragma once

#include <memory>
#include <mutex>

#include "platform/logkeeper/log_manager.h"
#include "sdk/browsercalllistener/wbcc_factory.h"

namespace BrowserCallListener {

class WBCCManagerImpl;

// The browser call listener: the loopback REST (HTTP, HTTPS) and websocket (ws, wss) servers through
// which browser softphones reach the service, on two fixed port sets:
//   HTTP 41085 and 41081, HTTPS 41086 and 41082, ws 41087 and 41083, wss 41088 and 41084.
// Built whole by the constructor (listening, not yet accepting); StartServices starts accepting,
// StopServices stops every server and joins its threads; the destructor tears everything down, with or
// without a StopServices before it.
class CWBCCManager {
public:
    // The four port numbers are not used: the port sets are fixed. Throws the network library's
    // exception when a plain HTTP port cannot be bound.
    CWBCCManager(std::shared_ptr<kolt_sdk::logmanager::ILogManager> log, IWBCCFactory* factory, unsigned int,
                 unsigned int, unsigned int, unsigned int);
    ~CWBCCManager();

    CWBCCManager(const CWBCCManager&) = delete;
    CWBCCManager& operator=(const CWBCCManager&) = delete;

    // Both true when the manager holds its implementation.
    bool StartServices();
    bool StopServices();
    // Started and not stopped since.
    bool AreServicesRunning() const;

    // Held by StopServices, after the bridge's own lock and before the implementation's.
    static std::mutex m_mutexWbccM;

private:
    std::unique_ptr<WBCCManagerImpl> m_pImpl;
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;
    mutable std::mutex m_runningMutex;
    bool m_bRunning = false;
};

} // namespace BrowserCallListener
