#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/logkeeper/log_manager.h"

namespace kolt_sdk::uconebridge {

class IProcessObserver {
public:
    virtual ~IProcessObserver() = default;
    virtual void ProcessStarted() = 0;
    virtual void ProcessEnded() = 0;
};

// The bridge's registry of process observers. It watches no process and never calls an observer: the
// UC-One connection registers again on its own timer instead.
class ProcessTracker {
public:
    // The one instance; later calls ignore their argument.
    static std::shared_ptr<ProcessTracker> CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager);
    static void DestroyInstance();

    explicit ProcessTracker(std::shared_ptr<logmanager::ILogManager> logManager);

    void AddObserver(const std::string& processName, IProcessObserver* observer) const;
    void RemoveObserver(const std::string& processName, IProcessObserver* observer) const;
    void Initialize();
    void UnInitialize();

private:
    void ProcessTrackerServiceProcedure();
    void Log(const char* component, const std::string& text) const;

    std::shared_ptr<logmanager::ILogManager> m_logManager;
    std::thread m_thread; // never started

    static std::shared_ptr<ProcessTracker> m_pProcessTrackInstance;
    static std::mutex m_mutexPrTr;
};

} // namespace kolt_sdk::uconebridge
