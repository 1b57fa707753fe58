#pragma once

#include <memory>
#include <mutex>

#include "platform/logkeeper/log_manager.h"

namespace BrowserCallListener {

// What the listener asks of the browser phone bridge when it meets a browser softphone. The requests
// (REST roots and websocket handlers) join with the listener's servers.
class IWBCCFactory {
public:
    virtual ~IWBCCFactory() = default;
};

// The browser call listener: the local REST and websocket servers through which browser softphones
// reach the service. So far it keeps whether its services were started; the servers join it later,
// so no port is opened yet.
class CWBCCManager {
public:
    // The four ports are not used: the listener's ports are its own.
    CWBCCManager(std::shared_ptr<kolt_sdk::logmanager::ILogManager> log, IWBCCFactory* factory, unsigned int,
                 unsigned int, unsigned int, unsigned int);
    ~CWBCCManager() = default;

    CWBCCManager(const CWBCCManager&) = delete;
    CWBCCManager& operator=(const CWBCCManager&) = delete;

    bool StartServices();
    bool StopServices();
    bool AreServicesRunning() const;

    static std::mutex m_mutexWbccM;

private:
    void Log(const char* component, int line, const std::string& text) const;

    const std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_pLogManager;
    IWBCCFactory* const m_pFactory;
    mutable std::mutex m_mutex;
    bool m_bRunning = false;
};

} // namespace BrowserCallListener
