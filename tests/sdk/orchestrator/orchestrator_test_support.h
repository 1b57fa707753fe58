#pragma once

// Shared by the orchestrator tests: recording stand-ins for the softphone hub handler and the UI
// handler, and a journal that puts their calls in one order.

#include "platform/callcontrol/simulator.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/orchestrator/iplatform_interface_handler.h"
#include "sdk/orchestrator/isoftphone_hub_handler.h"
#include "sdk/orchestrator/iui_interface_handler.h"
#include "tests/support/keeping_log.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orchestrator_test {

using kolt_sdk::HeadsetInfo;
using kolt_sdk::orchestrator::IPlatformInterfaceHandler;
using kolt_sdk::orchestrator::ISoftphoneHubHandler;
using kolt_sdk::orchestrator::IUIInterfaceHandler;

using kolt_test::KeepingLog;
using kolt_test::LogLine;

// One order for the calls of several stand-ins.
class Journal {
public:
    void Add(std::string entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy, so the caller can walk through it while further calls are being added.
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// How many calls of one operation the device library has received so far.
inline size_t LibraryCalls(const std::string& operation) {
    // Counts from the simulator's last Reset, so a fixture has to reset it for exact numbers.
    return kolt::callcontrol::simulator::GetDeviceSimulator().Recorded(operation).size();
}

// Records what reaches the UI handler; holds its partners as the real one does, so the orchestrator's
// reference cycles exist in the tests too.
class RecordingUIHandler : public IUIInterfaceHandler {
public:
    // One report as it arrived. The list holds the headsets present after the change, not the one
    // that changed; connected tells an arrival from a removal.
    struct HeadsetList {
        std::vector<HeadsetInfo> headsets;
        bool connected;
    };

    // Without an argument the handler gets a journal of its own, which suits tests that don't
    // compare the order across handlers. For one common order, pass the same journal to both.
    explicit RecordingUIHandler(std::shared_ptr<Journal> journal = std::make_shared<Journal>())
        : m_journal(std::move(journal)) {}

    void ResetUIInterfaceHandler() override {
        // Where the platform stands when the UI goes down.
        m_journal->Add("ui:Reset platform-deleted=" + std::to_string(LibraryCalls("DeletePlatformInterface")));
        // Taken after the journal entry, so the simulator is not queried while this mutex is held,
        // and the count shows the state before the references below are released.
        std::lock_guard<std::mutex> lock(m_mutex);
        // This may be the last reference to the platform handler, and then the platform is deleted
        // along with it.
        m_platform.reset();
        m_hub.reset();
    }
    void StartUIListener() override { m_journal->Add("ui:StartUIListener"); }
    void SetPlatformInterfaceHandler(std::shared_ptr<IPlatformInterfaceHandler> handler) override {
        // An empty handler leaves a different entry, so a comparison of the journal also catches
        // wiring with null.
        m_journal->Add(std::string("ui:SetPlatformInterfaceHandler") + (handler ? "" : " empty"));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_platform = std::move(handler);
    }
    void SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler> handler) override {
        m_journal->Add(std::string("ui:SetSoftphoneHubHandler") + (handler ? "" : " empty"));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hub = std::move(handler);
    }
    void NotifyConnectedHSList(const std::vector<HeadsetInfo>& headsets, bool connected) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_headsetLists.push_back({headsets, connected});
    }
    void NotifyActiveDeviceChanged(const HeadsetInfo, bool) override {}
    // Stores the six values in parameter order, and tests rely on the positions: index 0 is the
    // softphone, 2 the device instance, 3 the direction.
    void SendCallDetails(const std::string& softphoneName, const std::string& deviceName,
                         const std::string& deviceInstance, const std::string& callDirection,
                         const std::string& startTime, const std::string& endTime) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callDetails.push_back({softphoneName, deviceName, deviceInstance, callDirection, startTime, endTime});
    }
    void SendCallState(const std::string&, kolt_sdk::appdefs::CallState) override {}
    void SendSPPresenceState(const std::string& deviceInstance, const std::string& state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An empty instance leaves two spaces in a row: for the state "Busy" the entry reads
        // "presence  Busy".
        m_events.push_back("presence " + deviceInstance + " " + state);
    }
    void SendSPNewMessage(const std::string& deviceInstance) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With an empty instance the entry ends in a space, and expected texts have to include it.
        m_events.push_back("new-message " + deviceInstance);
    }
    void NotifySPListChanged() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The notification carries no data, so a count is all there is to keep.
        ++m_listChanges;
    }
    void NotifyMSTeamsStateToUI() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_teamsStates;
    }
    int ListChanges() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listChanges;
    }
    int TeamsStates() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_teamsStates;
    }

    // Hands out a copy made under the lock; a report arriving meanwhile does not disturb the
    // caller's loop.
    std::vector<HeadsetList> HeadsetLists() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_headsetLists;
    }
    std::vector<std::vector<std::string>> CallDetails() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callDetails;
    }
    // "presence <instance> <state>" and "new-message <instance>", in order.
    std::vector<std::string> PresenceEvents() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // The result is a strong reference. A test that keeps it also keeps the platform handler alive
    // past a reset.
    std::shared_ptr<IPlatformInterfaceHandler> Platform() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_platform;
    }

private:
    // Set in the constructor and not changed afterwards, so it is used without m_mutex; the
    // journal does its own locking.
    std::shared_ptr<Journal> m_journal;
    mutable std::mutex m_mutex;
    // Together with the hub handler below, these references close the cycle that
    // ResetUIInterfaceHandler breaks.
    std::shared_ptr<IPlatformInterfaceHandler> m_platform;
    std::shared_ptr<ISoftphoneHubHandler> m_hub;
    std::vector<HeadsetList> m_headsetLists;
    std::vector<std::vector<std::string>> m_callDetails;
    std::vector<std::string> m_events;
    int m_listChanges = 0;
    int m_teamsStates = 0;
};

// Puts wiring, default softphone and device states into the journal and keeps the last used
// softphones apart. Its reference to the UI handler is the hub's part of the cycle.
class RecordingHubHandler : public ISoftphoneHubHandler {
public:
    explicit RecordingHubHandler(std::shared_ptr<Journal> journal = std::make_shared<Journal>())
        : m_journal(std::move(journal)) {}

    void ResetSoftphoneHubHandler() override {
        m_journal->Add("hub:Reset platform-deleted=" + std::to_string(LibraryCalls("DeletePlatformInterface")));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ui.reset();
    }
    void SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler> handler) override {
        m_journal->Add(std::string("hub:SetUIInterfaceHandler") + (handler ? "" : " empty"));
        std::lock_guard<std::mutex> lock(m_mutex);
        // Null is journaled above but not stored, so the earlier UI handler stays.
        if (handler) m_ui = std::move(handler);
    }
    void SetDefaultSoftphone(const std::string& softphoneName) override {
        // How often the device platform had been told the default softphone when the hub heard of it.
        m_journal->Add("hub:SetDefaultSoftphone " + softphoneName +
                       " platform-told=" + std::to_string(LibraryCalls("SetDefaultSoftphone")));
    }
    // Does not return what SetDefaultSoftphone was given; tests find that in the journal.
    std::string GetDefaultSoftphone() const override { return ""; }
    void NotifyDeviceState(const std::string& device, const std::string& state) override {
        m_journal->Add("hub:NotifyDeviceState " + device + " " + state);
    }
    kolt_sdk::common_utils::SoftphoneInfoList GetSupportedSPList() override { return {}; }
    // Kept in a list of its own, so a call reported by the library does not add to the journal
    // entries that tests compare as a whole.
    void NotifyLastUsedSoftphoneChanged(const std::string& softphoneName) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastUsed.push_back(softphoneName);
    }

    std::vector<std::string> LastUsed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastUsed;
    }

private:
    std::shared_ptr<Journal> m_journal;
    mutable std::mutex m_mutex;
    // Held for the lifetime it gives the UI handler; no method here calls through it.
    std::shared_ptr<IUIInterfaceHandler> m_ui;
    std::vector<std::string> m_lastUsed;
};

// A call-control listener that does nothing: lets a softphone exist in the device library.
class SilentCallControlListener : public kolt::callcontrol::sdk::ICallControlListener {
public:
    void LoginStatusChanged(kolt::callcontrol::sdk::LoginStatusValue) override {}
    void HeadsetAvailable(const kolt::callcontrol::sdk::DeviceInfo&) override {}
    void HeadsetRemoved(const kolt::callcontrol::sdk::DeviceInfo&) override {}
    void HeadsetConnected(const kolt::callcontrol::sdk::DeviceInfo&) override {}
    void HeadsetDisconnected(const kolt::callcontrol::sdk::DeviceInfo&) override {}
    void AcceptCall(const std::string&) override {}
    void HoldCall(const std::string&) override {}
    void ResumeCall(const std::string&) override {}
    void EndCall(const std::string&) override {}
    void RejectCall(const std::string&) override {}
    void RequestMuteStatus() override {}
    void SetMuteStatus(bool) override {}
    void OffHook(const std::string&) override {}
    void Redial(const std::string&) override {}
    void ResponseSystemInformation(const std::string&, const std::string&) override {}
};

// Discards what the library writes for one softphone instance. Tests that look at log lines use
// the KeepingLog given to the handler instead.
class SilentLogger : public kolt::callcontrol::sdk::ILogger {
public:
    void WriteLog(kolt::callcontrol::sdk::LogLevel, const std::string&) override {}
};

} // namespace orchestrator_test
