// The device library stand-in: device state, routing of headset buttons, the callback and executor
// threads, and the record of what the service sends.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/callcontrol/control_socket.h"
#include "platform/callcontrol/simulator.h"
#include "platform/callcontrol/worker_thread.h"

namespace kolt::callcontrol::internal {

using namespace kolt::callcontrol::sdk;
using simulator::CallView;
using simulator::HeadsetButton;
using simulator::RecordedCall;

namespace {

constexpr const char* kPlatformTarget = "platform";
constexpr const char* kProductName = "KOLT Call Control";
constexpr const char* kProductVersion = "1.0.0-sim";

std::string Bool(bool value) {
    return value ? "true" : "false";
}

std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

} // namespace

class DeviceLibrary;

class TaskExecutorImpl : public ITaskExecutor {
public:
    explicit TaskExecutorImpl(std::shared_ptr<ActivityCounter> activity) : m_thread("kolt-executor", activity) {}

    bool IsExecutorThread() const override { return m_thread.IsCurrent(); }
    void AddTask(const Task& task, int) override {
        if (task) m_thread.Post(task);
    }
    void Stop() { m_thread.Stop(); }

private:
    WorkerThread m_thread;
};

class PlatformImpl : public IPlatformInterface {
public:
    PlatformImpl(DeviceLibrary& library, uint64_t id, std::shared_ptr<TaskExecutorImpl> executor)
        : m_library(library), m_id(id), m_executor(std::move(executor)) {}
    ~PlatformImpl() override;

    std::shared_ptr<ITaskExecutor> GetTaskExecutor() override { return m_executor; }
    std::string GetApplicationState() override;
    std::vector<DeviceInfo> GetConnectedHSList() override;
    std::vector<DeviceInfo> GetConnectedBLList() override;
    void SetBLConfig(const BLConfigValues& config) override;
    std::string GetActiveBLState(std::string& softphone) override;
    void NotifyDeviceUpgrade(int kind, bool underWay, const std::string& deviceInstance) override;
    void SetDefaultSoftphone(const std::string& softphoneName) override;
    std::string GetSoftphoneDeviceInstance(const std::string& softphoneName) override;
    void SetAudioMode(bool on) override;

private:
    DeviceLibrary& m_library;
    const uint64_t m_id;
    std::shared_ptr<TaskExecutorImpl> m_executor;
};

// Kept by adapters, possibly beyond the life of its call-control object; then it only records.
class EventHandlerImpl : public ISoftphoneEventHandler {
public:
    EventHandlerImpl(DeviceLibrary& library, uint64_t id, std::string softphone)
        : m_library(library), m_id(id), m_softphone(std::move(softphone)) {}

    void RequestSystemInformation() override;
    void SendLoginEvent() override;
    void SendLogoutEvent() override;
    void SendOutgoingCallEvent(const std::string& callId) override;
    void SendIncomingCallEvent(const std::string& callId) override;
    void SendActiveCallEvent(const std::string& callId) override;
    void SendHoldCallEvent(const std::string& callId) override;
    void SendEndCallEvent(const std::string& callId) override;
    void SendActiveDeviceChanged(bool supported, const std::string& deviceInstanceId) override;
    void SendMuteStatus(bool muted) override;
    void SendMessageWaitingStatus(bool waiting) override;
    void SendPresentingStatus(bool presenting) override;
    void SendIMNotification() override;
    void SendPresence(const std::string& presence) override;
    void SendDNDStatus(bool on) override;

private:
    DeviceLibrary& m_library;
    const uint64_t m_id;
    const std::string m_softphone;
};

class CallControlImpl : public ICallControlInterface {
public:
    CallControlImpl(DeviceLibrary& library, uint64_t id, std::shared_ptr<EventHandlerImpl> handler)
        : m_library(library), m_id(id), m_handler(std::move(handler)) {}
    ~CallControlImpl() override;

    std::shared_ptr<ISoftphoneEventHandler> GetSoftphoneEventHandler() override { return m_handler; }

private:
    DeviceLibrary& m_library;
    const uint64_t m_id;
    std::shared_ptr<EventHandlerImpl> m_handler;
};

class DeviceLibrary : public simulator::IDeviceSimulator {
public:
    static DeviceLibrary& Instance() {
        static DeviceLibrary library;
        return library;
    }

    // --- service side ---

    std::unique_ptr<IPlatformInterface> CreatePlatform(ILogger& logger, IPlatformListener& listener, bool isService) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record(kPlatformTarget, "CreatePlatformInterface", {Bool(isService)});
        if (m_failPlatformCreation || m_platform) {
            // Said on the caller's thread: there is no object whose life would bound the logger.
            logger.WriteLog(LOG_LEVEL_WARNING,
                            m_platform ? "Device platform exists already" : "Device platform cannot reach the devices");
            return nullptr;
        }
        uint64_t id = ++m_nextId;
        m_platform = PlatformEntry{id, &listener, &logger, std::make_shared<CallbackGate>()};
        auto executor = std::make_shared<TaskExecutorImpl>(m_activity);
        PostLog(*m_platform, LOG_LEVEL_INFO, "Device platform created");
        // Devices present at start are reported as they would be on arrival.
        if (!m_headsets.empty()) {
            PostPlatform([list = m_headsets](IPlatformListener& l) { l.NotifyHSConnected(list); });
        }
        if (!m_busylights.empty()) {
            PostPlatform([list = m_busylights](IPlatformListener& l) { l.NotifyBLConnected(list); });
        }
        return std::make_unique<PlatformImpl>(*this, id, std::move(executor));
    }

    void RemovePlatform(uint64_t id) {
        std::shared_ptr<CallbackGate> gate;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_platform || m_platform->id != id) return;
            gate = m_platform->gate;
            m_platform.reset();
            Record(kPlatformTarget, "DeletePlatformInterface", {});
        }
        gate->Close(); // outside the lock: a running callback may be calling into the library
    }

    std::unique_ptr<ICallControlInterface>
    CreateCallControl(const SoftphoneInfoSt& info, ICallControlListener& listener, ILogger& logger, bool isService) {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint64_t id = ++m_nextId;
        Record(info.softphoneName, "CreateCallControlInstance",
               {info.softphoneName, info.brand, info.version, Bool(isService)});
        SoftphoneEntry& entry = m_softphones.emplace_back();
        entry.id = id;
        entry.info = info;
        entry.listener = &listener;
        entry.logger = &logger;
        entry.gate = std::make_shared<CallbackGate>();
        PostLog(entry, LOG_LEVEL_INFO, "Call control instance created for " + info.softphoneName);
        for (const DeviceInfo& headset : m_headsets) {
            PostSoftphone(entry, [headset](ICallControlListener& l) { l.HeadsetAvailable(headset); });
        }
        if (const DeviceInfo* active = ActiveHeadset()) {
            PostSoftphone(entry, [headset = *active](ICallControlListener& l) { l.HeadsetConnected(headset); });
        }
        auto handler = std::make_shared<EventHandlerImpl>(*this, id, info.softphoneName);
        return std::make_unique<CallControlImpl>(*this, id, std::move(handler));
    }

    void RemoveCallControl(uint64_t id) {
        std::shared_ptr<CallbackGate> gate;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = FindSoftphone(id);
            if (it == m_softphones.end()) return;
            gate = it->gate;
            Record(it->info.softphoneName, "DeleteCallControlInstance", {});
            m_softphones.erase(it);
        }
        gate->Close();
    }

    // Platform operations.
    std::string ApplicationState() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool ringing = false, held = false;
        for (const auto& sp : m_softphones) {
            for (const auto& call : sp.calls) {
                if (call.state == "Active" || call.state == "Dialing") return "InCall";
                ringing = ringing || call.state == "Ringing";
                held = held || call.state == "Held";
            }
        }
        return ringing ? "Ringing" : held ? "OnHold" : "Idle";
    }
    std::vector<DeviceInfo> Headsets() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_headsets;
    }
    std::vector<DeviceInfo> Busylights() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_busylights;
    }
    void SetBLConfigFromService(const BLConfigValues& config) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blConfig = config;
        Record(kPlatformTarget, "SetBLConfig",
               {config.ringingVolume, config.ringingPattern, config.ringtone, config.ledBrightness, config.ledColor,
                Bool(config.ringtonePreview), config.prioritizedState});
    }
    std::string ActiveBLState(std::string& softphone) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        softphone = m_blSoftphone;
        return m_blState;
    }
    void DeviceUpgrade(int kind, bool underWay, const std::string& deviceInstance) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record(kPlatformTarget, "NotifyDeviceUpgrade", {std::to_string(kind), Bool(underWay), deviceInstance});
    }
    void SetDefaultSoftphoneFromService(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_defaultSoftphone = name;
        Record(kPlatformTarget, "SetDefaultSoftphone", {name});
    }
    std::string SoftphoneDeviceInstance(const std::string& name) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& sp : m_softphones) {
            if (sp.info.softphoneName != name) continue;
            if (!sp.chosenDevice.empty() && FindHeadset(sp.chosenDevice)) return sp.chosenDevice;
            const DeviceInfo* active = ActiveHeadset();
            return active ? active->deviceInstanceId : std::string();
        }
        return "";
    }
    void SetAudioModeFromService(bool on) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_audioMode = on;
        Record(kPlatformTarget, "SetAudioMode", {Bool(on)});
    }

    // Softphone events; id 0 never matches, so a handler whose object is gone only records.
    void SoftphoneEvent(uint64_t id, const std::string& softphone, const std::string& operation,
                        std::vector<std::string> args) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Record(softphone, operation, args);
        auto it = FindSoftphone(id);
        if (it == m_softphones.end()) return;
        ApplySoftphoneEvent(*it, operation, args);
    }

    // --- simulator ---

    void AttachHeadset(const DeviceInfo& device) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool replaced = ReplaceDevice(m_headsets, device);
        PostPlatform([list = m_headsets](IPlatformListener& l) { l.NotifyHSConnected(list); });
        bool becomesActive = m_activeHeadset.empty();
        if (becomesActive) m_activeHeadset = device.deviceInstanceId;
        for (auto& sp : m_softphones) {
            if (!replaced) PostSoftphone(sp, [device](ICallControlListener& l) { l.HeadsetAvailable(device); });
            if (becomesActive) PostSoftphone(sp, [device](ICallControlListener& l) { l.HeadsetConnected(device); });
        }
    }

    bool DetachHeadset(const std::string& deviceInstanceId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::optional<DeviceInfo> removed = RemoveDevice(m_headsets, deviceInstanceId);
        if (!removed) return false;
        PostPlatform([list = m_headsets](IPlatformListener& l) { l.NotifyHSDisconnected(list); });
        bool wasActive = m_activeHeadset == deviceInstanceId;
        if (wasActive) m_activeHeadset = m_headsets.empty() ? std::string() : m_headsets.front().deviceInstanceId;
        const DeviceInfo* next = wasActive ? ActiveHeadset() : nullptr;
        for (auto& sp : m_softphones) {
            if (wasActive) PostSoftphone(sp, [d = *removed](ICallControlListener& l) { l.HeadsetDisconnected(d); });
            PostSoftphone(sp, [d = *removed](ICallControlListener& l) { l.HeadsetRemoved(d); });
            if (next) PostSoftphone(sp, [d = *next](ICallControlListener& l) { l.HeadsetConnected(d); });
        }
        return true;
    }

    void AttachBusylight(const DeviceInfo& device) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReplaceDevice(m_busylights, device);
        PostPlatform([list = m_busylights](IPlatformListener& l) { l.NotifyBLConnected(list); });
    }

    bool DetachBusylight(const std::string& deviceInstanceId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!RemoveDevice(m_busylights, deviceInstanceId)) return false;
        PostPlatform([list = m_busylights](IPlatformListener& l) { l.NotifyBLDisconnected(list); });
        return true;
    }

    bool PressButton(HeadsetButton button, const std::string& deviceInstanceId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const DeviceInfo* headset = deviceInstanceId.empty() ? ActiveHeadset() : FindHeadset(deviceInstanceId);
        if (!headset) return false;
        const std::string device = headset->deviceInstanceId;
        switch (button) {
        case HeadsetButton::Answer:
            return RouteToCall({"Ringing"}, [](ICallControlListener& l, const std::string& id) { l.AcceptCall(id); });
        case HeadsetButton::Reject:
            return RouteToCall({"Ringing"}, [](ICallControlListener& l, const std::string& id) { l.RejectCall(id); });
        case HeadsetButton::End:
            // A ringing call alone is turned down rather than ended.
            return RouteToCall({"Active", "Dialing", "Held"},
                               [](ICallControlListener& l, const std::string& id) { l.EndCall(id); }) ||
                   RouteToCall({"Ringing"}, [](ICallControlListener& l, const std::string& id) { l.RejectCall(id); });
        case HeadsetButton::Hold:
            return RouteToCall({"Active"}, [](ICallControlListener& l, const std::string& id) { l.HoldCall(id); });
        case HeadsetButton::Resume:
            return RouteToCall({"Held"}, [](ICallControlListener& l, const std::string& id) { l.ResumeCall(id); });
        case HeadsetButton::Mute: {
            auto target = NewestCall({"Active", "Dialing", "Held"});
            if (!target) return false;
            bool mute = !target->first->muted;
            PostSoftphone(*target->first, [mute](ICallControlListener& l) { l.SetMuteStatus(mute); });
            return true;
        }
        case HeadsetButton::OffHook:
            // Off-hook picks up a ringing call; without one it goes where a new call would start.
            if (auto ringing = NewestCall({"Ringing"})) {
                PostSoftphone(*ringing->first, [device](ICallControlListener& l) { l.OffHook(device); });
                return true;
            }
            return RouteToIdleTarget([device](ICallControlListener& l) { l.OffHook(device); });
        case HeadsetButton::Redial:
            return RouteToIdleTarget([device](ICallControlListener& l) { l.Redial(device); });
        }
        return false;
    }

    bool WaitUntilIdle(std::chrono::milliseconds timeout) override { return m_activity->WaitIdle(timeout); }

    std::vector<RecordedCall> Recorded() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_record;
    }
    std::vector<RecordedCall> Recorded(const std::string& operation) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<RecordedCall> result;
        for (const auto& call : m_record) {
            if (call.operation == operation) result.push_back(call);
        }
        return result;
    }
    void ClearRecorded() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record.clear();
    }
    std::vector<std::string> Softphones() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> names;
        for (const auto& sp : m_softphones) names.push_back(sp.info.softphoneName);
        return names;
    }
    std::vector<CallView> Calls() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<CallView> calls;
        for (const auto& sp : m_softphones) {
            for (const auto& call : sp.calls) calls.push_back({sp.info.softphoneName, call.callId, call.state});
        }
        return calls;
    }
    std::string DefaultSoftphone() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_defaultSoftphone;
    }
    bool AudioMode() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_audioMode;
    }
    BLConfigValues BLConfig() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blConfig;
    }
    void SetPlatformCreationFails(bool fails) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failPlatformCreation = fails;
    }
    void Reset() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_headsets.clear();
        m_busylights.clear();
        m_activeHeadset.clear();
        for (auto& sp : m_softphones) {
            sp.calls.clear();
            sp.loggedIn = false;
            sp.muted = false;
            sp.chosenDevice.clear();
            sp.presence.clear();
        }
        m_record.clear();
        m_defaultSoftphone = "None";
        m_audioMode = false;
        m_blConfig = BLConfigValues{};
        m_lastUsedSoftphone.clear();
        m_blState = "Available";
        m_blSoftphone.clear();
        m_failPlatformCreation = false;
    }

private:
    struct PlatformEntry {
        uint64_t id;
        IPlatformListener* listener;
        ILogger* logger;
        std::shared_ptr<CallbackGate> gate;
    };
    struct Call {
        std::string callId;
        std::string state;
        bool incoming = false;
        std::string startTime;
        uint64_t sequence = 0; // higher is newer
    };
    struct SoftphoneEntry {
        uint64_t id = 0;
        SoftphoneInfoSt info;
        ICallControlListener* listener = nullptr;
        ILogger* logger = nullptr;
        std::shared_ptr<CallbackGate> gate;
        bool loggedIn = false;
        bool muted = false;
        std::string chosenDevice;
        std::string presence;
        std::vector<Call> calls;
    };

    DeviceLibrary()
        : m_activity(std::make_shared<ActivityCounter>()),
          m_callbacks(std::make_unique<WorkerThread>("kolt-callbacks", m_activity)) {
        AttachHeadsetsFromEnvironment();
        // Last: its commands may arrive at once and need the library whole.
        if (const char* path = std::getenv("KOLT_SIMULATOR_CONTROL")) m_control = ControlSocket::Open(path);
    }
    ~DeviceLibrary() {
        m_control.reset(); // first: its commands use the rest
        m_callbacks->Stop();
    }

    // Headsets plugged in before the process started, for a service run in its own process:
    // KOLT_SIMULATED_HEADSETS="<instance id>,<name>,<vendor id>,<product id>;..." with the ids as C
    // integer literals (0x1395 or 5013). Malformed entries are skipped.
    void AttachHeadsetsFromEnvironment() {
        const char* value = std::getenv("KOLT_SIMULATED_HEADSETS");
        if (!value) return;
        std::string entries = value;
        size_t start = 0;
        while (start <= entries.size()) {
            size_t end = std::min(entries.find(';', start), entries.size());
            DeviceInfo device;
            if (ParseHeadsetEntry(entries.substr(start, end - start), device)) {
                ReplaceDevice(m_headsets, device);
                if (m_activeHeadset.empty()) m_activeHeadset = device.deviceInstanceId;
            }
            start = end + 1;
        }
    }

    // All Post* run under m_mutex, so callbacks leave in the order the state changed.
    void PostPlatform(std::function<void(IPlatformListener&)> callback) {
        if (!m_platform) return;
        m_callbacks->Post([gate = m_platform->gate, listener = m_platform->listener, callback = std::move(callback)] {
            gate->Run([&] { callback(*listener); });
        });
    }
    void PostSoftphone(const SoftphoneEntry& sp, std::function<void(ICallControlListener&)> callback) {
        m_callbacks->Post([gate = sp.gate, listener = sp.listener, callback = std::move(callback)] {
            gate->Run([&] { callback(*listener); });
        });
    }
    template <class Entry>
    void PostLog(const Entry& entry, LogLevel level, std::string text) {
        m_callbacks->Post([gate = entry.gate, logger = entry.logger, level, text = std::move(text)] {
            gate->Run([&] { logger->WriteLog(level, text); });
        });
    }

    void Record(const std::string& target, const std::string& operation, std::vector<std::string> args) {
        m_record.push_back({target, operation, std::move(args)});
    }

    std::vector<SoftphoneEntry>::iterator FindSoftphone(uint64_t id) {
        return std::find_if(m_softphones.begin(), m_softphones.end(), [id](const auto& sp) { return sp.id == id; });
    }
    const DeviceInfo* FindHeadset(const std::string& id) const {
        for (const auto& headset : m_headsets) {
            if (headset.deviceInstanceId == id) return &headset;
        }
        return nullptr;
    }
    const DeviceInfo* ActiveHeadset() const { return m_activeHeadset.empty() ? nullptr : FindHeadset(m_activeHeadset); }

    static bool ReplaceDevice(std::vector<DeviceInfo>& list, const DeviceInfo& device) {
        for (auto& known : list) {
            if (known.deviceInstanceId == device.deviceInstanceId) {
                known = device;
                return true;
            }
        }
        list.push_back(device);
        return false;
    }
    static std::optional<DeviceInfo> RemoveDevice(std::vector<DeviceInfo>& list, const std::string& id) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.deviceInstanceId == id; });
        if (it == list.end()) return std::nullopt;
        DeviceInfo removed = *it;
        list.erase(it);
        return removed;
    }

    // The newest call in one of the states, with its softphone.
    std::optional<std::pair<SoftphoneEntry*, Call*>> NewestCall(std::initializer_list<const char*> states) {
        std::optional<std::pair<SoftphoneEntry*, Call*>> best;
        for (auto& sp : m_softphones) {
            for (auto& call : sp.calls) {
                bool match = std::any_of(states.begin(), states.end(), [&](const char* s) { return call.state == s; });
                if (match && (!best || call.sequence > best->second->sequence)) best.emplace(&sp, &call);
            }
        }
        return best;
    }

    bool RouteToCall(std::initializer_list<const char*> states,
                     std::function<void(ICallControlListener&, const std::string&)> action) {
        auto target = NewestCall(states);
        if (!target) return false;
        PostLog(*target->first, LOG_LEVEL_DEBUG, "Headset action for call " + target->second->callId);
        PostSoftphone(*target->first, [action = std::move(action),
                                       id = target->second->callId](ICallControlListener& l) { action(l, id); });
        return true;
    }

    // Without a call, an action goes to the default softphone when one is set and known, otherwise to
    // every softphone: each adapter acts only when it is the preferred one.
    bool RouteToIdleTarget(const std::function<void(ICallControlListener&)>& action) {
        bool routed = false;
        if (!m_defaultSoftphone.empty() && m_defaultSoftphone != "None") {
            for (auto& sp : m_softphones) {
                if (sp.info.softphoneName != m_defaultSoftphone) continue;
                PostSoftphone(sp, action);
                routed = true;
            }
            if (routed) return true;
        }
        for (auto& sp : m_softphones) {
            PostSoftphone(sp, action);
            routed = true;
        }
        return routed;
    }

    void SetLastUsed(const std::string& softphone) {
        if (m_lastUsedSoftphone == softphone) return;
        m_lastUsedSoftphone = softphone;
        PostPlatform([softphone](IPlatformListener& l) { l.NotifyLastUsedSoftphoneChanged(softphone); });
    }

    void ShowBLState(const std::string& state, const std::string& softphone) {
        m_blState = state;
        m_blSoftphone = softphone;
        PostPlatform([state, softphone](IPlatformListener& l) { l.NotifyBLPresenceState(state, softphone); });
    }

    Call& TrackCall(SoftphoneEntry& sp, const std::string& callId, bool incoming) {
        for (auto& call : sp.calls) {
            if (call.callId == callId) return call;
        }
        sp.calls.push_back(Call{callId, "", incoming, UtcNow(), 0});
        return sp.calls.back();
    }

    void ApplySoftphoneEvent(SoftphoneEntry& sp, const std::string& operation, const std::vector<std::string>& args) {
        const std::string& name = sp.info.softphoneName;
        const std::string arg = args.empty() ? std::string() : args.front();
        if (operation == "RequestSystemInformation") {
            PostSoftphone(sp,
                          [](ICallControlListener& l) { l.ResponseSystemInformation(kProductName, kProductVersion); });
        } else if (operation == "SendLoginEvent") {
            sp.loggedIn = true;
            PostSoftphone(sp, [](ICallControlListener& l) { l.LoginStatusChanged(LOGIN_STATUS_LOGGED_IN); });
        } else if (operation == "SendLogoutEvent") {
            sp.loggedIn = false;
            PostSoftphone(sp, [](ICallControlListener& l) { l.LoginStatusChanged(LOGIN_STATUS_LOGGED_OUT); });
        } else if (operation == "SendIncomingCallEvent" || operation == "SendOutgoingCallEvent") {
            bool incoming = operation == "SendIncomingCallEvent";
            Call& call = TrackCall(sp, arg, incoming);
            call.incoming = incoming;
            call.state = incoming ? "Ringing" : "Dialing";
            call.sequence = ++m_callSequence;
            SetLastUsed(name);
        } else if (operation == "SendActiveCallEvent") {
            Call& call = TrackCall(sp, arg, false);
            call.state = "Active";
            call.sequence = ++m_callSequence;
            // The headset asks the softphone to confirm its mute state for the call now under way.
            PostSoftphone(sp, [](ICallControlListener& l) { l.RequestMuteStatus(); });
        } else if (operation == "SendHoldCallEvent") {
            Call& call = TrackCall(sp, arg, false);
            call.state = "Held";
            call.sequence = ++m_callSequence;
        } else if (operation == "SendEndCallEvent") {
            auto it = std::find_if(sp.calls.begin(), sp.calls.end(), [&](const Call& c) { return c.callId == arg; });
            if (it == sp.calls.end()) return;
            Call ended = *it;
            sp.calls.erase(it);
            const DeviceInfo* headset = nullptr;
            if (!sp.chosenDevice.empty()) headset = FindHeadset(sp.chosenDevice);
            if (!headset) headset = ActiveHeadset();
            std::string deviceName = headset ? headset->headsetName : std::string();
            std::string deviceInstance = headset ? headset->deviceInstanceId : std::string();
            PostPlatform([name, deviceName, deviceInstance, ended, end = UtcNow()](IPlatformListener& l) {
                l.NotifyCallDetails(name, deviceName, deviceInstance, ended.incoming ? "Incoming" : "Outgoing",
                                    ended.startTime, end);
            });
        } else if (operation == "SendActiveDeviceChanged") {
            sp.chosenDevice = args.size() > 1 && args[0] == "true" ? args[1] : std::string();
        } else if (operation == "SendMuteStatus") {
            sp.muted = arg == "true";
        } else if (operation == "SendIMNotification") {
            ShowBLState("IMNotification", name);
        } else if (operation == "SendPresence") {
            sp.presence = arg;
            ShowBLState(arg, name);
        } else if (operation == "SendDNDStatus") {
            ShowBLState(arg == "true" ? "DoNotDisturb" : (sp.presence.empty() ? "Available" : sp.presence), name);
        }
        // SendMessageWaitingStatus and SendPresentingStatus change nothing the service can see.
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<ActivityCounter> m_activity;
    std::unique_ptr<WorkerThread> m_callbacks;
    uint64_t m_nextId = 0;
    uint64_t m_callSequence = 0;
    std::optional<PlatformEntry> m_platform;
    std::vector<SoftphoneEntry> m_softphones;
    std::vector<DeviceInfo> m_headsets;
    std::vector<DeviceInfo> m_busylights;
    std::string m_activeHeadset;
    std::string m_defaultSoftphone = "None";
    bool m_audioMode = false;
    BLConfigValues m_blConfig;
    std::string m_lastUsedSoftphone;
    std::string m_blState = "Available";
    std::string m_blSoftphone;
    std::vector<RecordedCall> m_record;
    bool m_failPlatformCreation = false;
    std::unique_ptr<ControlSocket> m_control;
};

// --- PlatformImpl ---

PlatformImpl::~PlatformImpl() {
    m_library.RemovePlatform(m_id);
    m_executor->Stop();
}
std::string PlatformImpl::GetApplicationState() {
    return m_library.ApplicationState();
}
std::vector<DeviceInfo> PlatformImpl::GetConnectedHSList() {
    return m_library.Headsets();
}
std::vector<DeviceInfo> PlatformImpl::GetConnectedBLList() {
    return m_library.Busylights();
}
void PlatformImpl::SetBLConfig(const BLConfigValues& config) {
    m_library.SetBLConfigFromService(config);
}
std::string PlatformImpl::GetActiveBLState(std::string& softphone) {
    return m_library.ActiveBLState(softphone);
}
void PlatformImpl::NotifyDeviceUpgrade(int kind, bool underWay, const std::string& deviceInstance) {
    m_library.DeviceUpgrade(kind, underWay, deviceInstance);
}
void PlatformImpl::SetDefaultSoftphone(const std::string& name) {
    m_library.SetDefaultSoftphoneFromService(name);
}
std::string PlatformImpl::GetSoftphoneDeviceInstance(const std::string& name) {
    return m_library.SoftphoneDeviceInstance(name);
}
void PlatformImpl::SetAudioMode(bool on) {
    m_library.SetAudioModeFromService(on);
}

// --- CallControlImpl and its event handler ---

CallControlImpl::~CallControlImpl() {
    m_library.RemoveCallControl(m_id);
}

void EventHandlerImpl::RequestSystemInformation() {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {});
}
void EventHandlerImpl::SendLoginEvent() {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {});
}
void EventHandlerImpl::SendLogoutEvent() {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {});
}
void EventHandlerImpl::SendOutgoingCallEvent(const std::string& callId) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {callId});
}
void EventHandlerImpl::SendIncomingCallEvent(const std::string& callId) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {callId});
}
void EventHandlerImpl::SendActiveCallEvent(const std::string& callId) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {callId});
}
void EventHandlerImpl::SendHoldCallEvent(const std::string& callId) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {callId});
}
void EventHandlerImpl::SendEndCallEvent(const std::string& callId) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {callId});
}
void EventHandlerImpl::SendActiveDeviceChanged(bool supported, const std::string& deviceInstanceId) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {Bool(supported), deviceInstanceId});
}
void EventHandlerImpl::SendMuteStatus(bool muted) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {Bool(muted)});
}
void EventHandlerImpl::SendMessageWaitingStatus(bool waiting) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {Bool(waiting)});
}
void EventHandlerImpl::SendPresentingStatus(bool presenting) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {Bool(presenting)});
}
void EventHandlerImpl::SendIMNotification() {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {});
}
void EventHandlerImpl::SendPresence(const std::string& presence) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {presence});
}
void EventHandlerImpl::SendDNDStatus(bool on) {
    m_library.SoftphoneEvent(m_id, m_softphone, __func__, {Bool(on)});
}

} // namespace kolt::callcontrol::internal

namespace kolt::callcontrol::sdk {

std::unique_ptr<IPlatformInterface> CreatePlatformInterface(ILogger& logger, IPlatformListener& listener,
                                                            bool isService) {
    return internal::DeviceLibrary::Instance().CreatePlatform(logger, listener, isService);
}

std::unique_ptr<ICallControlInterface> CreateCallControlInstance(const SoftphoneInfoSt& softphone,
                                                                 ICallControlListener& listener, ILogger& logger,
                                                                 bool isService) {
    return internal::DeviceLibrary::Instance().CreateCallControl(softphone, listener, logger, isService);
}

} // namespace kolt::callcontrol::sdk

namespace kolt::callcontrol::simulator {

IDeviceSimulator& GetDeviceSimulator() {
    return internal::DeviceLibrary::Instance();
}

sdk::DeviceInfo MakeDevice(const std::string& deviceInstanceId, const std::string& name, int32_t vendorId,
                           int32_t productId) {
    sdk::DeviceInfo device;
    device.deviceInstanceId = deviceInstanceId;
    device.headsetName = name;
    device.friendlyName = name;
    device.serialNumber = "SN-" + deviceInstanceId;
    device.productId = productId;
    device.vendorId = vendorId;
    return device;
}

} // namespace kolt::callcontrol::simulator
