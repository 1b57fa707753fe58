/*
 * Checks what the call-control logger, the presence finder and the sequence logger write or send.
 * The first two log into a KeepingLog whose lines the tests read back. The finder is also given
 * the event handler of a call-control instance, and the device simulator records the SendPresence
 * calls that result. That simulator is shared state, so it is reset before use and waited for once
 * the instance is gone. The sequence logger writes through a real CLogManager, whose file is read
 * after the log is closed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/callcontrol/simulator.h"
#include "sdk/common/callcontrol_logger.h"
#include "sdk/common/cj_presence_finder.h"
#include "sdk/common/common_utilities.h"
#include "sdk/common/sequence_logger.h"
#include "tests/support/keeping_log.h"
#include "tests/support/temp_root.h"

namespace {

using kolt_sdk::common_utils::CSequenceLogger;
using kolt_sdk::logmanager::CLogManager;
using kolt_test::KeepingLog;

// Levels 0 to 2 are mirrored: library 0 is written as service 2, 1 stays 1 and 2 becomes 0. Level
// 3 stays 3 and also takes in values outside the range, here 7 and -1.
TEST(CallControlLoggerTest, LibraryLevelsMapOntoServiceLevels) {
    auto log = std::make_shared<KeepingLog>();
    AdapterCommon::CCallControlLogger logger(log);
    struct Case {
        int library, service;
    };
    const Case cases[] = {{0, 2}, {1, 1}, {2, 0}, {3, 3}, {7, 3}, {-1, 3}};
    for (const Case& c : cases) logger.WriteLog(static_cast<kolt::callcontrol::sdk::LogLevel>(c.library), "t");
    logger.WriteLog(kolt::callcontrol::sdk::LOG_LEVEL_INFO, "");
    const auto lines = log->Lines();
    // Six cases and the empty text after them give seven lines. This must be an ASSERT, as the
    // loop below indexes by case.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i].level, cases[i].service) << i;
    for (const auto& line : lines) EXPECT_EQ(line.component, "WriteLog");
    EXPECT_EQ(lines.back().text, ""); // an empty text is still one line
}

// Every callback has an empty body, so events that reach the listener leave no trace in what the
// test checks.
class NoCalls : public kolt::callcontrol::sdk::ICallControlListener {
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

// Each login reports "Available" once, on the caller's thread; a logout and the end report nothing.
TEST(CJPresenceFinderTest, EachLoginReportsAvailableOnce) {
    // Calls recorded for an earlier test would upset the counts below without the reset.
    auto& devices = kolt::callcontrol::simulator::GetDeviceSimulator();
    devices.Reset();
    auto log = std::make_shared<KeepingLog>();
    // The listener and the logger are declared before the instance and so destroyed after it, also
    // when an ASSERT leaves the test early.
    NoCalls listener;
    AdapterCommon::CCallControlLogger logger(log);
    auto control =
        kolt::callcontrol::sdk::CreateCallControlInstance({"Cisco Jabber", "Cisco", ""}, listener, logger, false);
    {
        // The inner scope ends the finder while the instance that supplied its handler still
        // lives, and puts the destructor's log lines before the counts.
        kolt_sdk::cj_presence_finder::CJPresenceFinder finder(log, control->GetSoftphoneEventHandler());
        finder.SetLoginState(true);
        // Read without waiting for the simulator: a report handed to another thread might not be
        // recorded yet.
        EXPECT_EQ(devices.Recorded("SendPresence").size(), 1u);
        finder.SetLoginState(false);
        finder.SetLoginState(true);
    }
    const auto presence = devices.Recorded("SendPresence");
    ASSERT_EQ(presence.size(), 2u);
    for (const auto& call : presence) {
        EXPECT_EQ(call.target, "Cisco Jabber");
        EXPECT_EQ(call.args, std::vector<std::string>{"Available"});
    }
    EXPECT_EQ(log->Count("CJ softphone login status: 1", kolt_sdk::logmanager::LOG_DEBUG), 2);
    EXPECT_EQ(log->Count("CJ softphone login status: 0", kolt_sdk::logmanager::LOG_DEBUG), 2); // the end too
    EXPECT_EQ(log->Count("CJPresenceFinder constructor", kolt_sdk::logmanager::LOG_DEBUG), 1);
    EXPECT_EQ(log->Count("CJPresenceFinder destructor", kolt_sdk::logmanager::LOG_DEBUG), 1);

    // Created after the log counts above, since it adds constructor and login lines of its own to
    // the same log.
    kolt_sdk::cj_presence_finder::CJPresenceFinder without(log, nullptr);
    without.SetLoginState(true); // no handler: only the log line
    EXPECT_EQ(devices.Recorded("SendPresence").size(), 2u);
    control.reset();
    EXPECT_TRUE(devices.WaitUntilIdle());
}

TEST(SequenceLoggerTest, LinesAtTraceLevel) {
    kolt_test::TempRoot root;
    auto log = std::make_shared<CLogManager>("Seq", true, "trace");
    const std::string file = log->GetLogFilePath();
    CSequenceLogger::logEventForSeq(log, "AM", "HS", "x");
    CSequenceLogger::logAppStateForSeq(log, "started");
    CSequenceLogger::logAdapterInfoForSeq(log, "");
    CSequenceLogger::logCallStateForSeq(log, "x", kolt_sdk::appdefs::CALL_ACTIVE_STATE);
    // A value without a name of its own is still logged, with the text UnKnown in place of the
    // state.
    CSequenceLogger::logCallStateForSeq(log, "x", static_cast<kolt_sdk::appdefs::CallState>(7));
    CSequenceLogger::logHSStateForSeq(log, "muted");
    // Closing comes before reading, so that no line is still held in a buffer.
    log->CloseLogManager();

    const std::vector<std::string> expected = {
        "[trace] ", "SEQ AM -> HS: x",
        "[trace] ", "SEQ hnote over AM #FFAAAA : started",
        "[trace] ", "SEQ hnote over SP #FFAAAA : ",
        "[trace] ", "SEQ hnote over CS #FFAAAA : CALL_ACTIVE_STATE x",
        "[trace] ", "SEQ hnote over CS #FFAAAA : UnKnown x",
        "[trace] ", "SEQ hnote over HS #FFAAAA : muted",
    };
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), expected.size() / 2);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(expected[2 * i]), std::string::npos) << lines[i];
        // Matching the end together with the bracket pins the whole message, while the rest of the
        // line's header may vary.
        EXPECT_TRUE(lines[i].ends_with("] " + expected[2 * i + 1])) << lines[i];
    }

    // At any coarser level the sequence lines are filtered out.
    auto quiet = std::make_shared<CLogManager>("SeqQuiet", true, "debug");
    CSequenceLogger::logEventForSeq(quiet, "AM", "HS", "x");
    const std::string quietFile = quiet->GetLogFilePath();
    quiet->CloseLogManager();
    std::ifstream quietIn(quietFile);
    std::string any;
    // The first getline fails only if there is nothing to read; even a blank line would make it
    // succeed.
    EXPECT_FALSE(std::getline(quietIn, any));
}

} // namespace
