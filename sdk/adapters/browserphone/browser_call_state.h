#pragma once

// The call bookkeeping of one browser softphone, shared by its call-control listener (on the device
// library's threads) and its adapter (on the executor and the websocket io threads). Two locks: the list
// lock guards the headsets, the state lock everything else. Callers copy what they need out and make
// their calls to the softphone, the library and the hub with neither lock held, except the headset
// list operations, which send their message under the list lock so that one headset is announced once.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "sdk/common/sp_adapter_interfaces.h"

namespace kolt_sdk::browserphonebridge {

class BrowserCallState {
public:
    using DeviceInfo = kolt::callcontrol::sdk::DeviceInfo;
    using EventHandler = std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler>;
    using PathCompare = std::function<bool(const std::string&, const std::string&)>;

    explicit BrowserCallState(PathCompare samePath) : m_samePath(std::move(samePath)) {}

    // ---- headsets ----
    // Appends the headset unless one with its instance id is listed; then runs announce under the list
    // lock. False (nothing run) when it was listed.
    bool AddHeadset(const DeviceInfo& device, const std::function<void()>& announce);
    // Removes every headset with the instance id; announce runs under the list lock, before the removal
    // when announceFirst, else after it.
    void RemoveHeadset(const std::string& instanceId, bool announceFirst, const std::function<void()>& announce);
    std::string MatchingInstanceId(const std::string& devicePath) const;
    std::string DevicePathOf(const std::string& instanceId) const;

    // ---- calls and state ----
    void SetActiveCallID(const std::string& callId);
    std::string ActiveCallID() const;
    // Empties the active call when it is callId; whether it was.
    bool ClearActiveCallIf(const std::string& callId);
    void SetIncomingCall(const std::string& callId);
    void RemoveIncomingCall(const std::string& callId);
    std::string IncomingCall() const;
    void SetMuted(bool muted);
    bool Muted() const;
    void SetActiveHeadsetPath(const std::string& path);
    std::string ActiveHeadsetPath() const;
    void SetActiveInstanceId(const std::string& instanceId);
    std::string ActiveInstanceId() const;
    void SetEventHandler(EventHandler handler);
    EventHandler Handler() const;

    // ---- what the hub last heard of this softphone's login ----
    // Reports loggedIn through report, in order with the other reports; remembers it.
    void ReportLogin(bool loggedIn, const std::function<void(bool)>& report);
    // Reports "not logged in" when the last report was "logged in": the library's own report of a logout is
    // lost when the adapter deletes its instance at once.
    void ReportLoggedOutIfLoggedIn(const std::function<void(bool)>& report);

private:
    const PathCompare m_samePath;

    mutable std::mutex m_mutexHeadsetList;
    std::vector<DeviceInfo> m_vecAvailableHeadsets; // one per instance id, in order of arrival

    mutable std::mutex m_mutexState;
    std::string m_strWSActiveHeadsetPath;
    std::string m_strKoltActiveInstanceId;
    std::string m_strIncomingCallID;
    bool m_boMuteStatus = false;
    std::string m_strActiveCallID;
    EventHandler m_pSoftphoneEventHandler;

    std::mutex m_mutexReport; // held across the hub call: reports reach it in the order decided
    bool m_boReportedLoggedIn = false;
};

} // namespace kolt_sdk::browserphonebridge
