// The RTP test points against the Python test PBX and its "xparent" peer, over the real least media
// on DTLS-SRTP: the transparent call they keep, what they report to their listener and to the web
// interface, and how a new address, the same one, a removal and a registration that comes up again
// treat the call.
#include "tests/client/signaling/session_testbed.h"

#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "client/media/media_session.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_call_media.h"
#include "client/signaling/signaling_registration.h"
#include "client/signaling/signaling_rtptp.h"
#include "tests/support/dtls_context.h"
#include "tests/support/media_netns.h"

namespace {

// What a test point tells its listener.
struct RecordingListener : URTPTP {
    void State(bool up) override { states.push_back(up); }
    void RtpReceived(const void* data, size_t length) override {
        packets++;
        last.assign(static_cast<const char*>(data), length);
    }
    std::vector<bool> states;
    unsigned packets = 0;
    std::string last;
};

// The payload the "xparent" peer sends: the bytes 0 to 159.
std::string xparent_payload() {
    std::string p(160, '\0');
    for (int i = 0; i < 160; i++) p[i] = static_cast<char>(i);
    return p;
}

class RtpTestPoints : public SessionTestbed {
protected:
    void SetUp() override {
        REQUIRE_MEDIA_NETNS(ns);
        SessionTestbed::SetUp();
        devices.mediaProvider = &provider;
        // the program's DTLS-SRTP, as the PBX's peers offer it
        dtls = dtls_session_context();
        parameters.socketContext = dtls.get();
    }
    void TearDown() override {
        SessionTestbed::TearDown();
        EXPECT_EQ(SignalingCall::Alive(), 0u) << "a test call outlived the signaling object";
    }

    // From the script: the PBX up and the softphone registered.
    void Register() {
        ASSERT_TRUE(pbx.Start(PASSWORD, false, {"--media-address", MediaNetNs::ADDRESS}));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
    }

    // On the loop.
    SignalingCall* TestCall(SignalingUpdateKind kind = SIGNALING_UPDATE_RTPTP4) {
        SignalingRTPTP* point = signaling->RTPTP(kind);
        return point ? point->TestCall() : nullptr;
    }

    // The call id of the next setup the PBX routed to `where` ("xparent", "script").
    int RoutedTo(const std::string& where) {
        std::string line = pbx.Event("ROUTE ");
        std::smatch m;
        if (!std::regex_match(line, m, std::regex(R"(ROUTE 1 (\d+) (.*))")) || m[2] != where) {
            ADD_FAILURE() << "expected a setup to " << where << ", got: " << line;
            return -1;
        }
        return std::stoi(m[1]);
    }

    MediaNetNs ns; // the calls' media on a test link, entered before the set-up makes any socket
    MediaProvider provider;
    std::unique_ptr<SSLSocketContext> dtls;
};

TEST_F(RtpTestPoints, TheTestCallIsTransparentReportsItsStateAndHandsItsRtpToTheListener) {
    StartService(nullptr);
    RecordingListener listener;
    std::string conf;
    Play([&] {
        // set before the registration: the call waits for it
        OnLoop([&] {
            EXPECT_NE(signaling->SetRTPTP4(&listener, "xparent", 3000), nullptr);
            EXPECT_EQ(TestCall(), nullptr);
        });
        Register();
        EXPECT_EQ(pbx.Event("SETUP 1 4 "), "SETUP 1 4 ok");
        EXPECT_EQ(RoutedTo("xparent"), 4);
        // "XPARENT" only, no video, no telephone events
        std::string offer = pbx.Event("XPARENT 1 4 ");
        EXPECT_TRUE(std::regex_match(offer, std::regex("XPARENT 1 4 ok XPARENT(,XPARENT)*"))) << offer;
        ASSERT_TRUE(Await([&] { return listener.states == std::vector<bool>{true} && listener.packets >= 3; }));
        OnLoop([&] {
            SignalingCall* call = TestCall();
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(call->CallClass(), 1);
            EXPECT_EQ(call->CallAudioIo(), nullptr);
            EXPECT_EQ(call->State(), CALL_STATE_CONNECTED);
            EXPECT_STREQ(call->Remote().Sip(), "xparent");
            EXPECT_EQ(listener.last, xparent_payload());
            EXPECT_EQ(signaling->RTPTP(SIGNALING_UPDATE_RTPTP4)->Timeout(), 3000u);
            conf = call->ConferenceIdText();
        });
        // the peer's payloads came through SRTP on keys of its handshake
        std::string media = pbx.Media(1, 4);
        EXPECT_NE(media.find("\"dtls\":\"keyed\""), std::string::npos) << media;
        // the PBX releases it: down, and no new call until the registration comes up again
        ASSERT_TRUE(pbx.Release(1, 4, 16));
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        OnLoop([&] {
            EXPECT_EQ(listener.states, (std::vector<bool>{true, false}));
            EXPECT_EQ(TestCall(), nullptr);
            EXPECT_NE(signaling->RTPTP(SIGNALING_UPDATE_RTPTP4), nullptr);
        });
    });
    // the test call started without the user's phone action and was never shown as a call
    ASSERT_FALSE(conf.empty());
    for (const std::string& line : user.Lines()) EXPECT_EQ(line.find(conf), std::string::npos) << line;
}

TEST_F(RtpTestPoints, TheSameAddressKeepsTheCallAnotherClearsItAndCallsAtOnce) {
    StartService(nullptr);
    RecordingListener listener;
    Play([&] {
        Register();
        ASSERT_TRUE(pbx.Script("xp-2"));
        // registered: the call goes out at once
        OnLoop([&] { signaling->SetRTPTP4(&listener, "xparent", 0); });
        EXPECT_EQ(RoutedTo("xparent"), 4);
        ASSERT_TRUE(Await([&] { return listener.states == std::vector<bool>{true}; }));
        SignalingCall* first = nullptr;
        OnLoop([&] {
            first = TestCall();
            // the same address: nothing changes but the timeout
            EXPECT_NE(signaling->SetRTPTP4(&listener, "xparent", 5000), nullptr);
            EXPECT_EQ(TestCall(), first);
            EXPECT_EQ(signaling->RTPTP(SIGNALING_UPDATE_RTPTP4)->Timeout(), 5000u);
            EXPECT_EQ(SignalingCall::Alive(), 1u);
            // another address: the call is cleared (down when its release is sent) and the new
            // one placed
            signaling->SetRTPTP4(&listener, "xp-2", 0);
            EXPECT_EQ(listener.states, (std::vector<bool>{true, false}));
            ASSERT_NE(TestCall(), nullptr);
            EXPECT_STREQ(TestCall()->Remote().Sip(), "xp-2");
        });
        std::string rel = pbx.Event("CALLSIG 1 4 rel ");
        EXPECT_NE(rel.find(R"("type":"rel")"), std::string::npos) << rel;
        EXPECT_EQ(rel.find("cau"), std::string::npos) << "cause 0 is sent as none: " << rel;
        EXPECT_EQ(pbx.Event("ENDED 1 4 "), "ENDED 1 4 0");
        // the next setup is the new address's: the same address sent none
        EXPECT_GE(RoutedTo("script"), 4);
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 1; }));
    });
}

// Each settled registration places a test call; one that comes up again while the earlier call
// runs replaces it instead of leaving it running unfollowed.
TEST_F(RtpTestPoints, ARegistrationUpAgainReplacesTheRunningTestCall) {
    StartService(nullptr);
    RecordingListener listener;
    Play([&] {
        Register();
        OnLoop([&] { signaling->SetRTPTP4(&listener, "xparent", 0); });
        EXPECT_EQ(RoutedTo("xparent"), 4);
        ASSERT_TRUE(Await([&] { return listener.states == std::vector<bool>{true}; }));
        SignalingCall* first = nullptr;
        OnLoop([&] { first = TestCall(); });
        // the PBX confirms the registration once more
        ASSERT_TRUE(
            pbx.Command(R"({"cmd": "send", "text": "{\"mt\": \"RegisterResult\", \"src\": \"registration\"}"})"));
        EXPECT_EQ(pbx.Event("ENDED 1 4 "), "ENDED 1 4 0");
        EXPECT_GE(RoutedTo("xparent"), 4);
        ASSERT_TRUE(Await([&] { return listener.states == std::vector<bool>{true, false, true}; }));
        OnLoop([&] {
            EXPECT_NE(TestCall(), nullptr);
            EXPECT_NE(TestCall(), first);
            EXPECT_EQ(Registration()->NumberOfCalls(), 1u);
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 1; }));
    });
}

TEST_F(RtpTestPoints, NoAddressRemovesTheTestPointUnlessAListenerStays) {
    StartService(nullptr);
    RecordingListener listener;
    Play([&] {
        Register();
        OnLoop([&] { signaling->SetRTPTP4(nullptr, "xparent", 0); });
        EXPECT_EQ(RoutedTo("xparent"), 4);
        ASSERT_TRUE(Await([&] { return TestCall() && TestCall()->State() == CALL_STATE_CONNECTED; }));
        // no address and no listener: the call is released and the test point goes
        OnLoop([&] {
            EXPECT_EQ(signaling->SetRTPTP4(nullptr, nullptr, 0), nullptr);
            EXPECT_EQ(signaling->RTPTP(SIGNALING_UPDATE_RTPTP4), nullptr);
        });
        EXPECT_EQ(pbx.Event("ENDED 1 4 "), "ENDED 1 4 0");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        // a later address makes a new one, which calls at once
        OnLoop([&] { EXPECT_NE(signaling->SetRTPTP4(&listener, "xparent", 0), nullptr); });
        EXPECT_GE(RoutedTo("xparent"), 4);
        ASSERT_TRUE(Await([&] { return listener.states == std::vector<bool>{true}; }));
        // no address with a listener: the call goes, the test point stays idle with its listener
        OnLoop([&] {
            IRTPTP* kept = signaling->SetRTPTP4(&listener, nullptr, 0);
            EXPECT_NE(kept, nullptr);
            SignalingRTPTP* point = signaling->RTPTP(SIGNALING_UPDATE_RTPTP4);
            ASSERT_NE(point, nullptr);
            EXPECT_EQ(point->Sip(), nullptr);
            EXPECT_EQ(point->Listener(), &listener);
            EXPECT_EQ(point->TestCall(), nullptr);
            EXPECT_EQ(listener.states, (std::vector<bool>{true, false}));
        });
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
        // idle, it is no registration monitor: a registration that comes again places nothing
        size_t ups = 0;
        OnLoop([&] { ups = user.Count("RegistrationState up"); });
        ASSERT_TRUE(
            pbx.Command(R"({"cmd": "send", "text": "{\"mt\": \"RegisterResult\", \"src\": \"registration\"}"})"));
        ASSERT_TRUE(Await([&] { return user.Count("RegistrationState up") == ups + 1; }));
        OnLoop([&] { EXPECT_EQ(SignalingCall::Alive(), 0u); });
    });
}

// A test call carries no talk: a call the user starts while it is connected does not hold it, and a
// test call that starts while the user's call is connected leaves that call as it is.
TEST_F(RtpTestPoints, TheTestCallNeitherHoldsNorIsHeldByTheUsersCalls) {
    StartService(nullptr);
    RecordingListener listener;
    // the phone action goes on with every call
    user.onRequestStartCall = [this](const char* uuid) {
        for (const auto& [id, call] : Registration()->Calls())
            if (!std::strcmp(call->ConferenceIdText(), uuid)) return call->StartCall(nullptr, nullptr, nullptr);
    };
    auto userCall = [&] { return Registration() ? Registration()->FindCall(5) : nullptr; };
    Play([&] {
        Register();
        OnLoop([&] { signaling->SetRTPTP4(&listener, "xparent", 0); });
        EXPECT_EQ(RoutedTo("xparent"), 4);
        ASSERT_TRUE(Await([&] { return listener.states == std::vector<bool>{true}; }));
        OnLoop([&] {
            (new SignalingCall(Registration(), 0, 0, "answer", nullptr, nullptr, true))
                ->StartCall(nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(RoutedTo("answer"), 5);
        ASSERT_TRUE(Await([&] { return userCall() && userCall()->State() == CALL_STATE_CONNECTED; }));
        OnLoop([&] { EXPECT_EQ(TestCall()->State(), CALL_STATE_CONNECTED); });
        // the test point's address taken away and given again: a new test call beside the user's
        OnLoop([&] {
            signaling->SetRTPTP4(&listener, nullptr, 0);
            signaling->SetRTPTP4(&listener, "xparent", 0);
        });
        EXPECT_EQ(pbx.Event("ENDED 1 4 "), "ENDED 1 4 0");
        EXPECT_EQ(RoutedTo("xparent"), 4);
        ASSERT_TRUE(Await([&] { return listener.states == std::vector<bool>{true, false, true}; }));
        OnLoop([&] {
            EXPECT_EQ(userCall()->State(), CALL_STATE_CONNECTED);
            EXPECT_EQ(TestCall()->State(), CALL_STATE_CONNECTED);
            userCall()->ClearCall(0);
        });
        // the user's call ends without a facility at the PBX: nothing was held
        std::string next = pbx.Event("CALLSIG 1 ");
        EXPECT_EQ(next.rfind("CALLSIG 1 5 rel ", 0), 0u) << next;
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 1; }));
    });
}

// The web interface's "SetRTPTP4" and "SetRTPTP6": answered, followed by the updates of their kind
// with the request's src.
TEST_F(RtpTestPoints, TheInterfaceSetsBothTestPointsAndHearsTheirUpdates) {
    Play([&] {
        Serve();
        Register();
        auto ui = Ui();
        ui->Write(R"({"mt":"SetRTPTP4","src":"t4","sip":"xparent","timeout":2000})"
                  "\n");
        EXPECT_EQ(Received(*ui, "SetRTPTP4Result"), R"({"mt":"SetRTPTP4Result","src":"t4"})");
        EXPECT_EQ(Received(*ui, "RTPTP4Up"), R"({"src":"t4","mt":"RTPTP4Up"})");
        ui->Write(R"({"mt":"SetRTPTP6","src":"t6","sip":"xparent"})"
                  "\n");
        EXPECT_EQ(Received(*ui, "SetRTPTP6Result"), R"({"mt":"SetRTPTP6Result","src":"t6"})");
        // kind 3 reaches the IPv6 filter only
        EXPECT_EQ(Received(*ui, "RTPTP6"), R"({"src":"t6","mt":"RTPTP6Up"})");
        OnLoop([&] {
            ASSERT_NE(TestCall(SIGNALING_UPDATE_RTPTP6), nullptr);
            EXPECT_NE(TestCall(SIGNALING_UPDATE_RTPTP6), TestCall(SIGNALING_UPDATE_RTPTP4));
            EXPECT_EQ(signaling->RTPTP(SIGNALING_UPDATE_RTPTP4)->Timeout(), 2000u);
        });
        // no "sip": the IPv4 test point goes; both IPv4 filters hear it
        ui->Write(R"({"mt":"SetRTPTP4","src":"r4"})"
                  "\n");
        EXPECT_EQ(Received(*ui, "SetRTPTP4Result"), R"({"mt":"SetRTPTP4Result","src":"r4"})");
        std::set<std::string> down{Received(*ui, "RTPTP"), Received(*ui, "RTPTP")};
        EXPECT_EQ(down,
                  (std::set<std::string>{R"({"src":"t4","mt":"RTPTP4Down"})", R"({"src":"r4","mt":"RTPTP4Down"})"}));
        OnLoop([&] { EXPECT_EQ(signaling->RTPTP(SIGNALING_UPDATE_RTPTP4), nullptr); });
        // the PBX ends the IPv6 call
        int v6 = -1;
        OnLoop([&] { v6 = TestCall(SIGNALING_UPDATE_RTPTP6)->CallId(); });
        ASSERT_TRUE(pbx.Release(1, v6, 16));
        EXPECT_EQ(Received(*ui, "RTPTP"), R"({"src":"t6","mt":"RTPTP6Down"})");
        ui->Write("\n");
        EXPECT_EQ(ui->WaitFor("CLOSED"), "CLOSED");
    });
}

} // namespace
