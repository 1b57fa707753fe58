/*
 * Keeps the headsets, calls, mute state and event handler of one softphone and hands out copies,
 * so no reference to guarded data outlives its lock. Lookups and conditional clears are done
 * within one hold of a mutex, so no other thread can slip between test and change. No method here
 * takes two of the mutexes itself. Headset and login announcements are passed in as callbacks and
 * run with the mutex of their group held, so a callback must not call back into that group.
 */
#include "sdk/adapters/browserphone/browser_call_state.h"

#include <algorithm>

namespace kolt_sdk::browserphonebridge {

bool BrowserCallState::AddHeadset(const DeviceInfo& device, const std::function<void()>& announce) {
    std::lock_guard<std::mutex> lock(m_mutexHeadsetList);
    // The instance id alone decides: a listed headset that arrives again with other details keeps
    // its first record.
    for (const auto& listed : m_vecAvailableHeadsets)
        if (listed.deviceInstanceId == device.deviceInstanceId) return false;
    m_vecAvailableHeadsets.push_back(device);
    announce();
    return true;
}

void BrowserCallState::RemoveHeadset(const std::string& instanceId, bool announceFirst,
                                     const std::function<void()>& announce) {
    std::lock_guard<std::mutex> lock(m_mutexHeadsetList);
    // Either way announce runs exactly once, even when no listed headset has the id.
    if (announceFirst) announce();
    m_vecAvailableHeadsets.erase(
        std::remove_if(m_vecAvailableHeadsets.begin(), m_vecAvailableHeadsets.end(),
                       [&](const DeviceInfo& listed) { return listed.deviceInstanceId == instanceId; }),
        m_vecAvailableHeadsets.end());
    if (!announceFirst) announce();
}

std::string BrowserCallState::MatchingInstanceId(const std::string& devicePath) const {
    std::lock_guard<std::mutex> lock(m_mutexHeadsetList);
    for (const auto& listed : m_vecAvailableHeadsets)
        if (m_samePath(listed.headsetName, devicePath)) return listed.deviceInstanceId;
    // Empty means no match. With several matches the earliest arrival wins.
    return {};
}

std::string BrowserCallState::DevicePathOf(const std::string& instanceId) const {
    std::lock_guard<std::mutex> lock(m_mutexHeadsetList);
    for (const auto& listed : m_vecAvailableHeadsets)
        if (listed.deviceInstanceId == instanceId) return listed.headsetName;
    return {};
}

void BrowserCallState::SetActiveCallID(const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_strActiveCallID = callId;
}

std::string BrowserCallState::ActiveCallID() const {
    std::lock_guard<std::mutex> lock(m_mutexState);
    return m_strActiveCallID;
}

bool BrowserCallState::ClearActiveCallIf(const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // With "a" active, clearing "b" returns false and leaves "a" in place.
    if (m_strActiveCallID != callId) return false;
    m_strActiveCallID.clear();
    return true;
}

void BrowserCallState::SetIncomingCall(const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // There is one slot: if "b" rings after "a", "a" is forgotten, and a later
    // RemoveIncomingCall("a") leaves "b" alone.
    m_strIncomingCallID = callId;
}

void BrowserCallState::RemoveIncomingCall(const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    if (m_strIncomingCallID == callId) m_strIncomingCallID.clear();
}

std::string BrowserCallState::IncomingCall() const {
    std::lock_guard<std::mutex> lock(m_mutexState);
    return m_strIncomingCallID;
}

void BrowserCallState::SetMuted(bool muted) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_boMuteStatus = muted;
}

bool BrowserCallState::Muted() const {
    std::lock_guard<std::mutex> lock(m_mutexState);
    return m_boMuteStatus;
}

void BrowserCallState::SetActiveHeadsetPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_strWSActiveHeadsetPath = path;
}

std::string BrowserCallState::ActiveHeadsetPath() const {
    std::lock_guard<std::mutex> lock(m_mutexState);
    return m_strWSActiveHeadsetPath;
}

void BrowserCallState::SetActiveInstanceId(const std::string& instanceId) {
    std::lock_guard<std::mutex> lock(m_mutexState);
    m_strKoltActiveInstanceId = instanceId;
}

std::string BrowserCallState::ActiveInstanceId() const {
    std::lock_guard<std::mutex> lock(m_mutexState);
    return m_strKoltActiveInstanceId;
}

void BrowserCallState::SetEventHandler(EventHandler handler) {
    // Locals are destroyed in reverse order, so declaring this before the guard makes the old
    // handler's release come after the unlock.
    EventHandler replaced; // released outside the lock
    std::lock_guard<std::mutex> lock(m_mutexState);
    replaced.swap(m_pSoftphoneEventHandler);
    m_pSoftphoneEventHandler = std::move(handler);
}

BrowserCallState::EventHandler BrowserCallState::Handler() const {
    std::lock_guard<std::mutex> lock(m_mutexState);
    // The copy shares ownership, so the caller can go on using the handler after another thread
    // replaces it.
    return m_pSoftphoneEventHandler;
}

void BrowserCallState::ReportLogin(bool loggedIn, const std::function<void(bool)>& report) {
    std::lock_guard<std::mutex> lock(m_mutexReport);
    report(loggedIn);
    // Stored after the report returns, so a report that throws leaves the earlier value.
    m_boReportedLoggedIn = loggedIn;
}

void BrowserCallState::ReportLoggedOutIfLoggedIn(const std::function<void(bool)>& report) {
    std::lock_guard<std::mutex> lock(m_mutexReport);
    // Also silent before the first login report and on a second call in a row.
    if (!m_boReportedLoggedIn) return;
    report(false);
    m_boReportedLoggedIn = false;
}

} // namespace kolt_sdk::browserphonebridge
