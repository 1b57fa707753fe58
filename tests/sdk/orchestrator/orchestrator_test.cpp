/*
 * Builds a COrchestrator on the simulated device library and checks its start-up, its settings and
 * its shutdown. The fixture passes in factories that note their arguments and return a log and two
 * handlers that record what they are told; one test runs on the default parts instead.
 * Construction is the whole start-up, so settings files and simulated failures have to be in place
 * before it. Results are then read from the journal, the kept log and the simulator's records.
 * Device reports and tasks arrive through a queue, so a test settles before it looks at their
 * effect. The simulator, the data store and the task executor are shared by the process and are
 * cleared after a test.
 */
#include "sdk/orchestrator/orchestrator.h"

#include "sdk/common/task_executor.h"
#include "sdk/orchestrator/sdk_data_manager.h"
#include "tests/sdk/orchestrator/orchestrator_test_support.h"
#include "tests/sdk/orchestrator/settings_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace kolt_sdk {
namespace {

using common_utils::CKOLTTaskExecutor;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::IDeviceSimulator;
using kolt::callcontrol::simulator::MakeDevice;
using orchestrator::CSDKDataManager;
using orchestrator::ISDKDataManager;
using orchestrator::SoftphonePriorityMap;
using orchestrator_test::Journal;
using orchestrator_test::KeepingLog;
using orchestrator_test::LibraryCalls;
using orchestrator_test::RecordingHubHandler;
using orchestrator_test::RecordingUIHandler;

constexpr int WARNING = logmanager::LOG_WARNING;
constexpr int ERROR = logmanager::LOG_ERROR;

// The values differ from the ones an empty root yields, so a test can tell a file that was read
// from a fallback: port 8123 against 8001, refresh 60000 against 300000, level Trace against Info,
// no log file against one. For the audio mode, "ON" arrives as true and "OFF" as false.
std::string SettingsFile(const std::string& defaultSoftphone, const std::string& audioMode) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<PaVikSFSDK>\n"
           "    <PortNumber>8123</PortNumber>\n    <LogToFile>No</LogToFile>\n    <LogLevel>Trace</LogLevel>\n"
           "    <SupportedVID Count=\"1\">\n        <VID>0x1395</VID>\n    </SupportedVID>\n"
           "    <DefaultSPID>" +
           defaultSoftphone +
           "</DefaultSPID>\n"
           "    <SPInstallListRefreshTimeInterval>60000</SPInstallListRefreshTimeInterval>\n"
           "    <AudioMode>" +
           audioMode + "</AudioMode>\n</PaVikSFSDK>\n";
}

class OrchestratorTest : public ::testing::Test {
protected:
    // Clears the calls recorded so far, since the tests compare exact counts from the simulator.
    void SetUp() override { Simulator().Reset(); }
    void TearDown() override {
        // Reset has to come before the release: the handlers hold each other, so dropping the
        // orchestrator alone leaves them and the platform alive. For a test that has already reset
        // it, this call does nothing.
        if (orchestrator) orchestrator->ResetOrchestrator();
        orchestrator.reset();
        // Whatever a test left behind must not reach the next one.
        if (ui) ui->ResetUIInterfaceHandler();
        if (hub) hub->ResetSoftphoneHubHandler();
        // Both singletons go here, because a test may end without having reset its orchestrator.
        // The next test must load its store from its own root.
        CSDKDataManager::GetInstance()->DestroyInstance();
        CKOLTTaskExecutor::DestroyExecutorInstance();
        // Queued reports run out first; the simulator's state is cleared once nothing is left that
        // could still add to it.
        Simulator().WaitUntilIdle();
        Simulator().Reset();
    }

    static IDeviceSimulator& Simulator() { return GetDeviceSimulator(); }

    // The factories capture this and write into the fixture, so the parts must not be used once
    // the fixture is gone. TearDown releases the orchestrator before that.
    OrchestratorParts Parts() {
        OrchestratorParts parts;
        // Hands out the fixture's own log, so its lines can still be read after the orchestrator
        // has closed and released it.
        parts.createLogManager = [this](const std::string& name, bool toFile, const std::string& level) {
            logName = name;
            logToFile = toFile;
            logLevel = level;
            return log;
        };
        parts.createSoftphoneHubHandler = [this](std::shared_ptr<logmanager::ILogManager> logManager,
                                                 int32_t refreshIntervalMs, const SoftphonePriorityMap& priorities,
                                                 int32_t port) {
            journal->Add("hub:create");
            hubLog = logManager;
            refreshInterval = refreshIntervalMs;
            softphonePriorities = priorities;
            listenerPort = port;
            // The fixture keeps a strong reference as well. That lets a test read the handler
            // after a reset, but a test about lifetimes has to drop it first.
            hub = std::make_shared<RecordingHubHandler>(journal);
            return hub;
        };
        parts.createUIInterfaceHandler = [this](std::shared_ptr<logmanager::ILogManager> logManager,
                                                std::shared_ptr<ISDKDataManager> dataManager,
                                                std::shared_ptr<orchestrator::IBLConfigManager> blConfigManager) {
            journal->Add("ui:create");
            uiLog = logManager;
            // This is one more strong reference to the store; the reset test gives it up before it
            // watches the old store go.
            store = dataManager;
            blConfig = blConfigManager;
            ui = std::make_shared<RecordingUIHandler>(journal);
            return ui;
        };
        return parts;
    }
    // There is no separate run step: when the constructor returns, the handlers are wired and the
    // UI listener has been started.
    void Start() { orchestrator = std::make_unique<COrchestrator>(Parts()); }
    // Waits for the library's queued reports and tasks. A failed ASSERT leaves just this helper,
    // and the calling test goes on.
    void Settle() { ASSERT_TRUE(Simulator().WaitUntilIdle()); }

    settings_test::TempRoot root;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<IOrchestrator> orchestrator;

    std::string logName, logLevel;
    bool logToFile = false;
    std::shared_ptr<logmanager::ILogManager> hubLog, uiLog;
    int32_t refreshInterval = 0, listenerPort = 0;
    SoftphonePriorityMap softphonePriorities;
    std::shared_ptr<ISDKDataManager> store;
    std::shared_ptr<orchestrator::IBLConfigManager> blConfig;
    std::shared_ptr<RecordingHubHandler> hub;
    std::shared_ptr<RecordingUIHandler> ui;
};

// Neither the data folder nor a file exists beforehand, so construction has to create all three
// files and still hand complete values to the factories.
TEST_F(OrchestratorTest, EmptyRootStartsWithTheDefaults) {
    Start();
    EXPECT_TRUE(std::filesystem::exists(root.dataFile("config.dat")));
    EXPECT_TRUE(std::filesystem::exists(root.dataFile("SoftphoneInfo.dat")));
    EXPECT_TRUE(std::filesystem::exists(root.dataFile("BLConfig.json")));
    EXPECT_EQ(logName, "AMLog");
    EXPECT_TRUE(logToFile);
    EXPECT_EQ(logLevel, "Info");
    EXPECT_EQ(refreshInterval, 300000);
    EXPECT_EQ(listenerPort, 8001);
    EXPECT_EQ(softphonePriorities.size(), 44u);
    EXPECT_EQ(hubLog, log);
    EXPECT_EQ(uiLog, log);
    EXPECT_EQ(store, CSDKDataManager::GetInstance());
    ASSERT_TRUE(blConfig);
    EXPECT_TRUE(log->Has("Setting initial value of default SP to None", logmanager::LOG_DEBUG));
    EXPECT_TRUE(log->Has("Setting initial value of Audio mode to false", logmanager::LOG_DEBUG));
    EXPECT_EQ(Simulator().DefaultSoftphone(), "None");
    auto audio = Simulator().Recorded("SetAudioMode");
    // The audio mode is recorded twice during one start-up, both times with the same value.
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].args, std::vector<std::string>{"false"});
    EXPECT_EQ(audio[1].args, std::vector<std::string>{"false"});
    // The device library got the busylight settings of the new file once, without ringtone preview.
    auto config = Simulator().Recorded("SetBLConfig");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(Simulator().BLConfig().prioritizedState, "IMNotification");
}

// The whole journal is compared, so an additional, missing or swapped call fails the test. Both
// handlers exist before the wiring begins, and the listener starts last, when its partners are
// set. In "platform-told=0" the number is the count of SetDefaultSoftphone calls the library had
// received by then; with the order swapped it would read 1.
TEST_F(OrchestratorTest, StartUpRunsInOrder) {
    root.makeDataFolder();
    settings_test::WriteFile(root.dataFile("config.dat"), SettingsFile("Zoom", "OFF"));
    Start();
    EXPECT_EQ(journal->Entries(), (std::vector<std::string>{
                                      "hub:create",
                                      "ui:create",
                                      "hub:SetUIInterfaceHandler",
                                      "ui:SetPlatformInterfaceHandler",
                                      "ui:SetSoftphoneHubHandler",
                                      // the hub handler hears of the default softphone before the platform
                                      "hub:SetDefaultSoftphone Zoom platform-told=0",
                                      "ui:StartUIListener",
                                  }));
    EXPECT_EQ(Simulator().DefaultSoftphone(), "Zoom");
    EXPECT_EQ(refreshInterval, 60000);
    EXPECT_EQ(listenerPort, 8123);
    EXPECT_FALSE(logToFile);
    EXPECT_EQ(logLevel, "Trace");

    // The log opens with the banner and the version, then the constructor's own lines.
    auto lines = log->Lines();
    // Asserted before the indexing below, which needs four lines.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, std::string(47, '='));
    EXPECT_EQ(lines[0].component, "");
    EXPECT_EQ(lines[1].text, "KOLT SDK Version: 12.4.0.5478");
    EXPECT_EQ(lines[2].text, std::string(47, '='));
    EXPECT_EQ(lines[3].text, "COrchestrator Constructor");
    EXPECT_EQ(lines[3].component, "COrchestrator");
    EXPECT_EQ(lines[3].level, logmanager::LOG_DEBUG);
    int platform = log->IndexOf("CPlatformInterfaceHandler Constructor");
    int defaultSoftphone = log->IndexOf("Setting initial value of default SP to Zoom");
    int audioMode = log->IndexOf("Setting initial value of Audio mode to false");
    int listener = log->IndexOf("Start UI Listener");
    // The chain starts at 3, the index of the constructor's line, so the platform handler must log
    // after it, followed by the default softphone, the audio mode and the listener.
    EXPECT_TRUE(3 < platform && platform < defaultSoftphone && defaultSoftphone < audioMode && audioMode < listener);
}

// Follows three routes through the wired parts: a headset report from the library to the UI
// handler, a softphone's call to the hub handler, and a service task through the library's queue.
TEST_F(OrchestratorTest, PlatformHandlerIsWiredAndTheExecutorRunsOnTheLibrary) {
    Start();
    ASSERT_TRUE(ui->Platform());
    EXPECT_EQ(ui->Platform()->GetApplicationState(), "Idle");

    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 0x0001));
    Settle();
    auto lists = ui->HeadsetLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].headsets[0].devicePath, "VID_1395&PID_001");

    // Declared before the control that uses them, so they are destroyed after it.
    orchestrator_test::SilentCallControlListener listener;
    orchestrator_test::SilentLogger logger;
    auto control =
        kolt::callcontrol::sdk::CreateCallControlInstance({"Teams", "Microsoft", ""}, listener, logger, false);
    // An outgoing call is enough to make Teams the softphone used last, which the hub handler then
    // hears.
    control->GetSoftphoneEventHandler()->SendOutgoingCallEvent("c1");
    Settle();
    EXPECT_EQ(hub->LastUsed(), std::vector<std::string>{"Teams"});
    control.reset();

    // Atomic because the task may run on another thread. It captures the flag by reference, so
    // Settle has to see it through before the test returns.
    std::atomic<bool> ran{false};
    CKOLTTaskExecutor::AddTask([&ran] { ran = true; });
    Settle();
    EXPECT_TRUE(ran);
}

TEST_F(OrchestratorTest, AudioModeOnReachesThePlatformTwice) {
    root.makeDataFolder();
    settings_test::WriteFile(root.dataFile("config.dat"), SettingsFile("None", "ON"));
    Start();
    auto audio = Simulator().Recorded("SetAudioMode");
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].args, std::vector<std::string>{"true"});
    EXPECT_EQ(audio[1].args, std::vector<std::string>{"true"});
    EXPECT_TRUE(log->Has("Setting initial value of Audio mode to true", logmanager::LOG_DEBUG));
}

// The log's level and target come from the settings, so the file is read before there is a log.
// Warnings from that reading have to be kept and written later. Port 0 is refused and 8001 used in
// its place.
TEST_F(OrchestratorTest, SettingsWarningsAreLoggedOnceTheLogExists) {
    root.makeDataFolder();
    settings_test::WriteFile(root.dataFile("config.dat"),
                             "<?xml version=\"1.0\" ?>\n<PaVikSFSDK><PortNumber>0</PortNumber></PaVikSFSDK>\n");
    Start();
    auto lines = log->Lines();
    int warnings = 0;
    // The comparison adds 1 for a line that has both the level and the component, and 0 otherwise.
    for (const auto& line : lines) warnings += line.level == WARNING && line.component == "CSDKDataManager";
    EXPECT_GT(warnings, 0);
    EXPECT_EQ(listenerPort, 8001);
}

TEST_F(OrchestratorTest, ResetTakesThePartsDownInReverse) {
    Start();
    // The weak pointer watches the store without keeping it alive; the fixture's strong reference
    // is dropped right after.
    std::weak_ptr<ISDKDataManager> oldStore = store;
    store.reset();
    // Marks where the start-up entries end: the reset's first entry has this index, and the total
    // must grow by exactly two.
    size_t startUp = journal->Entries().size();
    orchestrator->ResetOrchestrator();

    auto entries = journal->Entries();
    ASSERT_EQ(entries.size(), startUp + 2);
    // Both handlers go down while the library has seen no deletion. The single deletion counted
    // below therefore comes after them, and a platform deleted too early would show as
    // "platform-deleted=1".
    EXPECT_EQ(entries[startUp], "ui:Reset platform-deleted=0");
    EXPECT_EQ(entries[startUp + 1], "hub:Reset platform-deleted=0");
    EXPECT_EQ(LibraryCalls("DeletePlatformInterface"), 1u);

    const std::vector<std::string> steps = {"Reset UI interface handler",       "Reset SoftphoneHub handler",
                                            "Reset Platform interface handler", "Reset Data Manager",
                                            "Reset task executor instance",     "Reset Log Manager"};
    // Starting at -1 lets the first step stand at index 0. From then on an index must exceed the
    // one before it, which proves the order of the six steps.
    int previous = -1;
    for (const std::string& step : steps) {
        int index = log->IndexOf(step);
        EXPECT_GT(index, previous) << step;
        previous = index;
        EXPECT_EQ(log->Lines()[index].component, "ResetOrchestrator");
    }
    // The log is the last part to go: its own reset line is still written, and then it is closed
    // once.
    EXPECT_EQ(log->Texts().back(), "Reset Log Manager");
    EXPECT_EQ(log->Closed(), 1);

    // The store and the executor singletons are gone.
    EXPECT_TRUE(oldStore.expired() || oldStore.lock() != CSDKDataManager::GetInstance());
    // With the executor instance destroyed, an added task is dropped. Settle gives it the time in
    // which it would have run.
    std::atomic<bool> ran{false};
    CKOLTTaskExecutor::AddTask([&ran] { ran = true; });
    Settle();
    EXPECT_FALSE(ran);

    // No device reports after the reset, and a second reset does nothing.
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    Settle();
    EXPECT_TRUE(ui->HeadsetLists().empty());
    // Snapshot for the second reset, which must not add a log line, close the log again or reach
    // the handlers.
    size_t lines = log->Size();
    orchestrator->ResetOrchestrator();
    EXPECT_EQ(log->Size(), lines);
    EXPECT_EQ(log->Closed(), 1);
    EXPECT_EQ(journal->Entries().size(), startUp + 2);
}

TEST_F(OrchestratorTest, DeletingWithoutResetKeepsTheHandlersAlive) {
    Start();
    // With the fixture's strong references dropped, the handlers stay alive just through the
    // references they hold to each other.
    std::weak_ptr<RecordingUIHandler> weakUI = ui;
    std::weak_ptr<RecordingHubHandler> weakHub = hub;
    ui.reset();
    hub.reset();
    orchestrator.reset();

    // The handlers hold each other: the platform is still there and still reports.
    ASSERT_FALSE(weakUI.expired());
    ASSERT_FALSE(weakHub.expired());
    EXPECT_EQ(LibraryCalls("DeletePlatformInterface"), 0u);
    EXPECT_EQ(log->Closed(), 0);
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    Settle();
    EXPECT_EQ(weakUI.lock()->HeadsetLists().size(), 1u);

    // Once the UI handler lets go, the platform handler and with it the rest go, taking the platform
    // along.
    weakUI.lock()->ResetUIInterfaceHandler();
    // The UI handler's reset released the platform handler, whose end deletes the platform, and
    // the hub handler. The temporary pointer from lock() kept the UI handler alive during its own
    // call and is gone by this line, so both weak pointers have expired.
    EXPECT_EQ(LibraryCalls("DeletePlatformInterface"), 1u);
    EXPECT_TRUE(weakUI.expired());
    EXPECT_TRUE(weakHub.expired());
}

TEST_F(OrchestratorTest, StartsWithoutPlatformAndSaysTasksAreDropped) {
    // Has to be set before Start, because the platform is created during construction.
    Simulator().SetPlatformCreationFails(true);
    Start();
    EXPECT_TRUE(log->Has("No device platform: service tasks will be dropped", ERROR));
    // A missing platform does not stop the start-up: the listener still starts as the last step.
    EXPECT_EQ(journal->Entries().back(), "ui:StartUIListener");
    std::atomic<bool> ran{false};
    CKOLTTaskExecutor::AddTask([&ran] { ran = true; });
    Settle();
    EXPECT_FALSE(ran);
    orchestrator->ResetOrchestrator();
    // The step is logged even though there is no platform to delete, hence the count of 0 below.
    EXPECT_TRUE(log->Has("Reset Platform interface handler", logmanager::LOG_DEBUG));
    EXPECT_EQ(LibraryCalls("DeletePlatformInterface"), 0u);
}

// Runs the default constructor with the parts it creates itself. The fixture's ui and hub stay
// null, which is why TearDown checks them, and the outcome is read from the simulator alone.
TEST_F(OrchestratorTest, DefaultPartsStartAndStop) {
    root.makeDataFolder();
    settings_test::WriteFile(root.dataFile("config.dat"), SettingsFile("None", "OFF"));
    orchestrator = std::make_unique<COrchestrator>();
    Simulator().AttachHeadset(MakeDevice("hs-1", "Evolve 75", 0x1395, 1));
    Settle();
    orchestrator->ResetOrchestrator();
    EXPECT_EQ(LibraryCalls("DeletePlatformInterface"), 1u);
}

} // namespace
} // namespace kolt_sdk
