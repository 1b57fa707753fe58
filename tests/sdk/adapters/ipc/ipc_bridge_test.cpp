// The IPC bridge above the secure channel: the headset listener, the per-client adapter against the
// device library stand-in, and the factory that makes, routes to and drops the adapters.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/callcontrol/simulator.h"
#include "sdk/adapters/ipc/ipc_bridge.h"
#include "sdk/adapters/ipc/ipc_bridge_factory.h"
#include "sdk/adapters/ipc/ipc_call_control_listener.h"
#include "tests/sdk/adapters/ipc/ipc_test_support.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/keeping_log.h"

namespace kolt_sdk::ipc_bridge {
namespace {

using internal::secure_ipc::Events;
using kolt::callcontrol::sdk::LoginStatusValue;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::HeadsetButton;
using kolt::callcontrol::simulator::MakeDevice;
using kolt_test::KeepingLog;
namespace msg = internal::secure_ipc_messages;
using ClientId = std::vector<uint8_t>;

// The secure server as an adapter uses it: keeps what it is asked to send, accepts or refuses.
class RecordingServer : public internal::secure_ipc_server::ISecureIPCServer {
public:
    std::string GetVersion() override { return "test"; }
    bool SendMessage(const ClientId& id, const CIPCMessage& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.emplace_back(id, message);
        return m_accept;
    }
    void DisconnectClient(const ClientId&) override {}
    void DestroyInstance() override {}

    void SetAccept(bool accept) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accept = accept;
    }
    std::vector<CIPCMessage> Sent() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<CIPCMessage> messages;
        for (const auto& entry : m_sent) messages.push_back(entry.second);
        return messages;
    }
    std::vector<CIPCMessage> Sent(Events event) const {
        std::vector<CIPCMessage> messages;
        for (const auto& message : Sent())
            if (message.m_event == event) messages.push_back(message);
        return messages;
    }
    ClientId LastReceiver() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent.empty() ? ClientId{} : m_sent.back().first;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<ClientId, CIPCMessage>> m_sent;
    bool m_accept = true;
};

// The hub's login reports: "<id>|<name>|<version>|in/out".
class LoginReports : public softphone_hub::ISPAdapterListener {
public:
    void TCPPortModified(int) override {}
    void UpdateSPLoginStatus(const std::string& id, const std::string& name, const std::string& version,
                             bool loggedIn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(id + "|" + name + "|" + version + "|" + (loggedIn ? "in" : "out"));
    }
    std::vector<std::string> Reports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

// The adapter side the listener sees, set by the test.
class FakeAdapter : public IIpcBridgeInterface {
public:
    std::string GetDefaultHeadsetInstanceID() override { return headset; }
    bool IsPreferredSP() override { return preferred; }
    bool SendMessageToSoftphone(const CIPCMessage& message) override {
        sent.push_back(message);
        return true;
    }
    std::string headset;
    bool preferred = false;
    std::vector<CIPCMessage> sent;
};

CIPCMessage Login(const std::string& name, const std::string& brand = "Brand", const std::string& version = "1.0") {
    CIPCMessage message(msg::MSG_SP_LOGIN);
    message.m_strSoftphoneName = name;
    message.m_strSoftphoneBrandName = brand;
    message.m_strSoftphoneVersion = version;
    return message;
}

CIPCMessage Call(Events event, const std::string& callId) {
    CIPCMessage message(event);
    message.m_strCallId = callId;
    return message;
}

kolt::callcontrol::simulator::IDeviceSimulator& Devices() {
    return GetDeviceSimulator();
}

// What the adapters told the device library: "<target> <operation> <args>".
std::vector<std::string> Library(const std::string& operation = "") {
    std::vector<std::string> calls;
    for (const auto& call : operation.empty() ? Devices().Recorded() : Devices().Recorded(operation)) {
        if (call.target == "platform") continue;
        std::string text = call.target + " " + call.operation;
        for (const auto& arg : call.args) text += " " + arg;
        calls.push_back(text);
    }
    return calls;
}

// --- headset listener ---

TEST(IpcListenerTest, HeadsetRequestsBecomeMessagesAndOnlyThePreferredSoftphoneGetsOffHookAndRedial) {
    auto log = std::make_shared<KeepingLog>();
    LoginReports hub;
    FakeAdapter adapter;
    CCallControlListener listener(adapter, hub, log);

    listener.SetMuteStatus(true);
    kolt::callcontrol::sdk::DeviceInfo device{
        "hs-1", "Evolve 75", "My headset", "SN1", kolt::callcontrol::sdk::HEADSET_ROLE_PRIMARY, 0x4321, 0x1395};
    listener.HeadsetAvailable(device);
    listener.AcceptCall("c1");
    listener.RequestMuteStatus();
    listener.ResponseSystemInformation("Lib", "2.0");
    ASSERT_EQ(adapter.sent.size(), 3u);
    EXPECT_EQ(adapter.sent[0].m_event, msg::MSG_HS_CALL_MUTE);
    EXPECT_TRUE(adapter.sent[0].m_bMuteStatus);
    EXPECT_EQ(adapter.sent[0].m_headset.m_strDeviceInstanceId, "");
    EXPECT_EQ(adapter.sent[1].m_event, msg::MSG_HS_AVAILABLE);
    EXPECT_EQ(adapter.sent[1].m_headset,
              (internal::secure_ipc::HeadsetInfo("hs-1", "My headset", "SN1", "Evolve 75", "", "17185", "5013")));
    EXPECT_EQ(adapter.sent[2].m_event, msg::MSG_HS_ACCEPT_CALL);
    EXPECT_EQ(adapter.sent[2].m_strCallId, "c1");
    EXPECT_TRUE(log->Has("Product Name: Lib, Version: 2.0", logmanager::LOG_WARNING));
    adapter.sent.clear();

    // Not preferred: neither goes out.
    adapter.headset = "hs-9";
    listener.OffHook("hs-1");
    listener.Redial("hs-1");
    EXPECT_TRUE(adapter.sent.empty());
    EXPECT_TRUE(log->Has("Ignoring offhook event, since it is not set as preferred SP", logmanager::LOG_WARNING));
    EXPECT_TRUE(log->Has("Ignore redial as it is not a preferred SP", logmanager::LOG_DEBUG));

    // Preferred: off-hook carries the library's id, redial the softphone's own choice; an empty redial
    // text is still refused.
    adapter.preferred = true;
    listener.Redial("");
    EXPECT_TRUE(adapter.sent.empty());
    listener.OffHook("hs-1");
    listener.Redial("hs-1");
    ASSERT_EQ(adapter.sent.size(), 2u);
    EXPECT_EQ(adapter.sent[0].m_event, msg::MSG_HS_OFFHOOK);
    EXPECT_EQ(adapter.sent[0].m_headset, internal::secure_ipc::HeadsetInfo("hs-1", "", "", "", "", "", ""));
    EXPECT_EQ(adapter.sent[1].m_event, msg::MSG_HS_REDIAL);
    EXPECT_EQ(adapter.sent[1].m_headset, internal::secure_ipc::HeadsetInfo("hs-9", "", "", "", "", "", ""));
    EXPECT_TRUE(log->Has("Sent Redial event to Default Softphone"));
}

TEST(IpcListenerTest, OnlyStandaloneLoginCountsAndTheHubHearsFirst) {
    auto log = std::make_shared<KeepingLog>();
    LoginReports hub;
    FakeAdapter adapter;
    CCallControlListener listener(adapter, hub, log);
    listener.SetSoftphoneName("Jabber");
    listener.SetSoftphoneBrandName("Cisco");
    listener.SetSoftphoneVersion("14");

    const struct {
        LoginStatusValue status;
        bool loggedIn;
    } cases[] = {{kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN, true},
                 {kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN_WITH_SERVICE, false},
                 {kolt::callcontrol::sdk::LOGIN_STATUS_CONNECTING, false},
                 {kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_OUT, false}};
    for (const auto& c : cases) {
        adapter.sent.clear();
        const size_t reports = hub.Reports().size();
        listener.LoginStatusChanged(c.status);
        ASSERT_EQ(hub.Reports().size(), reports + 1);
        EXPECT_EQ(hub.Reports().back(), std::string("Jabber|Cisco|14|") + (c.loggedIn ? "in" : "out"));
        ASSERT_EQ(adapter.sent.size(), 1u);
        EXPECT_EQ(adapter.sent[0].m_event, msg::MSG_SP_LOGIN_STATUS);
        EXPECT_EQ(adapter.sent[0].m_bLoginStatus, c.loggedIn) << c.status;
    }
    // The last report said "out": nothing to mend.
    listener.ReportLoggedOut();
    EXPECT_EQ(hub.Reports().size(), 4u);
    listener.LoginStatusChanged(kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN);
    listener.ReportLoggedOut();
    EXPECT_EQ(hub.Reports().back(), "Jabber|Cisco|14|out");
}

// --- adapter ---

class IpcAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { Devices().Reset(); }
    void TearDown() override {
        adapter.reset();
        ASSERT_TRUE(Devices().WaitUntilIdle());
        Devices().Reset();
    }
    void Handle(const CIPCMessage& message) {
        adapter->HandleSoftphoneEvents(message);
        ASSERT_TRUE(Devices().WaitUntilIdle());
    }

    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
    LoginReports hub;
    const ClientId id = ClientId(16, 0xab);
    std::unique_ptr<CIpcBridge> adapter = std::make_unique<CIpcBridge>(id, server, log, hub);
};

TEST_F(IpcAdapterTest, JabberLoginGetsPresenceBeforeTheLoginAndOneObjectForTwoLogins) {
    EXPECT_EQ(adapter->GetID(), "");
    Handle(Login("Cisco Jabber", "Cisco", "14.1"));
    EXPECT_EQ(adapter->GetID(), "Cisco Jabber");
    EXPECT_EQ(Library(),
              (std::vector<std::string>{"Cisco Jabber CreateCallControlInstance Cisco Jabber   false",
                                        "Cisco Jabber SendPresence Available", "Cisco Jabber SendLoginEvent"}));
    // The library's answer reached the hub and the softphone.
    EXPECT_EQ(hub.Reports(), std::vector<std::string>{"Cisco Jabber|Cisco|14.1|in"});
    auto status = server->Sent(msg::MSG_SP_LOGIN_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(status[0].m_bLoginStatus);
    EXPECT_EQ(server->LastReceiver(), id);

    Devices().ClearRecorded();
    Handle(Login("Cisco Jabber", "Cisco", "14.2"));
    EXPECT_EQ(Library(), std::vector<std::string>{"Cisco Jabber SendLoginEvent"});

    // The finder's own lines, from the finder: one made at the first login, gone at the logout.
    Handle(CIPCMessage(msg::MSG_SP_LOG_OUT));
    EXPECT_EQ(log->Count("CJPresenceFinder constructor", logmanager::LOG_DEBUG), 1) << log->Dump();
    EXPECT_EQ(log->Count("CJ softphone login status: 1", logmanager::LOG_DEBUG), 1);
    EXPECT_EQ(log->Count("CJPresenceFinder destructor", logmanager::LOG_DEBUG), 1);
    EXPECT_GE(log->Count("CJ softphone login status: 0", logmanager::LOG_DEBUG), 1);
}

TEST_F(IpcAdapterTest, OtherNamesGetNoPresenceAndAnEmptyNameKeepsTheListenersTexts) {
    Handle(Login("cisco jabber", "Cisco", "1"));
    EXPECT_TRUE(Library("SendPresence").empty());
    // An empty name: logged on, but under no name; the hub keeps hearing the last good texts.
    Handle(Login("", "Other", "2"));
    EXPECT_TRUE(log->Has("Invalid softphone name", logmanager::LOG_ERROR));
    EXPECT_EQ(adapter->GetID(), "");
    EXPECT_EQ(Library("SendLoginEvent").size(), 2u);
    Handle(CIPCMessage(msg::MSG_SP_LOG_OUT));
    EXPECT_EQ(hub.Reports(), (std::vector<std::string>{"cisco jabber|Cisco|1|in", "cisco jabber|Cisco|1|in",
                                                       "cisco jabber|Cisco|1|out"}));
}

TEST_F(IpcAdapterTest, CallEventsReachTheLibraryAndTheServicesOwnEventsAreIgnored) {
    Handle(CIPCMessage(msg::MSG_SP_LOG_OUT));   // before any login: nothing
    Handle(Call(msg::MSG_INCOMING_CALL, "c0")); // no event handler yet
    EXPECT_TRUE(Library().empty());

    Handle(Login("Phone"));
    Devices().ClearRecorded();
    Handle(Call(msg::MSG_INCOMING_CALL, "c1"));
    Handle(Call(msg::MSG_ACTIVE_CALL, "c1"));
    Handle(Call(msg::MSG_HOLD_CALL, "c1"));
    Handle(Call(msg::MSG_OUTGOING_CALL, "c2"));
    Handle(Call(msg::MSG_END_CALL, "c1"));
    CIPCMessage mute(msg::MSG_SP_MUTE);
    mute.m_bMuteStatus = true;
    Handle(mute);
    CIPCMessage presenting(msg::MSG_SP_PRESENTING_STATUS);
    presenting.m_bPresentingStatus = true;
    Handle(presenting);
    Handle(CIPCMessage(msg::MSG_SP_IM_EVENT));
    CIPCMessage presence(msg::MSG_SP_PRESENCE);
    presence.m_strPresence = "Busy";
    Handle(presence);
    CIPCMessage dnd(msg::MSG_SP_DNDSTATUS);
    dnd.m_bDNDStatus = true;
    Handle(dnd);
    Handle(Call(msg::MSG_HS_ACCEPT_CALL, "c2"));
    Handle(CIPCMessage(msg::MSG_SP_LOGIN_STATUS));
    Handle(CIPCMessage(static_cast<Events>(99)));
    std::vector<std::string> sends;
    for (const auto& call : Library())
        if (call.find(" Send") != std::string::npos) sends.push_back(call);
    EXPECT_EQ(sends, (std::vector<std::string>{"Phone SendIncomingCallEvent c1", "Phone SendActiveCallEvent c1",
                                               "Phone SendHoldCallEvent c1", "Phone SendOutgoingCallEvent c2",
                                               "Phone SendEndCallEvent c1", "Phone SendMuteStatus true",
                                               "Phone SendPresentingStatus true", "Phone SendIMNotification",
                                               "Phone SendPresence Busy", "Phone SendDNDStatus true"}));
}

TEST_F(IpcAdapterTest, TheActiveDeviceOutlivesLogoutAndLogoutTellsTheHubEvenWhenTheLibraryDoesNot) {
    CIPCMessage device(msg::MSG_SP_ACTIVE_DEVICE_CHANGED);
    device.m_headset.m_strDeviceInstanceId = "hs-7";
    device.m_bSupportedDevice = true;
    Handle(device); // before login: stored, nothing sent
    EXPECT_EQ(adapter->GetDefaultHeadsetInstanceID(), "hs-7");
    EXPECT_TRUE(Library().empty());

    Handle(Login("Phone"));
    device.m_headset.m_strDeviceInstanceId = "hs-8";
    Handle(device);
    EXPECT_EQ(Library("SendActiveDeviceChanged"), std::vector<std::string>{"Phone SendActiveDeviceChanged true hs-8"});

    // The logout deletes the object at once, so the library's own answer is usually dropped: the hub
    // hears "out" exactly once either way.
    adapter->HandleSoftphoneEvents(CIPCMessage(msg::MSG_SP_LOG_OUT));
    ASSERT_TRUE(Devices().WaitUntilIdle());
    EXPECT_EQ(hub.Reports(), (std::vector<std::string>{"Phone|Brand|1.0|in", "Phone|Brand|1.0|out"}));
    EXPECT_EQ(adapter->GetID(), "");
    EXPECT_EQ(adapter->GetDefaultHeadsetInstanceID(), "hs-8");
    EXPECT_EQ(Library("DeleteCallControlInstance"), std::vector<std::string>{"Phone DeleteCallControlInstance"});

    // The event handler outlives the object: call events still reach it, and a new login makes a new object.
    Handle(Call(msg::MSG_INCOMING_CALL, "c3"));
    EXPECT_EQ(Library("SendIncomingCallEvent"), std::vector<std::string>{"Phone SendIncomingCallEvent c3"});
    Handle(Login("Phone"));
    EXPECT_EQ(Library("CreateCallControlInstance").size(), 2u);
}

TEST_F(IpcAdapterTest, SystemInformationIsAnsweredLoggedInOrNotAndARefusedMessageIsLogged) {
    Handle(CIPCMessage(msg::MSG_SYSTEM_INFO));
    auto answers = server->Sent(msg::MSG_SYSTEM_INFO);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].m_strProductName, "KOLTSDK");
    EXPECT_EQ(answers[0].m_strProductVersion, "12.4.0.5478");

    server->SetAccept(false);
    EXPECT_FALSE(adapter->SendMessageToSoftphone(CIPCMessage(msg::MSG_HS_AVAILABLE)));
    EXPECT_TRUE(log->Has("Message not sent to the softphone: MSG_HS_AVAILABLE", logmanager::LOG_WARNING));
    server->SetAccept(true);
    EXPECT_TRUE(adapter->SendMessageToSoftphone(CIPCMessage(msg::MSG_HS_AVAILABLE)));
}

TEST_F(IpcAdapterTest, HeadsetPressesReachTheSoftphoneAndTheDestructorLogsOut) {
    Devices().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 0x0001));
    Handle(Login("Phone"));
    EXPECT_EQ(server->Sent(msg::MSG_HS_AVAILABLE).size(), 1u);
    EXPECT_EQ(server->Sent(msg::MSG_HS_CONNECTED).size(), 1u);
    Handle(Call(msg::MSG_INCOMING_CALL, "c1"));
    ASSERT_TRUE(Devices().PressButton(HeadsetButton::Answer));
    ASSERT_TRUE(Devices().WaitUntilIdle());
    auto accepted = server->Sent(msg::MSG_HS_ACCEPT_CALL);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].m_strCallId, "c1");

    adapter.reset();
    ASSERT_TRUE(Devices().WaitUntilIdle());
    EXPECT_EQ(Library("SendLogoutEvent"), std::vector<std::string>{"Phone SendLogoutEvent"});
    EXPECT_EQ(Library("DeleteCallControlInstance"), std::vector<std::string>{"Phone DeleteCallControlInstance"});
    EXPECT_EQ(hub.Reports().back(), "Phone|Brand|1.0|out");
}

// --- factory ---

class IpcFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { Devices().Reset(); }
    void TearDown() override {
        if (factory) factory->DestroyInstance();
        factory.reset();
        ASSERT_TRUE(Devices().WaitUntilIdle());
        Devices().Reset();
    }
    void Create() { factory = ipcbridgefactory::CIpcBridgeFactory::createInstance(log, registry, hub); }
    void Message(const ClientId& client, const CIPCMessage& message) {
        factory->OnMessageReceived(client, message);
        ASSERT_TRUE(Devices().WaitUntilIdle());
    }

    kolt_test::IpcWorld world;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    LoginReports hub; // outlives the adapters the registry holds
    hub_test::RecordingRegistry registry;
    std::shared_ptr<ipcbridgefactory::CIpcBridgeFactory> factory;
    const ClientId a = ClientId(16, 0x0a);
    const ClientId b = ClientId(16, 0x0b);
    const ClientId c = ClientId(16, 0x0c);
};

TEST_F(IpcFactoryTest, OneAdapterPerClientUntilItLeavesLoggedOutFirst) {
    Create();
    EXPECT_TRUE(log->Has("KOLTSDK Version: 1.9.0.4393"));
    factory->OnClientConnectionStatusChanged(a, true);
    factory->OnClientConnectionStatusChanged(a, true);
    EXPECT_TRUE(log->Has("Redundant client connection", logmanager::LOG_DEBUG));
    ASSERT_EQ(registry.Adapters().size(), 1u);
    Message(a, Login("Phone"));
    EXPECT_EQ(registry.AdapterIDs(), std::vector<std::string>{"Phone"});

    factory->OnClientConnectionStatusChanged(a, false);
    ASSERT_TRUE(Devices().WaitUntilIdle());
    EXPECT_TRUE(registry.Adapters().empty());
    EXPECT_FALSE(Library("SendLogoutEvent").empty());
    EXPECT_EQ(Library("DeleteCallControlInstance"), std::vector<std::string>{"Phone DeleteCallControlInstance"});
    EXPECT_EQ(hub.Reports().back(), "Phone|Brand|1.0|out");
    factory->OnClientConnectionStatusChanged(a, false);
    EXPECT_TRUE(log->Has("SP Adapter not found", logmanager::LOG_WARNING));
    Message(a, Call(msg::MSG_INCOMING_CALL, "c1"));
    EXPECT_TRUE(log->Has("No SP adapters associated with client to process SP events", logmanager::LOG_WARNING));
}

TEST_F(IpcFactoryTest, ALoginUnderATakenNameDropsTheOlderAdapterButNamelessOnesStay) {
    Create();
    for (const auto& client : {a, b, c}) factory->OnClientConnectionStatusChanged(client, true);
    Message(a, Login("Cisco Jabber"));
    // b logs in without a name: c, which has none yet either, keeps its adapter.
    Message(b, Login(""));
    EXPECT_EQ(registry.Adapters().size(), 3u);

    Message(c, Login("Cisco Jabber"));
    EXPECT_EQ(registry.AdapterIDs(), (std::vector<std::string>{"", "Cisco Jabber"}));
    EXPECT_EQ(log->Count("Remove SP adapter from CIpcBridgeFactory", logmanager::LOG_WARNING), 1);
    // a's adapter went (logged out by its own end), before c's login reached the library.
    const auto calls = Library();
    auto logout = std::find(calls.begin(), calls.end(), "Cisco Jabber SendLogoutEvent");
    ASSERT_NE(logout, calls.end());
    EXPECT_EQ(std::count(logout, calls.end(), "Cisco Jabber SendLoginEvent"), 1);

    Message(a, Call(msg::MSG_INCOMING_CALL, "x"));
    EXPECT_TRUE(log->Has("No SP adapters associated with client to process SP events"));
    factory->OnClientConnectionStatusChanged(a, false);
    EXPECT_TRUE(log->Has("SP Adapter not found"));
}

TEST_F(IpcFactoryTest, ASecondFactoryTakesTheServerOverAndNothingReachesTheFirst) {
    Create();
    auto first = factory;
    factory->OnClientConnectionStatusChanged(a, true);
    Message(a, Login("Phone"));
    Create();
    EXPECT_NE(factory, first);
    EXPECT_EQ(ipcbridgefactory::CIpcBridgeFactory::getInstance(), factory);
    first->DestroyInstance(); // no longer the process-wide one: changes nothing
    EXPECT_EQ(ipcbridgefactory::CIpcBridgeFactory::getInstance(), factory);
    // The first factory ends with its adapter (logging it out) while the hub still holds that adapter.
    first.reset();
    auto held = registry.Adapters();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_FALSE(
        std::dynamic_pointer_cast<CIpcBridge>(held[0])->SendMessageToSoftphone(CIPCMessage(msg::MSG_SYSTEM_INFO)));
    registry.RemoveSPAdapterFromFactory(held[0]);
    held.clear();
    ASSERT_TRUE(Devices().WaitUntilIdle());
    EXPECT_EQ(Library("SendLogoutEvent"), std::vector<std::string>{"Phone SendLogoutEvent"});

    factory->DestroyInstance();
    factory->DestroyInstance(); // nothing left to stop
    EXPECT_FALSE(ipcbridgefactory::CIpcBridgeFactory::getInstance());
    EXPECT_FALSE(kolt_test::SegmentExists());
}

} // namespace
} // namespace kolt_sdk::ipc_bridge
