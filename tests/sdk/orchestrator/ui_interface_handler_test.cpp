// The UI interface handler between recording stand-ins: the UI bridge's factory and NativeUI, the device
// platform handler, the softphone hub handler and the settings store.

#include "sdk/orchestrator/ui_interface_handler.h"

#include "sdk/common/softphone_info.h"
#include "tests/sdk/orchestrator/orchestrator_test_support.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <sstream>
#include <thread>

namespace kolt_sdk::orchestrator {
namespace {

using orchestrator_test::KeepingLog;
using orchestrator_test::RecordingHubHandler;

// The space is added only once text holds something, so empty parts at the front vanish: {"", "a"}
// gives "a", while {"a", "", "b"} gives "a" and "b" with two spaces between.
std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

// The default path contains "1395", which the lookups by GetHSInfo search for, so a headset made
// without a path of its own is still found by it.
HeadsetInfo Headset(const std::string& instance, const std::string& name,
                    const std::string& path = "VID_1395&PID_001") {
    return HeadsetInfo{name, path, instance, true};
}

// What reaches the UI, one line per call.
class RecordingNativeUI : public uibridge::INativeUI {
public:
    // An empty startError means success. The argument is overwritten in both cases, so an old
    // error does not survive a good start.
    bool StartUIListener(std::string& error) override {
        Add("StartUIListener");
        error = startError;
        return startError.empty();
    }
    void StopUIListener() override { Add("StopUIListener"); }
    void HSIconStateChanged(UiRecords::HSIconState) override { Add("HSIconStateChanged"); }
    void CCSettingsChanged(const std::string& settings) override { Add("CCSettingsChanged " + settings); }
    void KBLSettingsChanged(const std::string&) override { Add("KBLSettingsChanged"); }
    // Only the names are kept, in the order they were handed over, so a test can compare a whole
    // list as one line.
    void SoftphoneConnChanged(std::vector<UiRecords::UISoftphonepDetails> softphones) override {
        std::vector<std::string> names;
        for (const auto& softphone : softphones) names.push_back(softphone.GetName());
        Add("SoftphoneConnChanged [" + Join(names) + "]");
    }
    void HeadsetConnChanged(bool connected, const HeadsetInfo headset) override {
        Add(std::string("HeadsetConnChanged ") + (connected ? "true " : "false ") + headset.deviceInstance);
    }
    void CallControlTerminated() override { Add("CallControlTerminated"); }
    void DefaultSoftphoneChanged(const std::string name) override { Add("DefaultSoftphoneChanged " + name); }
    void SendConnectedHSListToUI(const std::vector<HeadsetInfo> headsets) override {
        std::vector<std::string> instances;
        for (const auto& headset : headsets) instances.push_back(headset.deviceInstance);
        Add("SendConnectedHSListToUI [" + Join(instances) + "]");
    }
    void SendAvailableSPListToUI(std::vector<UiRecords::UISoftphonepDetails>) override {
        Add("SendAvailableSPListToUI");
    }
    void SendApplicationStateToUI(int) override { Add("SendApplicationStateToUI"); }
    void SendSPPresenceStateToUI(const std::string instance, const std::string presence) override {
        Add("SendSPPresenceStateToUI " + instance + " " + presence);
    }
    void SendSFNewMessageDetailsToUI(const std::string instance) override {
        Add("SendSFNewMessageDetailsToUI " + instance);
    }
    void SendCallDetailsToUI(const std::string a, const std::string b, const std::string c, const std::string d,
                             const std::string e, const std::string f) override {
        Add("SendCallDetailsToUI " + Join({a, b, c, d, e, f}));
    }

    // Returns a copy made under the lock, so the caller can go through it while another thread is
    // still adding lines.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Read without the lock, so a test sets it before it starts the listener.
    std::string startError;

private:
    // The lock is needed because the handler can call in from several threads at once, as the
    // concurrent headset test does from its writer thread.
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Holds a shared pointer to the registered handler, as a bridge would, so the handler lives on
// until UnRegisterUIInterface even after the test has let go of its own pointer.
class FakeBridgeFactory : public uibridge::IUiBridgeFactory {
public:
    void RegisterUIInterface(std::shared_ptr<uibridge::IUIInterface> ui) override {
        registered = std::move(ui);
        ++registrations;
    }
    // Leaves registrations as it is, so NativeUI can still be fetched after the interface has been
    // taken out.
    void UnRegisterUIInterface() override { registered.reset(); }
    std::shared_ptr<uibridge::INativeUI> GetUINativeUIInstance() override {
        // As the real factory: NativeUI exists once an interface was registered.
        return registrations ? nativeUI : nullptr;
    }
    std::shared_ptr<uibridge::IUIInterface> GetUIInterfaceInstance() override { return registered; }
    std::shared_ptr<uibridge::IUIConnectionHandler> GetUIConnectionHandlerInstance() override { return nullptr; }
    std::shared_ptr<uibridge::IWebSocketServer> GetWebSocketInstance() override { return nullptr; }
    std::shared_ptr<uibridge::IWssClientHandler> CreateUIClientHandlerInstance(std::weak_ptr<void>,
                                                                               const std::string&) override {
        return nullptr;
    }

    // Owned here and not by the handler, so the recorded calls can still be read after the handler
    // was reset.
    std::shared_ptr<RecordingNativeUI> nativeUI = std::make_shared<RecordingNativeUI>();
    std::shared_ptr<uibridge::IUIInterface> registered;
    int registrations = 0;
};

// Answers from fields the test sets and records the requests as lines. The two setters drop the
// pointers they are given, so this object adds nothing to the reference counts that the reset test
// compares.
class RecordingPlatform : public IPlatformInterfaceHandler {
public:
    void SetUIInterfaceHandler(std::shared_ptr<IUIInterfaceHandler>) override {}
    void SetSoftphoneHubHandler(std::shared_ptr<ISoftphoneHubHandler>) override {}
    std::string GetApplicationState() const override { return appState; }
    std::vector<HeadsetInfo> GetConnectedHSList() const override { return headsets; }
    std::vector<HeadsetInfo> GetConnectedBLList() const override { return {}; }
    // Of the values only the ringtone is written down, together with the preview flag.
    void SetBLConfig(const BLConfigValues& values, bool preview) override {
        calls.push_back("SetBLConfig " + values.ringtone + (preview ? " preview" : " no-preview"));
    }
    std::string GetBLPresenceState(std::string& deviceInstance) const override {
        deviceInstance = "bl-1";
        return "Busy";
    }
    // The kind is recorded as its number. The upgrade cases below show 0 for IsKBLDeviceUpgrade, 1
    // for IsKBLRingtoneUpgrade and 2 for a headset, the only one with a device instance.
    void NotifyDeviceUpgrade(DeviceUpgrade kind, bool underWay, const std::string& instance) override {
        calls.push_back("NotifyDeviceUpgrade " + std::to_string(kind) + (underWay ? " true " : " false ") + instance);
    }
    void SetDefaultSoftphone(const std::string& name) override { calls.push_back("SetDefaultSoftphone " + name); }
    void SetAudioMode(bool on) override { calls.push_back(std::string("SetAudioMode ") + (on ? "true" : "false")); }
    void ResetPlatformInterfaceHandler() override {}

    std::string appState = "Idle";
    std::vector<HeadsetInfo> headsets;
    std::vector<std::string> calls;
};

// Write does not touch defaultSoftphone, so this store goes on answering "None" until a test sets
// the field.
class RecordingStore : public ISDKDataManager {
public:
    void DestroyInstance() override {}
    bool Write(const std::string& key, const std::string& value) override {
        // Recorded before the result is decided, so a write that fails still shows up as an
        // attempt.
        writes.push_back(key + "=" + value);
        return writeSucceeds;
    }
    int32_t GetXMLMsgListenerPort() const override { return 8001; }
    std::string GetLoggingLevel() const override { return "Info"; }
    SoftphonePriorityMap GetSoftphoneNameAndPriorityFromFile() override { return {}; }
    std::string GetDefaultSoftphoneName() const override { return defaultSoftphone; }
    int32_t GetSPListRefreshTimeInterval() const override { return 300000; }
    std::shared_ptr<CSDKPDSData> GetSDKPDSDataInstance() override { return record; }

    std::string defaultSoftphone = "None";
    bool writeSucceeds = true;
    std::vector<std::string> writes;
    // The handler gets this same object and not a copy, so a test can set the audio mode here and
    // see what the handler changed.
    std::shared_ptr<CSDKPDSData> record = std::make_shared<CSDKPDSData>();
};

// A busylight store that answers with a fixed reply.
class FixedBLConfig : public IBLConfigManager {
public:
    std::string GetBLJsonConfig() const override { return "{\"LEDColor\":\"Red\"}"; }
    BLConfigValues GetBLConfigValues() const override {
        BLConfigValues values;
        values.ringtone = "Ringtone 2";
        return values;
    }
    std::string SetBLConfigValues(const std::string& request) override {
        // The request is noted even when the reply is empty, which is how this store says that a
        // change was refused.
        requests.push_back(request);
        return reply;
    }
    std::string reply;
    std::vector<std::string> requests;
};

// A hub handler whose softphone list the test sets.
class ListingHub : public RecordingHubHandler {
public:
    common_utils::SoftphoneInfoList GetSupportedSPList() override { return softphones; }
    common_utils::SoftphoneInfoList softphones;
};

// The name and the availability are set because they decide whether a softphone reaches the UI.
std::shared_ptr<sfclassdefs::CSoftphoneInfo> Softphone(const std::string& name, bool available) {
    auto info = std::make_shared<sfclassdefs::CSoftphoneInfo>();
    info->name = name;
    info->available = available;
    return info;
}

// Compact form of a JSON text, for comparisons that ignore the indentation.
std::string Compact(const std::string& json) {
    std::string out;
    // Blanks inside quotes belong to a value and must stay: { "a": "b c" } becomes {"a":"b c"}.
    bool inString = false;
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        // A quote right after a backslash is part of the string's text and does not end it.
        if (c == '"' && (i == 0 || json[i - 1] != '\\')) inString = !inString;
        if (!inString && (c == ' ' || c == '\n')) continue;
        out += c;
    }
    return out;
}

class UIInterfaceHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler gets a function that makes the factory, not the factory itself. The function
        // keeps the log it was handed, so the test can check that the bridge shares the handler's
        // log.
        handler = std::make_shared<CUIInterfaceHandler>(log, store, blConfig, [this](auto logManager) {
            factoryLog = logManager;
            return factory;
        });
        // Comes before any use of the listener, as the factory has no NativeUI to give until an
        // interface is registered.
        handler->RegisterWithUIBridge();
        handler->SetPlatformInterfaceHandler(platform);
        handler->SetSoftphoneHubHandler(hub);
    }
    // The factory holds a pointer to the handler, so the handler is freed only after it is
    // unregistered here. The reset test has already let go of its handler, hence the null check.
    void TearDown() override {
        if (handler) handler->ResetUIInterfaceHandler();
        factory->UnRegisterUIInterface();
    }
    std::vector<std::string> UICalls() const { return factory->nativeUI->Calls(); }

    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    std::shared_ptr<FixedBLConfig> blConfig = std::make_shared<FixedBLConfig>();
    std::shared_ptr<FakeBridgeFactory> factory = std::make_shared<FakeBridgeFactory>();
    std::shared_ptr<logmanager::ILogManager> factoryLog;
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<ListingHub> hub = std::make_shared<ListingHub>();
    std::shared_ptr<CUIInterfaceHandler> handler;
};

TEST_F(UIInterfaceHandlerTest, RegistersTheOneOwnershipAndResetLetsGo) {
    EXPECT_EQ(factoryLog, log);
    ASSERT_EQ(factory->registrations, 1);
    // The factory shares the owner's pointer: one control block, so one destruction.
    std::shared_ptr<uibridge::IUIInterface> asInterface = handler;
    // Neither pointer sorts before the other by owner only if they share one control block.
    // Comparing the addresses would not show this, as two separate owners of one object have equal
    // addresses.
    EXPECT_FALSE(factory->registered.owner_before(asInterface) || asInterface.owner_before(factory->registered));
    // This extra pointer would otherwise keep the handler alive and spoil the check for its
    // destruction at the end.
    asInterface.reset();

    handler->StartUIListener();
    EXPECT_TRUE(log->Has("UI Listener started"));
    std::weak_ptr<CUIInterfaceHandler> weak = handler;
    handler->ResetUIInterfaceHandler();
    EXPECT_EQ(UICalls(), (std::vector<std::string>{"StartUIListener", "StopUIListener"}));
    EXPECT_TRUE(log->Has("Stop UI Listener"));
    EXPECT_EQ(log.use_count(), 2); // the test's and the factory maker's copy
    // The handler object still exists here, so a count of 1, the fixture's own pointer, shows that
    // the reset itself let go and not a destructor.
    EXPECT_EQ(store.use_count(), 1);
    EXPECT_EQ(store->record.use_count(), 1);
    EXPECT_EQ(platform.use_count(), 1);
    EXPECT_EQ(hub.use_count(), 1);
    EXPECT_EQ(blConfig.use_count(), 1);
    EXPECT_EQ(factory.use_count(), 1);

    // Events and requests after the reset do nothing.
    handler->NotifyConnectedHSList({Headset("hs-1", "A")}, true);
    // A value put in beforehand shows that the calls leave their argument alone instead of
    // emptying it.
    std::string state = "kept";
    handler->GetApplicationState(state);
    EXPECT_EQ(state, "kept");
    handler->SendCCSettingsToUI(state);
    EXPECT_EQ(state, "kept");
    EXPECT_EQ(handler->SetBLConfig("{}"), "");
    auto settings = std::make_shared<UICCSettingsDetails>();
    settings->m_defaultSP = "Zoom";
    handler->GetCCSettingsFromUI(settings);
    EXPECT_TRUE(store->writes.empty());
    // Still just the start and the stop from above: the headset list sent after the reset did not
    // reach the UI.
    EXPECT_EQ(UICalls().size(), 2u);

    // Drops the test's pointer only. The factory's copy is then the last one, so unregistering
    // must destroy the handler.
    handler.reset();
    EXPECT_FALSE(weak.expired()); // still registered with the bridge
    factory->UnRegisterUIInterface();
    EXPECT_TRUE(weak.expired());
}

// The listener's own error text has to appear in the log line, as StartUIListener hands nothing
// back to this caller.
TEST_F(UIInterfaceHandlerTest, ListenerThatCannotStartIsLogged) {
    factory->nativeUI->startError = "Address already in use";
    handler->StartUIListener();
    EXPECT_TRUE(log->Has("UI Listener start Error: Address already in use"));
}

// This handler is built without a function that makes a factory. Registering and notifying must
// still return normally, and the headset list is not even stored; only the start of the listener
// is logged as an error.
TEST_F(UIInterfaceHandlerTest, WithoutABridgeEventsAreDropped) {
    auto alone = std::make_shared<CUIInterfaceHandler>(log, store, blConfig);
    alone->RegisterWithUIBridge();
    alone->NotifyConnectedHSList({Headset("hs-1", "A")}, true);
    EXPECT_TRUE(alone->GetConnectedHeadsets().empty());
    alone->StartUIListener();
    EXPECT_TRUE(log->Has("UI Listener start Error: no UI bridge"));
}

// The list passed in is the full set after the change and replaces the stored one. The arrival of
// hs-1 and hs-2 is announced once, for the last entry. The removal sends the new list only, and an
// empty arrival has no headset to announce.
TEST_F(UIInterfaceHandlerTest, ArrivalsAreAnnouncedAndRemovalsOnlyStored) {
    handler->NotifyConnectedHSList({Headset("hs-1", "A"), Headset("hs-2", "B")}, true);
    handler->NotifyConnectedHSList({Headset("hs-2", "B")}, false);
    handler->NotifyConnectedHSList({}, true);
    EXPECT_EQ(UICalls(), (std::vector<std::string>{
                             "SendConnectedHSListToUI [hs-1 hs-2]",
                             "HeadsetConnChanged true hs-2",
                             "SendConnectedHSListToUI [hs-2]",
                             "SendConnectedHSListToUI []",
                         }));
    EXPECT_TRUE(handler->GetConnectedHeadsets().empty());
}

// Six calls leave four lines: SendCallState and NotifyMSTeamsStateToUI pass nothing on to the UI.
TEST_F(UIInterfaceHandlerTest, DeviceEventsReachNativeUIInOrder) {
    handler->NotifyActiveDeviceChanged(Headset("hs-1", "A"), false);
    handler->SendCallDetails("Teams", "Evolve", "hs-1", "Incoming", "t0", "t1");
    handler->SendSPPresenceState("hs-1", "Busy");
    handler->SendSPNewMessage("hs-1");
    handler->SendCallState("c1", appdefs::CALL_ACTIVE_STATE);
    handler->NotifyMSTeamsStateToUI();
    EXPECT_EQ(UICalls(), (std::vector<std::string>{
                             "HeadsetConnChanged false hs-1",
                             "SendCallDetailsToUI Teams Evolve hs-1 Incoming t0 t1",
                             "SendSPPresenceStateToUI hs-1 Busy",
                             "SendSFNewMessageDetailsToUI hs-1",
                         }));
}

TEST_F(UIInterfaceHandlerTest, SoftphoneListCarriesTheAvailableNamedOnes) {
    // The hub has no softphones yet, and the UI is still told, with an empty list.
    handler->NotifySPListChanged();
    hub->softphones = {Softphone("Zoom", true), Softphone("Teams", false), Softphone("", true),
                       Softphone("Webex", true)};
    handler->NotifySPListChanged();
    // Of the four, Teams is not available and one has no name, so Zoom and Webex remain in the
    // hub's order.
    EXPECT_EQ(UICalls(), (std::vector<std::string>{"SoftphoneConnChanged []", "SoftphoneConnChanged [Zoom Webex]"}));
    common_utils::SoftphoneInfoList list;
    handler->SendAvailableSPListToUI(list);
    // Here the caller's list is filled with all four, including the two that the notification
    // leaves out.
    EXPECT_EQ(list.size(), 4u);
}

// A request can carry a default softphone, an audio mode, both or neither, and the answer names
// only the settings it carried. The new softphone is saved first and goes to the platform only if
// that worked, while the audio mode does not depend on it.
TEST_F(UIInterfaceHandlerTest, CallControlSettings) {
    struct Case {
        std::string defaultSP;
        // -1 means that the request leaves the audio mode alone; 1 turns it on and 0 turns it off.
        int32_t audioMode;
        bool writeSucceeds;
        std::string result;
        std::vector<std::string> writes;
        // What the platform must hear, which is less than what was tried: in the last case the
        // write of Zoom is recorded, but no SetDefaultSoftphone follows.
        std::vector<std::string> platformCalls;
        bool audioOn;
    };
    const std::vector<Case> cases = {
        {"None", -1, true, R"({"DefaultSP":"SUCCESS"})", {"DefaultSPID=None"}, {"SetDefaultSoftphone None"}, false},
        {"", 1, true, R"({"AlwaysAudio":"SUCCESS"})", {}, {"SetAudioMode true"}, true},
        {"", -1, true, "{}", {}, {}, false},
        // The choice could not be saved: it is answered FAILURE and applied nowhere.
        {"Zoom",
         0,
         false,
         R"({"AlwaysAudio":"SUCCESS","DefaultSP":"FAILURE"})",
         {"DefaultSPID=Zoom"},
         {"SetAudioMode false"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defaultSP + " " + std::to_string(c.audioMode));
        store->writes.clear();
        store->writeSucceeds = c.writeSucceeds;
        // Starts each case from OFF, so that audioOn shows the effect of this request and not of
        // the one before.
        store->record->SetAudioModeStatus("OFF");
        platform->calls.clear();
        // Taken before the request, as an empty name or a failed write must leave exactly this
        // name in place.
        const std::string before = handler->GetDefaultSoftphoneName();
        auto settings = std::make_shared<UICCSettingsDetails>();
        settings->m_defaultSP = c.defaultSP;
        settings->m_audioMode = c.audioMode;
        handler->GetCCSettingsFromUI(settings);
        EXPECT_EQ(Compact(settings->m_result), c.result);
        EXPECT_EQ(store->writes, c.writes);
        EXPECT_EQ(platform->calls, c.platformCalls);
        EXPECT_EQ(store->record->GetAudioModeStatus(), c.audioOn);
        // The name changes only when one was given and its write succeeded.
        EXPECT_EQ(handler->GetDefaultSoftphoneName(), c.defaultSP.empty() || !c.writeSucceeds ? before : c.defaultSP);
    }
    EXPECT_TRUE(log->Has("Default softphone not saved, kept the old one: Zoom"));
}

// The document is compared with its line breaks and two-space indentation, as this text goes to
// the UI unchanged.
TEST_F(UIInterfaceHandlerTest, SettingsDocumentAndItsChangeNotification) {
    store->record->SetAudioModeStatus("ON");
    std::string settings;
    handler->SendCCSettingsToUI(settings);
    EXPECT_EQ(settings, "{\n  \"AlwaysAudio\": {\n    \"AlwaysAudio\": \"ON\"\n  },\n"
                        "  \"DefaultSP\": {\n    \"SPName\": \"None\"\n  }\n}");

    std::string empty;
    // Four calls lead to two messages: the empty text is dropped, and the second call with the
    // same settings is not sent again. The different text that follows is.
    handler->GetCCSettings(empty);
    handler->GetCCSettings(settings);
    handler->GetCCSettings(settings);
    std::string other = "{\"DefaultSP\":{}}";
    handler->GetCCSettings(other);
    EXPECT_EQ(UICalls(), (std::vector<std::string>{"CCSettingsChanged " + settings, "CCSettingsChanged " + other}));
}

// The comparison is by exact letters, so "idle" and even an empty state are reported as being in a
// call.
TEST_F(UIInterfaceHandlerTest, ApplicationStateIsIdleOnlyForIdle) {
    for (const auto& [word, expected] :
         std::vector<std::pair<std::string, std::string>>{{"Idle", "APP_STATE_IDLE"},
                                                          {"idle", "APP_STATE_IN_CALL"},
                                                          {"", "APP_STATE_IN_CALL"},
                                                          {"InCall", "APP_STATE_IN_CALL"}}) {
        platform->appState = word;
        std::string state;
        handler->GetApplicationState(state);
        EXPECT_EQ(state, "{\n  \"AppState\": \"" + expected + "\"\n}") << word;
    }
}

// The request's key decides the kind of upgrade. The two single flags are answered with one
// result, while HSUpgrade carries a list and gets a list back with one result for each device.
TEST_F(UIInterfaceHandlerTest, DeviceUpgrades) {
    struct Case {
        std::string request;
        std::string reply; // compact; empty for none
        std::vector<std::string> platformCalls;
    };
    // The flag may be the string "true" or a bare false, since the property tree keeps both as
    // text. For the single flags another value is answered FAILURE and the platform is not called,
    // whereas a headset entry takes it as false. "DeviceInstanceID" sorts before "a" because
    // capitals come first in byte order.
    const std::vector<Case> cases = {
        {R"({"IsKBLDeviceUpgrade":"true"})", R"({"IsKBLDeviceUpgrade":"SUCCESS"})", {"NotifyDeviceUpgrade 0 true "}},
        {R"({"IsKBLDeviceUpgrade":false})", R"({"IsKBLDeviceUpgrade":"SUCCESS"})", {"NotifyDeviceUpgrade 0 false "}},
        {R"({"IsKBLDeviceUpgrade":"True"})", R"({"IsKBLDeviceUpgrade":"FAILURE"})", {}},
        {R"({"IsKBLDeviceUpgrade":{"a":"true"}})", R"({"IsKBLDeviceUpgrade":"FAILURE"})", {}},
        // The ringtone key comes before the headset one.
        {R"({"HSUpgrade":[{"DeviceInstanceID":"a","IsHSUpgrade":"true"}],"IsKBLRingtoneUpgrade":"true"})",
         R"({"IsKBLRingtoneUpgrade":"SUCCESS"})",
         {"NotifyDeviceUpgrade 1 true "}},
        // Sorted by device instance, the first of two entries for one instance wins, anything but
        // "true" is false, and a missing instance is named by its key.
        {R"({"HSUpgrade":[{"DeviceInstanceID":"b","IsHSUpgrade":"true"},{"DeviceInstanceID":"a","IsHSUpgrade":"no"},)"
         R"({"DeviceInstanceID":"b","IsHSUpgrade":"false"},{"IsHSUpgrade":"true"}]})",
         R"({"HSUpgrade":[{"DeviceInstanceID":"DeviceInstanceID","IsHSUpgrade":"SUCCESS"},)"
         R"({"DeviceInstanceID":"a","IsHSUpgrade":"SUCCESS"},{"DeviceInstanceID":"b","IsHSUpgrade":"SUCCESS"}]})",
         {"NotifyDeviceUpgrade 2 true DeviceInstanceID", "NotifyDeviceUpgrade 2 false a",
          "NotifyDeviceUpgrade 2 true b"}},
        {R"({"Other":"true"})", "", {}},
        {R"(not json)", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The calls of the case before must go, as the whole list is compared; the log is kept and
        // searched after the loop.
        platform->calls.clear();
        EXPECT_EQ(Compact(handler->NotifyDeviceUpgrade(c.request)), c.reply);
        EXPECT_EQ(platform->calls, c.platformCalls);
    }
    EXPECT_TRUE(log->Has("Invalid device upgrade value received from UI: {\"IsKBLDeviceUpgrade\":\"True\"}"));
    EXPECT_TRUE(log->Has("Invalid device upgrade key received from UI: {\"Other\":\"true\"}"));
    EXPECT_TRUE(log->Has("Invalid device upgrade status received from UI: not json"));

    // Without a platform the headsets are not told and the array stays empty.
    handler->SetPlatformInterfaceHandler(nullptr);
    // A property tree has no empty array of its own and writes one as "", which is why the reply
    // does not show [].
    EXPECT_EQ(Compact(handler->NotifyDeviceUpgrade(R"({"HSUpgrade":[{"DeviceInstanceID":"a","IsHSUpgrade":"true"}]})")),
              R"({"HSUpgrade":""})");
    // Unlike the headset list, this flag is answered SUCCESS even with no platform to tell.
    EXPECT_EQ(Compact(handler->NotifyDeviceUpgrade(R"({"IsKBLRingtoneUpgrade":"true"})")),
              R"({"IsKBLRingtoneUpgrade":"SUCCESS"})");
}

TEST(GetJSONArrayValueTest, ChildrenAsTextsOrTheBadPath) {
    boost::property_tree::ptree tree;
    ASSERT_TRUE(GetConfigJsonPtree(tree, R"({"a":{"list":[{"x":"1"},{"y":"2"}]}})"));
    // An old error must be cleared by a good read, or the caller would take the result for a
    // failure.
    std::string error = "old";
    auto texts = GetJSONArrayValue(tree, "a.list", error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(texts.size(), 2u);
    // Each child comes back as JSON text of its own that can be parsed again, in the order of the
    // array.
    EXPECT_EQ(Compact(texts[0]), R"({"x":"1"})");
    EXPECT_EQ(Compact(texts[1]), R"({"y":"2"})");
    // A missing path gives an empty result without throwing. Only the error text, which names the
    // path, tells it from an array without entries.
    EXPECT_TRUE(GetJSONArrayValue(tree, "a.none", error).empty());
    EXPECT_EQ(error, "While parsing key a.none, exception caught for bad path: No such node (a.none)");
}

// SetBLConfig hands the request to the store and returns the store's reply. That same reply
// decides whether the platform is told and whether it plays a preview.
TEST_F(UIInterfaceHandlerTest, BusylightSettingsAndRingtonePreview) {
    // One success for the ringtone or its volume is enough, so the first reply counts although its
    // Ringtone failed. The last one contains the word Ringtone but is not JSON, so finding the
    // word alone does not do.
    const std::vector<std::pair<std::string, bool>> replies = {
        {R"({"Ringtone":"FAILURE","RingingVolume":"SUCCESS"})", true},
        {R"({"Ringtone":"SUCCESS"})", true},
        {R"({"LEDColor":"SUCCESS"})", false},
        {R"({"Ringtone":"FAILURE"})", false},
        {"not json Ringtone", false},
    };
    for (const auto& [reply, preview] : replies) EXPECT_EQ(handler->IsRingtonePreviewEnabled(reply), preview) << reply;

    blConfig->reply = R"({"Ringtone":"SUCCESS"})";
    EXPECT_EQ(handler->SetBLConfig(R"({"Ringtone":"Ringtone 2"})"), blConfig->reply);
    // An empty reply stands for a request that was not applied.
    blConfig->reply = "";
    EXPECT_EQ(handler->SetBLConfig("bad"), "");
    EXPECT_EQ(blConfig->requests, (std::vector<std::string>{R"({"Ringtone":"Ringtone 2"})", "bad"}));
    // The platform hears only of the change that was applied.
    EXPECT_EQ(platform->calls, std::vector<std::string>{"SetBLConfig Ringtone 2 preview"});
    EXPECT_TRUE(log->Has("Ringtone or Ringvolume settings are changed"));

    EXPECT_EQ(handler->GetBLConfig(), "{\"LEDColor\":\"Red\"}");
    std::string device;
    EXPECT_EQ(handler->GetBLCurrentState(device), "Busy");
    EXPECT_EQ(device, "bl-1");
}

TEST_F(UIInterfaceHandlerTest, HeadsetsAreLookedUpByPathThenName) {
    platform->headsets = {Headset("hs-1", "Evolve 75", "VID_1395&PID_00a0"), Headset("hs-2", "Engage 1395")};
    std::vector<HeadsetInfo> listed;
    // Asks the platform, fills the argument and also refreshes the handler's stored list, which
    // the lookups below search.
    handler->GetConnectedHSList(listed);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(handler->GetConnectedHeadsets().size(), 2u);

    // Both paths contain "1395", so the first headset in the list wins.
    EXPECT_EQ(handler->GetHSInfo("1395").deviceInstance, "hs-1");
    EXPECT_EQ(handler->GetHSInfo("vid_1395").deviceInstance, "hs-1");
    // No path contains this text, so the names are searched next, and there too upper and lower
    // case are the same.
    EXPECT_EQ(handler->GetHSInfo("ENGAGE").deviceInstance, "hs-2");
    // An empty text is contained in any path, so it finds the first headset.
    EXPECT_EQ(handler->GetHSInfo("").deviceInstance, "hs-1");
    EXPECT_TRUE(log->Has("Device found:VID_1395&PID_00a0"));
    // A failed lookup returns an empty record and not an error, so callers tell it by the empty
    // device instance.
    HeadsetInfo none = handler->GetHSInfo("Jabra");
    EXPECT_EQ(none.deviceInstance, "");
    EXPECT_FALSE(none.dualSoftphoneSupport);
    EXPECT_TRUE(log->Has("Device not found: Jabra"));

    // Without a platform the stored list stays and the argument is left alone.
    handler->SetPlatformInterfaceHandler(nullptr);
    // One entry put in beforehand shows whether the call touches the argument; the stored list
    // still has the two from the first refresh.
    listed = {Headset("x", "X")};
    handler->GetConnectedHSList(listed);
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(handler->GetConnectedHeadsets().size(), 2u);
}

// The device library writes the list on its threads while the executor refreshes and reads it.
TEST_F(UIInterfaceHandlerTest, HeadsetListWrittenAndReadConcurrently) {
    // The platform's list stays at two entries throughout, while the writer puts in lists of one
    // and three. The size therefore tells which side wrote the stored list last.
    platform->headsets = {Headset("hs-1", "A"), Headset("hs-2", "B")};
    const std::vector<HeadsetInfo> one = {Headset("hs-1", "A")};
    const std::vector<HeadsetInfo> three = {Headset("hs-1", "A"), Headset("hs-2", "B"), Headset("hs-3", "C")};
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) handler->NotifyConnectedHSList(i % 2 ? one : three, true);
    });
    for (int i = 0; i < 500; ++i) {
        std::vector<HeadsetInfo> listed;
        handler->GetConnectedHSList(listed);
        // This list comes from the platform and not from the stored one, so it has two entries
        // whatever the writer does.
        ASSERT_EQ(listed.size(), 2u);
        // All the lists hold a headset with "1395" in its path, so the lookup must succeed; 0
        // marks a miss and fails the check below. The size is read in a second call and may belong
        // to a newer list than the lookup, which is why 1, 2 and 3 are all accepted.
        size_t size = handler->GetHSInfo("1395").deviceInstance.empty() ? 0 : handler->GetConnectedHeadsets().size();
        ASSERT_TRUE(size == 1 || size == 2 || size == 3) << size;
    }
    // The writer uses one, three and the handler by reference, so it has to finish before they go
    // out of scope.
    writer.join();
}

} // namespace
} // namespace kolt_sdk::orchestrator
