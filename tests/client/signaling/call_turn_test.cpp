// A call of the registered softphone whose registration names a TURN server (coturn in a namespace
// of its own) and whose media may only use relayed candidates: the answering peer of the test PBX
// gets the call's SRTP (DTLS-SRTP) from the relay, and the call gets the peer's through it.
#include "tests/client/signaling/media_testbed.h"

#include <chrono>
#include <thread>

#include "tests/support/netns.h"
#include "tests/support/stun_server.h"

namespace call_turn_test {

const char* const CLIENT = "198.51.100.2";

class CallThroughTurn : public SignalingTestbed {
protected:
    bool StartsAtOnce() override { return false; }
    void SetUp() override {
        // the namespace first, so that the loop's sockets and the peers live in it
        ns = std::make_unique<NetNs>();
        REQUIRE_NETNS(*ns);
        ASSERT_TRUE(ns->AddRoutedLink("m0", std::string(CLIENT) + "/24"));
        server = std::make_unique<StunServerPeer>(*ns, false, StunServerPeer::TurnOptions());
        if (!server->Ok() && server->Why().find("not installed") != std::string::npos) GTEST_SKIP() << server->Why();
        ASSERT_TRUE(server->Ok()) << server->Why() << "\n" << server->Log();
        SignalingTestbed::SetUp();
        audio = std::make_unique<SilentAudioIo>(mux.get());
        devices.audio = audio.get();
        devices.mediaProvider = &provider;
        dtls = dtls_session_context();
        parameters.socketContext = dtls.get();
        parameters.turnOnly = true;                          // "--turn-only"
        parameters.excludeInterfaces = StunServerPeer::NEAR; // the server's link is no media address
        StartService(nullptr);
    }
    void TearDown() override {
        if (mux) SignalingTestbed::TearDown();
        audio.reset();
        server.reset();
        ns.reset();
    }
    SignalingCall* Call(int id) { return Registration() ? Registration()->FindCall(id) : nullptr; }

    std::unique_ptr<NetNs> ns;
    std::unique_ptr<StunServerPeer> server;
    MediaProvider provider;
    std::unique_ptr<SSLSocketContext> dtls;
    std::unique_ptr<SilentAudioIo> audio;
};

TEST_F(CallThroughTurn, TheAnsweringPeerGetsTheCallsRtpFromTheRelay) {
    Play([&] {
        ASSERT_TRUE(pbx.Start(PASSWORD, false, {"--media-address", CLIENT}));
        ASSERT_TRUE(pbx.Command(std::string(R"({"cmd": "registration", "result": {"prefixIntl": "000", )"
                                            R"("maxIntern": 4, "turn": ")") +
                                StunServerPeer::SERVER + R"(", "turnUsr": ")" + StunServerPeer::TURN_USER +
                                R"(", "turnPwd": ")" + StunServerPeer::TURN_PASSWORD + R"("}})"));
        ConnectAndRegister();
        ASSERT_TRUE(Await([&] { return Registration() && Registration()->Registered(); }));
        OnLoop([&] {
            signaling->SetSignalingUser(nullptr); // no phone action to wait for
            auto* call = new SignalingCall(Registration(), 0, 0, "answer", nullptr, nullptr, true);
            call->StartCall(audio.get(), nullptr, nullptr);
        });
        EXPECT_EQ(pbx.Event("SETUP 1 4 "), "SETUP 1 4 ok");
        ASSERT_TRUE(Await([&] { return Call(4) && Call(4)->Media()->MediaConnected(); }));
        // the peer's record of what arrived: the answer to each query is the event awaited
        std::string media;
        auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(pbx.Command(R"({"cmd": "media", "call": 4})"));
            media = pbx.Event("MEDIA 1 4 ");
            if (media.find("\"received\":0,") == std::string::npos) break;
        }
        EXPECT_EQ(media.find("\"received\":0,"), std::string::npos) << media;
        EXPECT_NE(media.find(std::string("\"from\":\"") + StunServerPeer::SERVER + ":"), std::string::npos) << media;
        EXPECT_TRUE(pbx.Encrypted(1, 4, &media)) << media;
        // and the peer's RTP reaches the call through the relay
        ASSERT_TRUE(Await([&] { return Call(4) && Call(4)->Media()->AudioPackets() > 0; }));
        OnLoop([&] { Call(4)->ClearCall(0); });
        EXPECT_EQ(pbx.Event("ENDED 1 4 "), "ENDED 1 4 0");
        ASSERT_TRUE(Await([&] { return SignalingCall::Alive() == 0; }));
    });
}

} // namespace call_turn_test
