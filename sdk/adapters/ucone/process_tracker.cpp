/*
 * Hands out one shared tracker object that logs its creation, initialization and uninitialization;
 * adding or removing an observer has no effect.
 */
#include "sdk/adapters/ucone/process_tracker.h"

namespace kolt_sdk::uconebridge {

std::shared_ptr<ProcessTracker> ProcessTracker::m_pProcessTrackInstance;
std::mutex ProcessTracker::m_mutexPrTr;

std::shared_ptr<ProcessTracker> ProcessTracker::CreateInstance(std::shared_ptr<logmanager::ILogManager> logManager) {
    // Check and creation happen under one lock, so two first callers at the same time get the same
    // object.
    std::lock_guard<std::mutex> lock(m_mutexPrTr);
    if (!m_pProcessTrackInstance) m_pProcessTrackInstance = std::make_shared<ProcessTracker>(std::move(logManager));
    return m_pProcessTrackInstance;
}

void ProcessTracker::DestroyInstance() {
    std::lock_guard<std::mutex> lock(m_mutexPrTr);
    // Drops only the class's own reference: existing holders keep their tracker alive, while the
    // next CreateInstance builds a new one with the log manager passed then.
    m_pProcessTrackInstance.reset();
}

ProcessTracker::ProcessTracker(std::shared_ptr<logmanager::ILogManager> logManager)
    : m_logManager(std::move(logManager)) {
    Log("ProcessTracker", "Creating Process Tracker for BroadSoft");
}

void ProcessTracker::Log(const char* component, const std::string& text) const {
    if (m_logManager) m_logManager->Log(logmanager::LOG_DEBUG, component, __LINE__, text);
}

void ProcessTracker::AddObserver(const std::string&, IProcessObserver*) const {}
void ProcessTracker::RemoveObserver(const std::string&, IProcessObserver*) const {}

void ProcessTracker::Initialize() {
    Log(__func__, "Initialization Started");
}

void ProcessTracker::UnInitialize() {
    Log(__func__, "Uninitialize");
}

void ProcessTracker::ProcessTrackerServiceProcedure() {}

} // namespace kolt_sdk::uconebridge
