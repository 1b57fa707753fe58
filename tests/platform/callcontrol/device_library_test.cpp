#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/callcontrol/simulator.h"
#include "tests/support/wait_limit.h"

namespace {

using namespace kolt::callcontrol::sdk;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::HeadsetButton;
using kolt::callcontrol::simulator::IDeviceSimulator;
using kolt::callcontrol::simulator::MakeDevice;
using kolt::callcontrol::simulator::RecordedCall;

// What one listener was told, in order, with the thread it was told on.
class EventLog {
public:
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
        m_threads.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
};

std::string Ids(const std::vector<DeviceInfo>& devices) {
    std::string ids;
    for (const auto& d : devices) ids += (ids.empty() ? "" : ",") + d.deviceInstanceId;
    return "[" + ids + "]";
}

class TestLogger : public ILogger {
public:
    void WriteLog(LogLevel level, const std::string& text) override {
        log.Add(std::to_string(static_cast<int>(level)) + " " + text);
    }
    EventLog log;
};

class TestPlatformListener : public IPlatformListener {
public:
    void NotifyHSConnected(const std::vector<DeviceInfo>& list) override { Add("HSConnected " + Ids(list)); }
    void NotifyHSDisconnected(const std::vector<DeviceInfo>& list) override { Add("HSDisconnected " + Ids(list)); }
    void NotifyBLConnected(const std::vector<DeviceInfo>& list) override { Add("BLConnected " + Ids(list)); }
    void NotifyBLDisconnected(const std::vector<DeviceInfo>& list) override { Add("BLDisconnected " + Ids(list)); }
    void NotifyCallDetails(const std::string& sp, const std::string& name, const std::string& instance,
                           const std::string& direction, const std::string& start, const std::string& end) override {
        Add("CallDetails " + sp + "|" + name + "|" + instance + "|" + direction + "|" +
            (start.empty() || end.empty() ? "no-times" : "times"));
    }
    void NotifyBLPresenceState(const std::string& state, const std::string& sp) override {
        Add("BLPresence " + state + "|" + sp);
    }
    void NotifyLastUsedSoftphoneChanged(const std::string& sp) override { Add("LastUsed " + sp); }

    void Add(const std::string& event) {
        if (ownerGone) ++callsAfterDelete;
        log.Add(event);
        if (hook) hook(event);
    }

    EventLog log;
    std::function<void(const std::string&)> hook;
    std::atomic<bool> ownerGone{false};
    std::atomic<int> callsAfterDelete{0};
};

class TestCallListener : public ICallControlListener {
public:
    void LoginStatusChanged(LoginStatusValue status) override { Add("Login " + std::to_string(status)); }
    void HeadsetAvailable(const DeviceInfo& d) override { Add("Available " + d.deviceInstanceId); }
    void HeadsetRemoved(const DeviceInfo& d) override { Add("Removed " + d.deviceInstanceId); }
    void HeadsetConnected(const DeviceInfo& d) override { Add("Connected " + d.deviceInstanceId); }
    void HeadsetDisconnected(const DeviceInfo& d) override { Add("Disconnected " + d.deviceInstanceId); }
    void AcceptCall(const std::string& id) override { Add("Accept " + id); }
    void HoldCall(const std::string& id) override { Add("Hold " + id); }
    void ResumeCall(const std::string& id) override { Add("Resume " + id); }
    void EndCall(const std::string& id) override { Add("End " + id); }
    void RejectCall(const std::string& id) override { Add("Reject " + id); }
    void RequestMuteStatus() override { Add("RequestMute"); }
    void SetMuteStatus(bool muted) override { Add(std::string("Mute ") + (muted ? "on" : "off")); }
    void OffHook(const std::string& device) override { Add("OffHook " + device); }
    void Redial(const std::string& device) override { Add("Redial " + device); }
    void ResponseSystemInformation(const std::string& product, const std::string& version) override {
        Add("SystemInfo " + std::string(product.empty() || version.empty() ? "empty" : "given"));
    }

    void Add(const std::string& event) {
        if (ownerGone) ++callsAfterDelete;
        log.Add(event);
    }
    // Events other than headset presence and mute-state requests: the presses that reached this softphone.
    std::vector<std::string> Actions() const {
        std::vector<std::string> actions;
        for (const auto& e : log.Events()) {
            if (e.rfind("Available", 0) && e.rfind("Connected", 0) && e.rfind("RequestMute", 0)) actions.push_back(e);
        }
        return actions;
    }

    EventLog log;
    std::atomic<bool> ownerGone{false};
    std::atomic<int> callsAfterDelete{0};
};

class DeviceLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { sim().Reset(); }
    void TearDown() override {
        platform.reset();
        EXPECT_TRUE(sim().WaitUntilIdle());
        sim().Reset();
    }
    static IDeviceSimulator& sim() { return GetDeviceSimulator(); }
    void Idle() { ASSERT_TRUE(sim().WaitUntilIdle()); }
    void CreatePlatform() {
        platform = CreatePlatformInterface(logger, listener, true);
        ASSERT_NE(platform, nullptr);
    }

    TestLogger logger;
    TestPlatformListener listener;
    std::unique_ptr<IPlatformInterface> platform;
};

TEST_F(DeviceLibraryTest, CallbacksAndTasksRunOnLibraryThreadsTasksInOrder) {
    CreatePlatform();
    sim().AttachHeadset(MakeDevice("hs1", "Headset One", 0x1395, 1));
    auto executor = platform->GetTaskExecutor();
    ASSERT_NE(executor, nullptr);

    constexpr int kTasks = 500;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> taskThreads;
    std::atomic<bool> onExecutorThread{true};
    for (int i = 0; i < kTasks; ++i) {
        executor->AddTask(
            [&, i] {
                if (!executor->IsExecutorThread()) onExecutorThread = false;
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
                taskThreads.push_back(std::this_thread::get_id());
            },
            0);
    }
    Idle();

    ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
    EXPECT_TRUE(onExecutorThread);
    EXPECT_FALSE(executor->IsExecutorThread());
    const auto executorThread = taskThreads.front();
    for (const auto& id : taskThreads) EXPECT_EQ(id, executorThread);

    const auto callbackThreads = listener.log.Threads();
    ASSERT_FALSE(callbackThreads.empty());
    for (const auto& id : callbackThreads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_NE(id, executorThread);
        EXPECT_EQ(id, callbackThreads.front());
    }
    // The library's own log lines come on its thread as well.
    const auto logThreads = logger.log.Threads();
    ASSERT_FALSE(logThreads.empty());
    EXPECT_NE(logThreads.front(), std::this_thread::get_id());
}

TEST_F(DeviceLibraryTest, NoPlatformCallbackAfterDelete) {
    CreatePlatform();
    // Queue a burst of callbacks, then delete while they are still queued.
    for (int i = 0; i < 200; ++i) sim().AttachBusylight(MakeDevice("bl" + std::to_string(i), "Light", 0x1a17, 2));
    platform.reset();
    listener.ownerGone = true;
    sim().AttachHeadset(MakeDevice("hs1", "Headset", 0x1395, 1));
    Idle();
    EXPECT_EQ(listener.callsAfterDelete, 0);
}

TEST_F(DeviceLibraryTest, DeleteWaitsForRunningCallback) {
    CreatePlatform();
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, deleteReturned = false, sawDeleteReturnedInside = false, finished = false;
    listener.hook = [&](const std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        // While the callback runs, the deleting thread must stay blocked; a delete that returned early
        // wakes this wait at once.
        changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return deleteReturned; });
        sawDeleteReturnedInside = deleteReturned;
        finished = true;
    };
    sim().AttachHeadset(MakeDevice("hs1", "Headset", 0x1395, 1));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kolt_test::kWaitLimit, [&] { return entered; }));
    }
    platform.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        deleteReturned = true;
        changed.notify_all();
        EXPECT_TRUE(finished);
        EXPECT_FALSE(sawDeleteReturnedInside);
    }
    listener.hook = nullptr;
    Idle();
}

TEST_F(DeviceLibraryTest, PlatformDeletedFromItsOwnCallback) {
    CreatePlatform();
    listener.hook = [&](const std::string&) {
        if (platform) {
            platform.reset(); // on the callback thread: must not wait for itself
            listener.ownerGone = true;
        }
    };
    sim().AttachHeadset(MakeDevice("hs1", "Headset", 0x1395, 1));
    sim().AttachHeadset(MakeDevice("hs2", "Headset", 0x1395, 1));
    Idle();
    EXPECT_EQ(platform, nullptr);
    EXPECT_EQ(listener.callsAfterDelete, 0);
    EXPECT_EQ(listener.log.Events().size(), 1u);
}

TEST_F(DeviceLibraryTest, TasksAfterPlatformDeleteAreDropped) {
    CreatePlatform();
    auto executor = platform->GetTaskExecutor();
    std::atomic<int> ran{0};
    executor->AddTask([&] { ++ran; }, 0);
    Idle();
    platform.reset();
    executor->AddTask([&] { ++ran; }, 0);
    Idle();
    EXPECT_EQ(ran, 1);
}

TEST_F(DeviceLibraryTest, PlatformDeletedFromATaskDoesNotHang) {
    CreatePlatform();
    auto executor = platform->GetTaskExecutor();
    std::atomic<int> ran{0};
    executor->AddTask([&] { platform.reset(); }, 0);
    executor->AddTask([&] { ++ran; }, 0);
    Idle();
    EXPECT_EQ(platform, nullptr);
    EXPECT_EQ(ran, 0);
}

TEST_F(DeviceLibraryTest, OnePlatformAtATimeAndCreationFailure) {
    CreatePlatform();
    TestPlatformListener other;
    EXPECT_EQ(CreatePlatformInterface(logger, other, true), nullptr);
    platform.reset();
    sim().SetPlatformCreationFails(true);
    EXPECT_EQ(CreatePlatformInterface(logger, other, true), nullptr);
    sim().SetPlatformCreationFails(false);
    CreatePlatform();
}

TEST_F(DeviceLibraryTest, DevicesComeAndGo) {
    CreatePlatform();
    TestCallListener spListener;
    TestLogger spLogger;
    auto softphone = CreateCallControlInstance({"Zoom", "Zoom", "5.0"}, spListener, spLogger, false);

    sim().AttachHeadset(MakeDevice("hs1", "One", 0x1395, 1));
    sim().AttachHeadset(MakeDevice("hs2", "Two", 0x1395, 2));
    sim().AttachBusylight(MakeDevice("bl1", "Light", 0x1a17, 3));
    EXPECT_TRUE(sim().DetachHeadset("hs1")); // the active one: hs2 takes over
    EXPECT_FALSE(sim().DetachHeadset("hs1"));
    EXPECT_TRUE(sim().DetachBusylight("bl1"));
    Idle();

    EXPECT_EQ(listener.log.Events(),
              (std::vector<std::string>{"HSConnected [hs1]", "HSConnected [hs1,hs2]", "BLConnected [bl1]",
                                        "HSDisconnected [hs2]", "BLDisconnected []"}));
    EXPECT_EQ(spListener.log.Events(), (std::vector<std::string>{"Available hs1", "Connected hs1", "Available hs2",
                                                                 "Disconnected hs1", "Removed hs1", "Connected hs2"}));
    EXPECT_EQ(Ids(platform->GetConnectedHSList()), "[hs2]");
    EXPECT_EQ(Ids(platform->GetConnectedBLList()), "[]");

    // A softphone that comes later learns of the headsets present.
    TestCallListener lateListener;
    auto late = CreateCallControlInstance({"Dstny", "", ""}, lateListener, spLogger, false);
    Idle();
    EXPECT_EQ(lateListener.log.Events(), (std::vector<std::string>{"Available hs2", "Connected hs2"}));

    // And a platform created later is told of the devices present.
    platform.reset();
    listener.log.Clear();
    CreatePlatform();
    Idle();
    EXPECT_EQ(listener.log.Events(), (std::vector<std::string>{"HSConnected [hs2]"}));
}

TEST_F(DeviceLibraryTest, NoCallControlCallbackAfterDeleteAndHandlerOutlivesObject) {
    TestCallListener spListener;
    TestLogger spLogger;
    auto softphone = CreateCallControlInstance({"Zoom", "Zoom", "5.0"}, spListener, spLogger, false);
    auto handler = softphone->GetSoftphoneEventHandler();
    handler->SendLoginEvent();
    handler->SendIncomingCallEvent("c1");
    for (int i = 0; i < 100; ++i) sim().AttachHeadset(MakeDevice("hs" + std::to_string(i), "H", 0x1395, 1));
    softphone.reset();
    spListener.ownerGone = true;
    // Kept beyond the object: still safe, only recorded.
    handler->SendActiveCallEvent("c1");
    sim().PressButton(HeadsetButton::End);
    Idle();
    EXPECT_EQ(spListener.callsAfterDelete, 0);
    EXPECT_TRUE(sim().Softphones().empty());
    auto recorded = sim().Recorded("SendActiveCallEvent");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], (RecordedCall{"Zoom", "SendActiveCallEvent", {"c1"}}));
}

TEST_F(DeviceLibraryTest, RecordsWhatTheServiceSends) {
    CreatePlatform();
    BLConfigValues config;
    config.callStateConfigs["Ringing"] = {"Red", "Flash"};
    config.ringingVolume = "High";
    config.ringtonePreview = true;
    platform->SetBLConfig(config);
    platform->SetDefaultSoftphone("Zoom");
    platform->SetAudioMode(true);
    platform->NotifyDeviceUpgrade(1, true, "bl1");
    EXPECT_EQ(platform->GetApplicationState(), "Idle");

    TestCallListener spListener;
    TestLogger spLogger;
    auto softphone = CreateCallControlInstance({"Zoom", "Zoom", "5.0"}, spListener, spLogger, false);
    auto handler = softphone->GetSoftphoneEventHandler();
    handler->SendActiveDeviceChanged(true, "hs9");
    handler->SendDNDStatus(true);

    std::vector<RecordedCall> expected = {
        {"platform", "CreatePlatformInterface", {"true"}},
        {"platform", "SetBLConfig", {"High", "", "", "", "", "true", "IMNotification"}},
        {"platform", "SetDefaultSoftphone", {"Zoom"}},
        {"platform", "SetAudioMode", {"true"}},
        {"platform", "NotifyDeviceUpgrade", {"1", "true", "bl1"}},
        {"Zoom", "CreateCallControlInstance", {"Zoom", "Zoom", "5.0", "false"}},
        {"Zoom", "SendActiveDeviceChanged", {"true", "hs9"}},
        {"Zoom", "SendDNDStatus", {"true"}},
    };
    EXPECT_EQ(sim().Recorded(), expected);
    EXPECT_EQ(sim().DefaultSoftphone(), "Zoom");
    EXPECT_TRUE(sim().AudioMode());
    EXPECT_EQ(sim().BLConfig().callStateConfigs.at("Ringing").ledPattern, "Flash");
    sim().ClearRecorded();
    EXPECT_TRUE(sim().Recorded().empty());
}

TEST_F(DeviceLibraryTest, SoftphoneEventsReachThePlatform) {
    CreatePlatform();
    sim().AttachHeadset(MakeDevice("hs1", "Headset One", 0x1395, 1));
    TestCallListener spListener;
    TestLogger spLogger;
    auto softphone = CreateCallControlInstance({"Zoom", "Zoom", "5.0"}, spListener, spLogger, false);
    auto handler = softphone->GetSoftphoneEventHandler();
    Idle();
    listener.log.Clear();
    spListener.log.Clear();

    handler->SendLoginEvent();
    handler->RequestSystemInformation();
    handler->SendIncomingCallEvent("c1");
    EXPECT_EQ(platform->GetApplicationState(), "Ringing");
    handler->SendActiveCallEvent("c1");
    EXPECT_EQ(platform->GetApplicationState(), "InCall");
    handler->SendHoldCallEvent("c1");
    EXPECT_EQ(platform->GetApplicationState(), "OnHold");
    handler->SendEndCallEvent("c1");
    handler->SendEndCallEvent("unknown"); // nothing to report
    EXPECT_EQ(platform->GetApplicationState(), "Idle");
    handler->SendPresence("Busy");
    handler->SendIMNotification();
    handler->SendLogoutEvent();
    Idle();

    EXPECT_EQ(listener.log.Events(),
              (std::vector<std::string>{"LastUsed Zoom", "CallDetails Zoom|Headset One|hs1|Incoming|times",
                                        "BLPresence Busy|Zoom", "BLPresence IMNotification|Zoom"}));
    EXPECT_EQ(spListener.log.Events(),
              (std::vector<std::string>{"Login 1", "SystemInfo given", "RequestMute", "Login 0"}));
    std::string softphoneName;
    EXPECT_EQ(platform->GetActiveBLState(softphoneName), "IMNotification");
    EXPECT_EQ(softphoneName, "Zoom");
    EXPECT_EQ(platform->GetSoftphoneDeviceInstance("Zoom"), "hs1");
    EXPECT_EQ(platform->GetSoftphoneDeviceInstance("Unknown"), "");
}

// One softphone per row's calls; each press must reach exactly the named softphone with the named action.
TEST_F(DeviceLibraryTest, ButtonPressesAreRouted) {
    struct Row {
        const char* name;
        std::function<void(ISoftphoneEventHandler& a, ISoftphoneEventHandler& b)> setUp;
        std::string defaultSoftphone;
        HeadsetButton button;
        bool routed;
        std::vector<std::string> toA, toB;
    };
    auto none = [](ISoftphoneEventHandler&, ISoftphoneEventHandler&) {};
    const std::vector<Row> rows = {
        {"answer ringing",
         [](auto& a, auto&) { a.SendIncomingCallEvent("a1"); },
         "None",
         HeadsetButton::Answer,
         true,
         {"Accept a1"},
         {}},
        {"answer newest ringing",
         [](auto& a, auto& b) {
             a.SendIncomingCallEvent("a1");
             b.SendIncomingCallEvent("b1");
         },
         "None",
         HeadsetButton::Answer,
         true,
         {},
         {"Accept b1"}},
        {"answer without ringing", none, "None", HeadsetButton::Answer, false, {}, {}},
        {"reject ringing",
         [](auto&, auto& b) { b.SendIncomingCallEvent("b1"); },
         "None",
         HeadsetButton::Reject,
         true,
         {},
         {"Reject b1"}},
        {"end active before ringing",
         [](auto& a, auto& b) {
             a.SendActiveCallEvent("a1");
             b.SendIncomingCallEvent("b1");
         },
         "None",
         HeadsetButton::End,
         true,
         {"End a1"},
         {}},
        {"end with only ringing rejects",
         [](auto& a, auto&) { a.SendIncomingCallEvent("a1"); },
         "None",
         HeadsetButton::End,
         true,
         {"Reject a1"},
         {}},
        {"hold active",
         [](auto&, auto& b) { b.SendActiveCallEvent("b1"); },
         "None",
         HeadsetButton::Hold,
         true,
         {},
         {"Hold b1"}},
        {"resume held",
         [](auto& a, auto&) { a.SendHoldCallEvent("a1"); },
         "None",
         HeadsetButton::Resume,
         true,
         {"Resume a1"},
         {}},
        {"resume without held",
         [](auto& a, auto&) { a.SendActiveCallEvent("a1"); },
         "None",
         HeadsetButton::Resume,
         false,
         {},
         {}},
        {"mute active",
         [](auto& a, auto&) { a.SendActiveCallEvent("a1"); },
         "None",
         HeadsetButton::Mute,
         true,
         {"Mute on"},
         {}},
        {"unmute muted",
         [](auto& a, auto&) {
             a.SendActiveCallEvent("a1");
             a.SendMuteStatus(true);
         },
         "None",
         HeadsetButton::Mute,
         true,
         {"Mute off"},
         {}},
        {"mute without call", none, "None", HeadsetButton::Mute, false, {}, {}},
        {"off-hook picks up ringing",
         [](auto&, auto& b) { b.SendIncomingCallEvent("b1"); },
         "A",
         HeadsetButton::OffHook,
         true,
         {},
         {"OffHook hs1"}},
        {"off-hook idle to default", none, "B", HeadsetButton::OffHook, true, {}, {"OffHook hs1"}},
        {"redial to default", none, "A", HeadsetButton::Redial, true, {"Redial hs1"}, {}},
        {"redial without default to all", none, "None", HeadsetButton::Redial, true, {"Redial hs1"}, {"Redial hs1"}},
        {"redial with unknown default to all",
         none,
         "Gone",
         HeadsetButton::Redial,
         true,
         {"Redial hs1"},
         {"Redial hs1"}},
    };
    CreatePlatform();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim().Reset();
        sim().AttachHeadset(MakeDevice("hs1", "Headset", 0x1395, 1));
        TestCallListener listenerA, listenerB;
        TestLogger spLogger;
        auto a = CreateCallControlInstance({"A", "", ""}, listenerA, spLogger, false);
        auto b = CreateCallControlInstance({"B", "", ""}, listenerB, spLogger, false);
        row.setUp(*a->GetSoftphoneEventHandler(), *b->GetSoftphoneEventHandler());
        platform->SetDefaultSoftphone(row.defaultSoftphone);
        EXPECT_EQ(sim().PressButton(row.button), row.routed);
        Idle();
        EXPECT_EQ(listenerA.Actions(), row.toA);
        EXPECT_EQ(listenerB.Actions(), row.toB);
    }
}

TEST_F(DeviceLibraryTest, PressNeedsAHeadset) {
    TestCallListener spListener;
    TestLogger spLogger;
    auto softphone = CreateCallControlInstance({"A", "", ""}, spListener, spLogger, false);
    softphone->GetSoftphoneEventHandler()->SendIncomingCallEvent("a1");
    EXPECT_FALSE(sim().PressButton(HeadsetButton::Answer));
    sim().AttachHeadset(MakeDevice("hs1", "Headset", 0x1395, 1));
    EXPECT_FALSE(sim().PressButton(HeadsetButton::Answer, "other"));
    EXPECT_TRUE(sim().PressButton(HeadsetButton::Answer, "hs1"));
    Idle();
    EXPECT_EQ(spListener.Actions(), (std::vector<std::string>{"Accept a1"}));
}

// A press whose handling hops between the callback and executor threads several times: idle means the
// whole chain is done.
TEST_F(DeviceLibraryTest, WaitUntilIdleCoversChainedCallbacksAndTasks) {
    CreatePlatform();
    sim().AttachHeadset(MakeDevice("hs1", "Headset", 0x1395, 1));
    auto executor = platform->GetTaskExecutor();

    struct Adapter : TestCallListener {
        std::shared_ptr<ITaskExecutor> executor;
        std::shared_ptr<ISoftphoneEventHandler> handler;
        void AcceptCall(const std::string& id) override {
            TestCallListener::AcceptCall(id);
            // As an adapter does: post the work, answer the library from the executor thread.
            executor->AddTask([h = handler, id] { h->SendActiveCallEvent(id); }, 0);
        }
        void RequestMuteStatus() override {
            TestCallListener::RequestMuteStatus();
            executor->AddTask([h = handler] { h->SendMuteStatus(true); }, 0);
        }
    } adapter;
    TestLogger spLogger;
    auto softphone = CreateCallControlInstance({"A", "", ""}, adapter, spLogger, false);
    adapter.executor = executor;
    adapter.handler = softphone->GetSoftphoneEventHandler();
    adapter.handler->SendIncomingCallEvent("a1");

    ASSERT_TRUE(sim().PressButton(HeadsetButton::Answer));
    Idle();
    ASSERT_EQ(sim().Calls().size(), 1u);
    EXPECT_EQ(sim().Calls()[0].state, "Active");
    EXPECT_EQ(sim().Recorded("SendMuteStatus").size(), 1u);
}

} // namespace
