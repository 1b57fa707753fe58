// The VSF call-control listener between the device library's simulator and a VSF client peer: headset
// actions become VSF events on the softphone's connection, and call, mute and login state goes back to
// the library and the hub. The test accepts the peer's connection in place of the bridge's listener.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/callcontrol/simulator.h"
#include "sdk/adapters/vsf/call_control_listener.h"
#include "sdk/adapters/vsf/vsf_connection.h"
#include "sdk/adapters/vsf/xml_message_object.h"
#include "tests/sdk/adapters/vsf/vsf_peer.h"
#include "tests/sdk/adapters/vsf/vsf_test_support.h"
#include "tests/support/keeping_log.h"
#include "tests/support/quiet_platform.h"

namespace {

using kolt::callcontrol::sdk::DeviceInfo;
using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt::callcontrol::simulator::HeadsetButton;
using kolt::callcontrol::simulator::MakeDevice;
using kolt_sdk::vsfbridge::CCallControlListener;
using kolt_sdk::vsfbridge::VsfConnection;
using kolt_test::KeepingLog;
using vsf_test::VsfDocument;

const std::string kPath1 = "USB\\VID_1395&PID_0024\\7&1";
const std::string kPath2 = "USB\\VID_1395&PID_0030\\9&4";

// The hub's side: every login report, as "<name> in" or "<name> out".

std::vector<std::string> Args(const std::string& operation) {
    std::vector<std::string> args;
    for (const auto& call : GetDeviceSimulator().Recorded(operation)) args.push_back(call.args.at(0));
    return args;
}

class VsfListenerTest : public ::testing::Test {
protected:
    void SetUp() override { GetDeviceSimulator().Reset(); }
    void TearDown() override {
        m_instance.reset(); // before the listener it calls
        GetDeviceSimulator().WaitUntilIdle();
        GetDeviceSimulator().Reset();
    }

    void Connect(std::vector<std::string> options = {}) {
        m_peer = std::make_unique<vsf_test::VsfPeer>(m_listener.Port(), options);
        ASSERT_TRUE(m_peer->Connected());
        int fd = m_listener.Accept();
        ASSERT_GE(fd, 0);
        m_connection = std::make_shared<VsfConnection>(fd);
        m_callControl = std::make_unique<CCallControlListener>(m_log, m_hub, m_connection);
    }

    // As the connection adapter logs its softphone in.
    void Login() {
        m_instance = kolt::callcontrol::sdk::CreateCallControlInstance({vsf_test::kSoftphone, "", ""}, *m_callControl,
                                                                       m_libraryLog, false);
        ASSERT_TRUE(m_instance);
        m_handler = m_instance->GetSoftphoneEventHandler();
        m_callControl->SetSoftphoneEventHandler(m_handler);
        m_callControl->SetSoftphoneName(vsf_test::kSoftphone);
        m_handler->SendLoginEvent();
        Idle();
    }

    void Idle() { ASSERT_TRUE(GetDeviceSimulator().WaitUntilIdle()); }

    // The next document, checked for the bridge's layout.
    VsfDocument Next() {
        auto document = m_peer->Next();
        EXPECT_TRUE(document.has_value()) << "no document";
        if (!document) return {};
        EXPECT_TRUE(document->problems.empty()) << document->problems.front() << "\n" << document->text;
        return *document;
    }
    // Passes documents until one named name.
    VsfDocument NextNamed(const std::string& name) {
        for (;;) {
            auto document = m_peer->Next();
            EXPECT_TRUE(document.has_value()) << "no " << name;
            if (!document || document->name == name) return document ? *document : VsfDocument{};
        }
    }
    // Nothing was written since the last document: a fence event written now is the next one.
    void ExpectNothingWritten() {
        Idle();
        m_callControl->HeadsetDisconnected(MakeDevice("fence", "fence-path", 1, 1));
        EXPECT_EQ(Next().name, "EvtHeadsetDisconnected");
    }

    // A headset attached and announced; its documents are passed over.
    void Attach(const std::string& instanceId, const std::string& path) {
        GetDeviceSimulator().AttachHeadset(MakeDevice(instanceId, path, 5013, 36));
        Idle();
        ExpectNothingWrittenAfterPassing();
    }
    void ExpectNothingWrittenAfterPassing() {
        m_callControl->HeadsetDisconnected(MakeDevice("fence", "fence-path", 1, 1));
        NextNamed("EvtHeadsetDisconnected");
    }

    vsf_test::LoopbackListener m_listener;
    std::shared_ptr<KeepingLog> m_log = std::make_shared<KeepingLog>();
    vsf_test::RecordingHub m_hub;
    kolt_test::QuietLogger m_libraryLog;
    std::unique_ptr<vsf_test::VsfPeer> m_peer;
    std::shared_ptr<VsfConnection> m_connection;
    std::unique_ptr<CCallControlListener> m_callControl;
    std::unique_ptr<kolt::callcontrol::sdk::ICallControlInterface> m_instance;
    std::shared_ptr<kolt::callcontrol::sdk::ISoftphoneEventHandler> m_handler;
};

TEST_F(VsfListenerTest, AttachedHeadsetIsAnnouncedWithItsPathAndDecimalIds) {
    Connect({"--no-answers"});
    Login();
    EXPECT_EQ(m_hub.Logins(), std::vector<std::string>{vsf_test::kSoftphone + " in"});
    GetDeviceSimulator().AttachHeadset(MakeDevice("hs-1", kPath1, 5013, 0x24));
    auto connected = Next();
    EXPECT_EQ(connected.name, "EvtHeadsetConnected");
    EXPECT_EQ(connected.Part("HeadsetName"), kPath1);
    EXPECT_EQ(connected.Part("HeadsetType"), kPath1);
    EXPECT_EQ(connected.Part("HeadsetPath"), kPath1);
    EXPECT_EQ(connected.Part("VendorId"), "5013");
    EXPECT_EQ(connected.Part("ProductId"), "36");
    Idle();
    // The same headset reported again is listed and announced once.
    m_callControl->HeadsetAvailable(MakeDevice("hs-1", kPath1, 5013, 0x24));
    m_callControl->HeadsetRemoved(MakeDevice("hs-unknown", "x", 1, 1));
    EXPECT_EQ(m_callControl->GetMatchingDeviceInstanceID(kPath1), "hs-1");
    EXPECT_EQ(m_callControl->GetMatchingDeviceInstanceID(kPath2), "");
    ExpectNothingWrittenAfterPassing();
    // Removal is silent and forgets the headset.
    GetDeviceSimulator().DetachHeadset("hs-1");
    Idle();
    EXPECT_EQ(NextNamed("EvtHeadsetDisconnected").Part("HeadsetName"), kPath1);
    EXPECT_EQ(m_callControl->GetMatchingDeviceInstanceID(kPath1), "");
}

TEST_F(VsfListenerTest, OffHookAndRedialOnThePreferredSoftphoneCarryIdsOneAndTwo) {
    Connect({"--redial-code", "1"});
    Login();
    Attach("hs-1", kPath1);
    m_callControl->UpdateIsPreferredSP(true);
    m_callControl->SetRedialSupportFlag(true);

    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::OffHook));
    auto offHook = Next();
    EXPECT_EQ(offHook.name, "EvtOffHook");
    EXPECT_EQ(offHook.Part("IDForResponse"), "1");
    EXPECT_EQ(offHook.Part("HeadsetPath"), kPath1);
    EXPECT_EQ(offHook.Part("SFID"), "0");
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Redial));
    auto redial = Next();
    EXPECT_EQ(redial.name, "EvtRedialLastUser");
    EXPECT_EQ(redial.Part("IDForResponse"), "2");
    EXPECT_EQ(redial.Part("HeadsetPath"), kPath1);

    // The peer answers both with the ids it got, as the desktop client does.
    auto responses = vsf_test::ReadDocumentsUntil(*m_connection, "RespRedialLastUser");
    ASSERT_EQ(responses.size(), 2u);
    kolt_sdk::vsfbridge::internal::CXMLMessageObject offHookResponse, redialResponse;
    offHookResponse.ParseMessage(responses[0].c_str());
    redialResponse.ParseMessage(responses[1].c_str());
    EXPECT_EQ(offHookResponse.GetMessgeName(), "RespOffHook");
    EXPECT_EQ(offHookResponse.GetReturnCode(), kolt_sdk::vsfbridge::RC_SUCCESS); // "RC_SUCCESS" reads as 0
    EXPECT_NE(responses[0].find("<IDForResponse>1</IDForResponse>"), std::string::npos) << responses[0];
    EXPECT_EQ(redialResponse.GetMessgeName(), "RespRedialLastUser");
    EXPECT_EQ(redialResponse.GetReturnCode(), kolt_sdk::vsfbridge::Failed);
    EXPECT_NE(responses[1].find("<IDForResponse>2</IDForResponse>"), std::string::npos) << responses[1];
}

TEST_F(VsfListenerTest, RefusedOffHookAndRedialSendNothingAndUseNoId) {
    Connect({"--no-answers"});
    Login();
    Attach("hs-1", kPath1);
    auto& simulator = GetDeviceSimulator();

    // Not the preferred softphone.
    m_callControl->SetRedialSupportFlag(true);
    ASSERT_TRUE(simulator.PressButton(HeadsetButton::OffHook));
    ASSERT_TRUE(simulator.PressButton(HeadsetButton::Redial));
    ExpectNothingWritten();
    EXPECT_TRUE(m_log->Has("Ignoring offHook event, since it is not set as preferred SP"));
    EXPECT_TRUE(m_log->Has("Ignoring redial event, since it is not set as preferred SP"));

    // Preferred, but the headset is not listed.
    m_callControl->UpdateIsPreferredSP(true);
    m_callControl->SetIncomingCallFlag("c1");
    m_callControl->OffHook("hs-unknown");
    m_callControl->Redial("hs-unknown");
    ExpectNothingWritten();
    EXPECT_TRUE(m_log->Has("Offhook event received from unknown device hs-unknown", kolt_sdk::logmanager::LOG_WARNING));
    EXPECT_TRUE(m_log->Has("Redial event received from unknown device hs-unknown", kolt_sdk::logmanager::LOG_WARNING));
    m_callControl->ClearIncomingCallFlag("c1");

    // No redial support.
    m_callControl->SetRedialSupportFlag(false);
    ASSERT_TRUE(simulator.PressButton(HeadsetButton::Redial));
    ExpectNothingWritten();
    EXPECT_TRUE(m_log->Has("Failed to send redial event"));

    // The first document sent still carries the first id.
    ASSERT_TRUE(simulator.PressButton(HeadsetButton::OffHook));
    EXPECT_EQ(Next().Part("IDForResponse"), "1");
}

TEST_F(VsfListenerTest, OffHookDependsOnTheRingingCallAndTheActiveHeadset) {
    Connect({"--no-answers"});
    Login();
    Attach("hs-1", kPath1);
    Attach("hs-2", kPath2);
    m_callControl->UpdateIsPreferredSP(true);

    struct Case {
        const char* title;
        std::string ringing;
        std::string activeInstance;
        std::string pressed;
        std::vector<std::string> documents;
    };
    const std::vector<Case> cases = {
        {"active headset, ringing", "c7", "hs-1", "hs-1", {"EvtInCallAcceptedOnOffhook"}},
        {"active headset, idle", "", "hs-1", "hs-1", {}},
        {"other headset, ringing", "c8", "hs-1", "hs-2", {"EvtInCallAcceptedOnOffhook", "EvtOffHook"}},
        {"other headset, idle", "", "hs-1", "hs-2", {"EvtOffHook"}},
        {"no active headset known", "", "", "hs-1", {"EvtOffHook"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        m_callControl->SetIncomingCallFlag(c.ringing);
        m_callControl->SetKoltActiveInstanceId(c.activeInstance);
        m_callControl->OffHook(c.pressed);
        for (const auto& name : c.documents) {
            auto document = Next();
            EXPECT_EQ(document.name, name);
            EXPECT_EQ(document.Part("HeadsetPath"), c.pressed == "hs-1" ? kPath1 : kPath2);
            if (name == "EvtInCallAcceptedOnOffhook") {
                EXPECT_EQ(document.Part("CallID"), c.ringing);
            }
        }
        ExpectNothingWritten();
    }

    // Only the softphone's confirmation of that very call ends the ringing.
    m_callControl->SetIncomingCallFlag("c9");
    m_callControl->ClearIncomingCallFlag("c0");
    m_callControl->SetKoltActiveInstanceId("hs-1");
    m_callControl->OffHook("hs-1");
    EXPECT_EQ(Next().Part("CallID"), "c9");
    m_callControl->ClearIncomingCallFlag("c9");
    m_callControl->OffHook("hs-1");
    ExpectNothingWritten();
}

TEST_F(VsfListenerTest, AnswerWritesTheAcceptAndReportsAnActiveUnmutedCall) {
    Connect({"--no-answers"});
    Login();
    Attach("hs-1", kPath1);
    m_callControl->SetSocketActiveHeadsetPath(kPath1);
    m_handler->SendIncomingCallEvent("c1");
    m_callControl->SetIncomingCallFlag("c1");
    Idle();
    GetDeviceSimulator().ClearRecorded();

    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Answer));
    auto accepted = Next();
    EXPECT_EQ(accepted.name, "EvtInCallAccepted");
    EXPECT_EQ(accepted.Part("CallID"), "c1");
    EXPECT_EQ(accepted.Part("SFID"), "0");
    EXPECT_EQ(accepted.Part("HeadsetPath"), kPath1);
    Idle();
    EXPECT_EQ(Args("SendActiveCallEvent"), std::vector<std::string>{"c1"});
    EXPECT_EQ(Args("SendMuteStatus"), std::vector<std::string>{"false"});
}

TEST_F(VsfListenerTest, HoldOfAMutedCallReportsUnmutedAndResumeMutedAgain) {
    Connect({"--no-answers"});
    Login();
    Attach("hs-1", kPath1);
    auto& simulator = GetDeviceSimulator();
    m_handler->SendIncomingCallEvent("c1");
    Idle();
    ASSERT_TRUE(simulator.PressButton(HeadsetButton::Answer));
    EXPECT_EQ(Next().name, "EvtInCallAccepted");
    Idle();
    simulator.ClearRecorded();

    ASSERT_TRUE(simulator.PressButton(HeadsetButton::Mute));
    EXPECT_EQ(Next().name, "EvtMuteSoftphone");
    Idle();
    ASSERT_TRUE(simulator.PressButton(HeadsetButton::Hold));
    auto held = Next();
    EXPECT_EQ(held.name, "EvtCallOnHold");
    EXPECT_EQ(held.Part("CallID"), "c1");
    Idle();
    EXPECT_EQ(Args("SendHoldCallEvent"), std::vector<std::string>{"c1"});
    EXPECT_EQ(Args("SendMuteStatus"), (std::vector<std::string>{"true", "false"}));

    ASSERT_TRUE(simulator.PressButton(HeadsetButton::Resume));
    EXPECT_EQ(Next().name, "EvtHeldCallResumed");
    Idle();
    EXPECT_EQ(Args("SendMuteStatus"), (std::vector<std::string>{"true", "false", "true"}));

    // Ending the active call unmutes it; a call the headset is not in keeps the state.
    simulator.ClearRecorded();
    m_callControl->EndCall("other");
    EXPECT_EQ(Next().name, "EvtCallEnded");
    EXPECT_TRUE(Args("SendMuteStatus").empty());
    EXPECT_EQ(Args("SendEndCallEvent"), std::vector<std::string>{"other"});
    ASSERT_TRUE(simulator.PressButton(HeadsetButton::End));
    EXPECT_EQ(Next().Part("CallID"), "c1");
    Idle();
    EXPECT_EQ(Args("SendMuteStatus"), std::vector<std::string>{"false"});
    EXPECT_EQ(Args("SendEndCallEvent"), (std::vector<std::string>{"other", "c1"}));
}

TEST_F(VsfListenerTest, WithoutAnEventHandlerOnlyTheSoftphoneHears) {
    Connect({"--no-answers"});
    m_callControl->SetMuteStatus(true);
    EXPECT_EQ(Next().name, "EvtMuteSoftphone");
    m_callControl->AcceptCall("c1");
    EXPECT_EQ(Next().name, "EvtInCallAccepted");
    m_callControl->RequestMuteStatus();
    // The mute state was not recorded: after login a sync reports unmuted.
    Login();
    GetDeviceSimulator().ClearRecorded();
    m_callControl->HeadsetConnected(MakeDevice("hs-1", kPath1, 5013, 36));
    EXPECT_EQ(Next().name, "EvtHeadsetConnected");
    Idle();
    EXPECT_EQ(Args("SendMuteStatus"), std::vector<std::string>{"false"});
}

TEST_F(VsfListenerTest, GonePeerIsLoggedAndAReusedNumberReceivesNothing) {
    Connect({"--no-answers"});
    Login();
    Attach("hs-1", kPath1);
    m_callControl->UpdateIsPreferredSP(true);
    m_peer->Close(true);
    ASSERT_TRUE(m_peer->WaitEnd());
    char byte;
    ASSERT_LE(m_connection->Receive(&byte, 1), 0);

    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::OffHook));
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::OffHook));
    Idle();
    EXPECT_EQ(m_log->Count("Returned Bytes: -1", kolt_sdk::logmanager::LOG_WARNING), 2) << m_log->Dump();

    // The adapter closes its connection; another connection gets the same number.
    const int number = m_connection->Descriptor();
    m_connection->Close();
    auto other = vsf_test::MakeTcpPair();
    ASSERT_TRUE(other.server.valid());
    ASSERT_EQ(::dup2(other.server.get(), number), number);
    vsf_test::UniqueFd reused(number);
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::OffHook));
    Idle();
    char buffer[64];
    EXPECT_EQ(::recv(other.client.get(), buffer, sizeof(buffer), MSG_DONTWAIT), -1);
    EXPECT_EQ(m_log->Count("Returned Bytes: -1"), 2);
}

TEST_F(VsfListenerTest, ResetAfterLoginTellsTheHubOnce) {
    Connect({"--no-answers"});
    Login();
    ASSERT_EQ(m_hub.Logins(), std::vector<std::string>{vsf_test::kSoftphone + " in"});
    // As the adapter ends: logout, the library's instance deleted at once, then the reset. The library's
    // own answer to the logout is usually lost with its instance.
    m_handler->SendLogoutEvent();
    m_instance.reset();
    m_callControl->ResetSoftphoneEventHandler();
    Idle();
    EXPECT_EQ(m_hub.Logins(), (std::vector<std::string>{vsf_test::kSoftphone + " in", vsf_test::kSoftphone + " out"}));
    m_callControl->ResetSoftphoneEventHandler();
    EXPECT_EQ(m_hub.Logins().size(), 2u);
}

TEST_F(VsfListenerTest, ResetWithoutLoginTellsTheHubNothing) {
    Connect({"--no-answers"});
    m_callControl->ResetSoftphoneEventHandler();
    Login();
    m_handler->SendLogoutEvent();
    Idle(); // the library's logout arrives
    m_callControl->ResetSoftphoneEventHandler();
    EXPECT_EQ(m_hub.Logins(), (std::vector<std::string>{vsf_test::kSoftphone + " in", vsf_test::kSoftphone + " out"}));
}

TEST_F(VsfListenerTest, UnsupportedLoginStatusIsNotLoggedIn) {
    Connect({"--no-answers"});
    m_callControl->SetSoftphoneName(vsf_test::kSoftphone);
    m_callControl->LoginStatusChanged(kolt::callcontrol::sdk::LOGIN_STATUS_LOGGED_IN_WITH_SERVICE);
    EXPECT_EQ(m_hub.Logins(), std::vector<std::string>{vsf_test::kSoftphone + " out"});
    EXPECT_TRUE(m_log->Has("Unsupported login status"));
}

} // namespace
