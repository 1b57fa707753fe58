/*
 * Runs a CPlatformInterfaceHandler between the simulated device library and recording UI and hub
 * handlers, and checks both directions. Downwards, settings and queries must arrive in the
 * simulator in the library's own form; upwards, headset, call and presence reports must reach the
 * right partner. Some tests call the notification methods directly, others let the simulator raise
 * the event, which takes the queue and needs a Settle before the check. The later tests cover a
 * platform that can't be created, the reset, destruction without a reset, and reports that arrive
 * while another thread rewires the handler.
 */
#include "sdk/orchestrator/platform_interface_handler.h"

#include "tests/sdk/orchestrator/orchestrator_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kolt_sdk::orchestrator {
namespace {

namespace sdk = kolt::callcontrol::sdk;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::IDeviceSimulator;
using kolt::callcontrol::simulator::MakeDevice;
using orchestrator_test::KeepingLog;
using orchestrator_test::RecordingHubHandler;
using orchestrator_test::RecordingUIHandler;
using orchestrator_test::SilentCallControlListener;
using orchestrator_test::SilentLogger;

constexpr int WARNING = logmanager::LOG_WARNING;
constexpr int ERROR = logmanager::LOG_ERROR;

// Leaves creating the handler to the test, because the constructor already creates the platform
// and a simulated failure has to be set before that.
class PlatformHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { Simulator().Reset(); }
    void TearDown() override {
        // The platform is deleted while the handler still exists, then the queue runs empty, and
        // after that the simulator is cleared. For a handler that was already reset this is a
        // repeat without effect.
        if (handler) handler->ResetPlatformInterfaceHandler();
        handler.reset();
        Simulator().WaitUntilIdle();
        Simulator().Reset();
    }

    static IDeviceSimulator& Simulator() { return GetDeviceSimulator(); }

    // Gives a handler without partners: the constructor takes the log, the busylight settings and
    // the audio mode, while UI and hub handler are set afterwards.
    void Create(const BLConfigValues& settings = {}, bool audioMode = false) {
        handler = std::make_shared<CPlatformInterfaceHandler>(log, settings, audioMode);
    }
    void CreateWired() {
        Create();
        handler->SetUIInterfaceHandler(ui);
        handler->SetSoftphoneHubHandler(hub);
    }
    void Settle() { ASSERT_TRUE(Simulator().WaitUntilIdle()); }

    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    // The fixture holds one reference to each partner, so a use_count of 1 in a test means that
    // the handler has let go.
    std::shared_ptr<RecordingUIHandler> ui = std::make_shared<RecordingUIHandler>();
    std::shared_ptr<RecordingHubHandler> hub = std::make_shared<RecordingHubHandler>();
    std::shared_ptr<CPlatformInterfaceHandler> handler;
};

// Both ids are cut to their low 16 bits and written in lower-case hex without padding. The "00"
// before the product id is a fixed prefix and no fill to a width: 0x1 gives "001", 0x321 gives
// "00321" and 0xa0b1 gives "00a0b1". The vendor id has no prefix, so 0 stays "0".
TEST_F(PlatformHandlerTest, DevicePathFromUsbIds) {
    Create();
    struct Case {
        int32_t vendor, product;
        const char* path;
    };
    const Case cases[] = {
        {0x1395, 0x0001, "VID_1395&PID_001"},
        {0x1A17, 0x321, "VID_1a17&PID_00321"},
        {0x1395, 0xa0b1, "VID_1395&PID_00a0b1"},
        {0x1395, 0xA0, "VID_1395&PID_00a0"},
        {0x1395 | 0x10000, 0x0001, "VID_1395&PID_001"},                     // only the low 16 bits count
        {static_cast<int32_t>(0xFFFF1A17), 0x7FFF0002, "VID_1a17&PID_002"}, // sign bit too
        {0, 0, "VID_0&PID_000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handler->GetDevicePathFromHSInfo(MakeDevice("x", "y", c.vendor, c.product)), c.path)
            << std::hex << c.vendor << " " << c.product;
    }
}

TEST_F(PlatformHandlerTest, ConstructionHandsSettingsAndAudioModeToThePlatform) {
    Create({}, true);
    EXPECT_TRUE(log->Has("CPlatformInterfaceHandler Constructor", logmanager::LOG_DEBUG));
    EXPECT_EQ(log->Lines().front().component, "CPlatformInterfaceHandler");
    // Asserted first, as the next line reads the first record.
    ASSERT_EQ(orchestrator_test::LibraryCalls("CreatePlatformInterface"), 1u);
    EXPECT_EQ(Simulator().Recorded("CreatePlatformInterface")[0].args, std::vector<std::string>{"true"});
    auto config = Simulator().Recorded("SetBLConfig");
    ASSERT_EQ(config.size(), 1u);
    // The sixth recorded argument is the preview flag. Starting the service must not play the
    // ringtone.
    EXPECT_EQ(config[0].args[5], "false"); // no ringtone preview at start
    EXPECT_TRUE(Simulator().AudioMode());
    // The library's own lines reach the service log.
    Settle();
    EXPECT_TRUE(log->Has("Device platform created"));
}

// The handler copies its settings into a library record whose fields are partly named differently:
// presenceConfigs becomes presenceStateConfigs, and prioritizeIMOverCallStates becomes
// prioritizedState. The volume, pattern, tone, colour and brightness values all differ, so two
// swapped fields would show.
TEST_F(PlatformHandlerTest, BusylightSettingsMapOntoTheLibraryRecord) {
    BLConfigValues settings;
    settings.callStateConfigs = {{"Ringing", {"#FF0000", "Blink"}}, {"Active", {"#00FF00", "Steady"}}};
    settings.presenceConfigs = {{"Busy", {"#0000FF", "Pulse"}}};
    settings.ringingVolume = "High";
    settings.ringingPattern = "Pattern2";
    settings.ringtone = "Tone3";
    settings.ledColor = "#FFFF00";
    settings.ledBrightness = "Medium";
    settings.prioritizeIMOverCallStates = "CallStates";
    Create(settings);
    sdk::BLConfigValues atStart = Simulator().BLConfig();
    // The same settings arrive without preview at construction; the flag is true just for the
    // explicit call below.
    EXPECT_FALSE(atStart.ringtonePreview);

    handler->SetBLConfig(settings, true);
    EXPECT_TRUE(log->Has("Set BL config to BL controller", logmanager::LOG_DEBUG));
    sdk::BLConfigValues config = Simulator().BLConfig();
    // Checked before the lookups, because operator[] adds an empty entry for a missing key and
    // would change the size.
    ASSERT_EQ(config.callStateConfigs.size(), 2u);
    EXPECT_EQ(config.callStateConfigs["Ringing"].ledColor, "#FF0000");
    EXPECT_EQ(config.callStateConfigs["Ringing"].ledPattern, "Blink");
    EXPECT_EQ(config.callStateConfigs["Active"].ledPattern, "Steady");
    ASSERT_EQ(config.presenceStateConfigs.size(), 1u);
    EXPECT_EQ(config.presenceStateConfigs["Busy"].ledColor, "#0000FF");
    EXPECT_EQ(config.presenceStateConfigs["Busy"].ledPattern, "Pulse");
    EXPECT_EQ(config.ringingVolume, "High");
    EXPECT_EQ(config.ringingPattern, "Pattern2");
    EXPECT_EQ(config.ringtone, "Tone3");
    EXPECT_EQ(config.ledBrightness, "Medium");
    EXPECT_EQ(config.ledColor, "#FFFF00");
    EXPECT_TRUE(config.ringtonePreview);
    EXPECT_EQ(config.prioritizedState, "CallStates");

    // The default of the prioritised state passes unchanged as well.
    handler->SetBLConfig(BLConfigValues{}, false);
    EXPECT_EQ(Simulator().BLConfig().prioritizedState, "IMNotification");
    EXPECT_FALSE(Simulator().BLConfig().ringtonePreview);
}

// Each report carries the complete list as it stands after the change. Here that gives hs-1, then
// hs-1 and hs-2, and after the removal hs-2 alone with connected false.
TEST_F(PlatformHandlerTest, HeadsetArrivalsAndRemovalsReachTheUIHandler) {
    CreateWired();
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 0x0001));
    Simulator().AttachHeadset(MakeDevice("hs-2", "Engage 50", 0x1A17, 0x321));
    Settle();
    // Detached after the settling above, so both arrivals have been delivered with their lists
    // before the removal.
    Simulator().DetachHeadset("hs-1");
    Settle();

    auto lists = ui->HeadsetLists();
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_TRUE(lists[0].connected);
    ASSERT_EQ(lists[1].headsets.size(), 2u);
    const HeadsetInfo& second = lists[1].headsets[1];
    EXPECT_EQ(second.name, "Engage 50");
    EXPECT_EQ(second.devicePath, "VID_1a17&PID_00321");
    EXPECT_EQ(second.deviceInstance, "hs-2");
    EXPECT_TRUE(second.dualSoftphoneSupport);
    EXPECT_FALSE(lists[2].connected);
    ASSERT_EQ(lists[2].headsets.size(), 1u);
    EXPECT_EQ(lists[2].headsets[0].deviceInstance, "hs-2");
    EXPECT_TRUE(log->Has("Notify available hs list to UI: 2", logmanager::LOG_DEBUG));
    // The removal is logged with the same text as an arrival. A list of one occurs twice, at the
    // first arrival and after the removal.
    EXPECT_EQ(log->Count("Notify available hs list to UI: 1"), 2);
}

// An empty list is a valid report and must not be swallowed: the UI handler receives it with
// connected still true.
TEST_F(PlatformHandlerTest, EmptyHeadsetListIsStillHandedOn) {
    CreateWired();
    handler->NotifyHSConnected({});
    EXPECT_TRUE(log->Has("Notify available hs list to UI: 0", logmanager::LOG_DEBUG));
    auto lists = ui->HeadsetLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].headsets.empty());
    EXPECT_TRUE(lists[0].connected);
}

// Events without a UI handler are not stored for later. The two log texts are matched to the
// letter and counted separately: arrivals and presence write one, removals and call details the
// other, so a changed text in the handler has to be changed here too.
TEST_F(PlatformHandlerTest, WithoutUIHandlerEventsAreLoggedAndDropped) {
    Create();
    handler->NotifyHSConnected({MakeDevice("hs-1", "A", 1, 1)});
    EXPECT_EQ(log->Count("Invalid UI interface handler", logmanager::LOG_DEBUG), 1);
    handler->NotifyHSDisconnected({});
    EXPECT_EQ(log->Count("Invalid UI interfcae handler", logmanager::LOG_DEBUG), 1);
    handler->NotifyCallDetails("Teams", "A", "hs-1", "Incoming", "s", "e");
    EXPECT_EQ(log->Count("Invalid UI interfcae handler", logmanager::LOG_DEBUG), 2);
    handler->NotifyBLPresenceState("Busy", "Teams");
    EXPECT_EQ(log->Count("Invalid UI interface handler", logmanager::LOG_DEBUG), 2);
    // Nothing reached a UI handler set afterwards.
    handler->SetUIInterfaceHandler(ui);
    EXPECT_TRUE(ui->HeadsetLists().empty());
    EXPECT_TRUE(ui->CallDetails().empty());
    EXPECT_TRUE(ui->PresenceEvents().empty());
}

// Null is answered with a warning and changes nothing. The two reports afterwards prove it by
// reaching the partners set first.
TEST_F(PlatformHandlerTest, EmptyHandlersAreRefusedAndTheEarlierOnesKept) {
    CreateWired();
    handler->SetUIInterfaceHandler(nullptr);
    EXPECT_TRUE(log->Has("Invalid UI interface handler", WARNING));
    handler->SetSoftphoneHubHandler(nullptr);
    EXPECT_TRUE(log->Has("Invalid SoftphoneHub handler", WARNING));

    handler->NotifyHSConnected({});
    handler->NotifyLastUsedSoftphoneChanged("Zoom");
    EXPECT_EQ(ui->HeadsetLists().size(), 1u);
    EXPECT_EQ(hub->LastUsed(), std::vector<std::string>{"Zoom"});
}

// The handler doesn't interpret the values: the times are plain strings and come out as they went
// in, in the order of the parameters.
TEST_F(PlatformHandlerTest, CallDetailsPassUnchanged) {
    CreateWired();
    handler->NotifyCallDetails("Teams", "Evolve 75", "hs-1", "Outgoing", "2024-01-01T10:00:00Z",
                               "2024-01-01T10:05:00Z");
    EXPECT_TRUE(log->Has("Notify call details to UI: Teams Evolve 75 hs-1 Outgoing 2024-01-01T10:00:00Z "
                         "2024-01-01T10:05:00Z",
                         logmanager::LOG_DEBUG));
    auto details = ui->CallDetails();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0], (std::vector<std::string>{"Teams", "Evolve 75", "hs-1", "Outgoing", "2024-01-01T10:00:00Z",
                                                    "2024-01-01T10:05:00Z"}));
}

// A call that rings and ends without being answered still yields one set of call details. The
// library fills in device and direction from the attached headset and the incoming event; its two
// times vary and are not compared.
TEST_F(PlatformHandlerTest, EndedCallOfTheLibraryBecomesCallDetails) {
    CreateWired();
    SilentCallControlListener listener;
    SilentLogger logger;
    auto control = sdk::CreateCallControlInstance({"Teams", "Microsoft", "1.0"}, listener, logger, false);
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    auto events = control->GetSoftphoneEventHandler();
    events->SendIncomingCallEvent("call-1");
    events->SendEndCallEvent("call-1");
    Settle();
    auto details = ui->CallDetails();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0][0], "Teams");
    EXPECT_EQ(details[0][1], "Evolve 75");
    EXPECT_EQ(details[0][2], "hs-1");
    EXPECT_EQ(details[0][3], "Incoming");
    // The incoming call made Teams the softphone used last.
    EXPECT_EQ(hub->LastUsed(), std::vector<std::string>{"Teams"});
    EXPECT_TRUE(log->Has("Setting last sp used to sdk Teams", logmanager::LOG_DEBUG));
    // The softphone is removed and the queue emptied while the listener and logger still exist, as
    // they leave scope with the test.
    control.reset();
    Settle();
}

// Two decisions are covered. The state "IMNotification", matched with case and spaces, becomes a
// new message, and other states become presence reports. The device instance comes from the
// library by softphone name: "hs-1" for Teams, empty for a name it has no device for.
TEST_F(PlatformHandlerTest, PresenceStatesAndNewMessagesAreRouted) {
    CreateWired();
    SilentCallControlListener listener;
    SilentLogger logger;
    auto control = sdk::CreateCallControlInstance({"Teams", "Microsoft", "1.0"}, listener, logger, false);
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    Settle();

    struct Case {
        std::string state, softphone, expected;
    };
    const Case cases[] = {
        {"IMNotification", "Teams", "new-message hs-1"},
        {"imnotification", "Teams", "presence hs-1 imnotification"}, // the match is exact
        {"IMNotification ", "Teams", "presence hs-1 IMNotification "},
        {"Busy", "Teams", "presence hs-1 Busy"},
        {"Busy", "Unknown", "presence  Busy"}, // the library knows no device for it
        {"Busy", "", "presence  Busy"},
        {"IMNotification", "", "new-message "},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        handler->NotifyBLPresenceState(c.state, c.softphone);
        expected.push_back(c.expected);
    }
    EXPECT_EQ(ui->PresenceEvents(), expected);
    EXPECT_TRUE(log->Has("Notify BLState to UI: Busy from softphone Teams", logmanager::LOG_DEBUG));
    // Three of the cases end with an empty instance but the warning is expected twice, so an empty
    // instance doesn't always come with this warning.
    EXPECT_EQ(log->Count("Sofpthone is not known", WARNING), 2);

    // The same through the library: a softphone's message notification.
    control->GetSoftphoneEventHandler()->SendIMNotification();
    Settle();
    EXPECT_EQ(ui->PresenceEvents().back(), "new-message hs-1");
    control.reset();
    Settle();
}

TEST_F(PlatformHandlerTest, BusylightStateQuery) {
    CreateWired();
    // The parameter is an output. The old value shows that the handler overwrites it even when
    // there is no softphone to ask about.
    std::string deviceInstance = "stale";
    EXPECT_EQ(handler->GetBLPresenceState(deviceInstance), "Available");
    EXPECT_EQ(deviceInstance, "");
    EXPECT_TRUE(log->Has("Get Busylight current state from sdk", logmanager::LOG_DEBUG));
    EXPECT_TRUE(log->Has("Sofpthone is not set or available", WARNING));

    SilentCallControlListener listener;
    SilentLogger logger;
    auto control = sdk::CreateCallControlInstance({"Teams", "Microsoft", "1.0"}, listener, logger, false);
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    control->GetSoftphoneEventHandler()->SendPresence("Busy");
    Settle();
    // Removes the warning of the first query, which would otherwise make the check below fail.
    log->Clear();
    EXPECT_EQ(handler->GetBLPresenceState(deviceInstance), "Busy");
    EXPECT_EQ(deviceInstance, "hs-1");
    EXPECT_FALSE(log->Has("Sofpthone is not set or available"));
    control.reset();
    Settle();
}

// Kinds 0, 1 and 2 pass through, and a value outside that range is passed as 2, as 7 and -1 show.
// For -1 the remainder is -1 and not 0, so its flag is false.
TEST_F(PlatformHandlerTest, UpgradeKindsPassedToTheLibrary) {
    Create();
    struct Case {
        int kind;
        const char* passed;
    };
    const Case cases[] = {{0, "0"}, {1, "1"}, {2, "2"}, {7, "2"}, {-1, "2"}};
    for (const Case& c : cases) {
        handler->NotifyDeviceUpgrade(static_cast<DeviceUpgrade>(c.kind), c.kind % 2 == 0,
                                     "dev-" + std::to_string(c.kind));
    }
    auto calls = Simulator().Recorded("NotifyDeviceUpgrade");
    // The loop below pairs the i-th call with the i-th case, which needs equal lengths.
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].args[0], cases[i].passed) << cases[i].kind;
        EXPECT_EQ(calls[i].args[1], cases[i].kind % 2 == 0 ? "true" : "false");
        EXPECT_EQ(calls[i].args[2], "dev-" + std::to_string(cases[i].kind));
    }
    EXPECT_EQ(log->Count("Notify device upgrade status to BL controller", logmanager::LOG_DEBUG), 5);
}

// Headsets and busylights are attached side by side to show that each query returns its own kind,
// with device paths built from the USB ids in both.
TEST_F(PlatformHandlerTest, QueriesAndSettingsGoThroughThePlatform) {
    CreateWired();
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 0x0001));
    Simulator().AttachBusylight(MakeDevice("bl-1", "Busylight", 0x1A17, 0x0002));
    Settle();

    EXPECT_EQ(handler->GetApplicationState(), "Idle");
    EXPECT_TRUE(log->Has("Get application state from sdk", logmanager::LOG_DEBUG));
    auto headsets = handler->GetConnectedHSList();
    ASSERT_EQ(headsets.size(), 1u);
    EXPECT_EQ(headsets[0].devicePath, "VID_1395&PID_001");
    EXPECT_TRUE(log->Has("Get connected HS list from sdk", logmanager::LOG_DEBUG));
    auto busylights = handler->GetConnectedBLList();
    ASSERT_EQ(busylights.size(), 1u);
    EXPECT_EQ(busylights[0].name, "Busylight");
    EXPECT_EQ(busylights[0].devicePath, "VID_1a17&PID_002");
    EXPECT_TRUE(busylights[0].dualSoftphoneSupport);
    EXPECT_TRUE(log->Has("Get connected BL list from sdk", logmanager::LOG_DEBUG));

    handler->SetDefaultSoftphone("Zoom");
    EXPECT_EQ(Simulator().DefaultSoftphone(), "Zoom");
    EXPECT_TRUE(log->Has("Set default softphone to sdk", logmanager::LOG_DEBUG));
    handler->SetAudioMode(true);
    EXPECT_TRUE(Simulator().AudioMode());
    EXPECT_TRUE(log->Has("Set Audio Mode from sdk to true", logmanager::LOG_DEBUG));
    // Switched off first, so that the true after SetAudioLinkToHSController can come from that
    // call alone; both methods end in the same setting of the library.
    handler->SetAudioMode(false);
    EXPECT_TRUE(log->Has("Set Audio Mode from sdk to false", logmanager::LOG_DEBUG));
    EXPECT_FALSE(Simulator().AudioMode());
    handler->SetAudioLinkToHSController(true);
    EXPECT_TRUE(Simulator().AudioMode());
    ASSERT_TRUE(handler->GetTaskExecutor());
}

// Busylights coming and going leave a log line and nothing more. The numbers match what is
// attached after the event, 1 and then 0, and the UI handler receives no report.
TEST_F(PlatformHandlerTest, BusylightArrivalsOnlyLog) {
    CreateWired();
    Simulator().AttachBusylight(MakeDevice("bl-1", "Busylight", 0x1A17, 2));
    Settle();
    Simulator().DetachBusylight("bl-1");
    Settle();
    EXPECT_TRUE(log->Has("Ignoring BL Connected callback: 1", logmanager::LOG_DEBUG));
    EXPECT_TRUE(log->Has("Notify BL disconnected to UI: 0", logmanager::LOG_DEBUG));
    EXPECT_TRUE(ui->HeadsetLists().empty());
    EXPECT_TRUE(ui->PresenceEvents().empty());
}

TEST_F(PlatformHandlerTest, WithoutPlatformEverythingIsEmptyAndTasksAreReported) {
    // Must precede CreateWired, since the handler asks for the platform in its constructor.
    Simulator().SetPlatformCreationFails(true);
    CreateWired();
    EXPECT_FALSE(handler->GetTaskExecutor());
    EXPECT_TRUE(log->Has("No device platform: service tasks will be dropped", ERROR));
    EXPECT_EQ(handler->GetApplicationState(), "");
    EXPECT_TRUE(handler->GetConnectedHSList().empty());
    EXPECT_TRUE(handler->GetConnectedBLList().empty());
    // The output parameter is cleared without a platform too, so a caller doesn't go on with an
    // old instance.
    std::string deviceInstance = "stale";
    EXPECT_EQ(handler->GetBLPresenceState(deviceInstance), "");
    EXPECT_EQ(deviceInstance, "");
    EXPECT_TRUE(log->Has("Invalid SP/Platform interface handler", WARNING));
    handler->SetDefaultSoftphone("Zoom");
    handler->SetAudioMode(true);
    handler->NotifyDeviceUpgrade(HS_DEVICE_UPGRADE, true, "x");
    handler->SetBLConfig({}, true);
    // None of the four calls above reached the library; the single record stems from the
    // constructor.
    EXPECT_EQ(Simulator().Recorded().size(), 1u); // the failed creation only

    // Reports still reach the UI, without a device instance.
    handler->NotifyBLPresenceState("Busy", "Teams");
    EXPECT_EQ(ui->PresenceEvents(), std::vector<std::string>{"presence  Busy"});
    handler->ResetPlatformInterfaceHandler();
    // With no platform to delete, the reset passes without its usual line.
    EXPECT_FALSE(log->Has("Reset Kolt PlatformInterface"));
}

// After the reset the handler object still exists and can be called. It gives empty answers,
// reports nothing to the UI and writes no log line, but the hub handler stays connected.
TEST_F(PlatformHandlerTest, ResetDeletesThePlatformAndLetsGoOfUIAndLog) {
    CreateWired();
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    Settle();
    handler->ResetPlatformInterfaceHandler();
    EXPECT_TRUE(log->Has("Reset Kolt PlatformInterface", logmanager::LOG_DEBUG));
    EXPECT_EQ(orchestrator_test::LibraryCalls("DeletePlatformInterface"), 1u);

    // Taken after the reset, so the log and the number of headset lists must stay exactly here,
    // whatever the library or a caller does next.
    size_t lines = log->Size();
    size_t lists = ui->HeadsetLists().size();
    Simulator().AttachHeadset(MakeDevice("hs-2", "Engage", 0x1395, 2));
    Settle();
    EXPECT_EQ(ui->HeadsetLists().size(), lists);

    // Afterwards nothing is logged and every query is empty; the hub handler is still reachable.
    EXPECT_EQ(handler->GetApplicationState(), "");
    EXPECT_TRUE(handler->GetConnectedHSList().empty());
    handler->NotifyHSConnected({});
    EXPECT_EQ(ui->HeadsetLists().size(), lists);
    handler->NotifyLastUsedSoftphoneChanged("Zoom");
    EXPECT_EQ(hub->LastUsed(), std::vector<std::string>{"Zoom"});
    EXPECT_EQ(log->Size(), lines);
    // Just the fixture's own reference is left, so the handler has really released the UI handler.
    EXPECT_EQ(ui.use_count(), 1);

    handler->ResetPlatformInterfaceHandler(); // again: nothing left to do
    EXPECT_EQ(orchestrator_test::LibraryCalls("DeletePlatformInterface"), 1u);
}

// Destroyed while the library still has reports queued for it: the platform goes with the handler, and
// no report runs into the freed handler.
TEST_F(PlatformHandlerTest, DestroyedWithoutResetDeletesThePlatform) {
    CreateWired();
    // No Settle follows the loop, so reports can still be waiting when the handler is destroyed.
    for (int i = 0; i < 50; ++i) {
        Simulator().AttachHeadset(MakeDevice("hs-" + std::to_string(i), "Headset", 0x1395, i));
    }
    handler.reset();
    // Checked without waiting: the destructor itself has to delete the platform before it returns.
    EXPECT_EQ(orchestrator_test::LibraryCalls("DeletePlatformInterface"), 1u);
    Settle();
    // A new platform can be created: the old one is gone from the library.
    Create();
    EXPECT_EQ(orchestrator_test::LibraryCalls("CreatePlatformInterface"), 2u);
    EXPECT_TRUE(handler->GetTaskExecutor());
}

// The library keeps reporting while the handler is wired and reset on another thread.
TEST_F(PlatformHandlerTest, ReportsDuringWiringAndResetAreOrderly) {
    Create();
    // Written by the test and read by the device thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread devices([&] {
        for (int i = 0; !stop; ++i) {
            Simulator().AttachHeadset(MakeDevice("hs", "Headset", 0x1395, i));
            Simulator().DetachHeadset("hs");
            // Every sixteenth round, beginning with the first, waits for the queue to drain;
            // otherwise this thread could fill it faster than it is worked off.
            if (i % 16 == 0) Simulator().WaitUntilIdle();
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Each round replaces the partners of the round before, which may be freed while a report
        // is on its way to them. The handler has to keep a partner alive for as long as it is
        // calling it.
        handler->SetUIInterfaceHandler(std::make_shared<RecordingUIHandler>());
        handler->SetSoftphoneHubHandler(std::make_shared<RecordingHubHandler>());
    }
    // The fixture's handler comes last, and the loop below waits for its first report, so the
    // reset is certain to meet a library that is actively reporting.
    handler->SetUIInterfaceHandler(ui);
    while (ui->HeadsetLists().empty()) Simulator().WaitUntilIdle();
    handler->ResetPlatformInterfaceHandler();
    // Read while the device thread is still running. Once the reset has returned, no report may
    // reach the UI handler any more, so the count must be the same at the end.
    size_t seen = ui->HeadsetLists().size();
    stop = true;
    // Joined before the last Settle; with the thread still attaching headsets, an empty queue
    // would prove nothing.
    devices.join();
    Settle();
    EXPECT_EQ(ui->HeadsetLists().size(), seen);
    EXPECT_EQ(ui.use_count(), 1);
}

} // namespace
} // namespace kolt_sdk::orchestrator
