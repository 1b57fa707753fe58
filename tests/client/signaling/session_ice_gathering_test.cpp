// The ICE-gathering test of "/signaling" with the real media provider, in a namespace of the
// test's own behind a NAT with a STUN server (coturn) beyond it: the answer lists the host candidate
// and the server-reflexive one the server mapped it to.
#include "tests/client/signaling/session_testbed.h"

#include "client/media/media_session.h"
#include "tests/support/netns.h"
#include "tests/support/stun_server.h"

namespace {

const char* const BASE = "198.51.100.2";

class SessionIceGathering : public SessionTestbed {
protected:
    void SetUp() override {
        // the namespace first, so that the loop's sockets and the peers live in it
        ns = std::make_unique<NetNs>();
        REQUIRE_NETNS(*ns);
        ASSERT_TRUE(ns->AddRoutedLink("m0", std::string(BASE) + "/24"));
        server = std::make_unique<StunServerPeer>(*ns, true);
        if (!server->Ok() && server->Why().find("not installed") != std::string::npos) GTEST_SKIP() << server->Why();
        ASSERT_TRUE(server->Ok()) << server->Why() << "\n" << server->Log();
        SessionTestbed::SetUp();
        devices.mediaProvider = &media;
    }
    void TearDown() override {
        if (mux) SessionTestbed::TearDown();
        server.reset();
        ns.reset();
    }

    std::unique_ptr<NetNs> ns;
    std::unique_ptr<StunServerPeer> server;
    MediaProvider media;
};

TEST_F(SessionIceGathering, TheAnswerListsTheReflexiveCandidateBehindTheNat) {
    Play([&] {
        Serve();
        OnLoop([&] {
            parameters.stun = StunServerPeer::SERVER;
            parameters.excludeInterfaces = StunServerPeer::NEAR;
        });
        auto ui = Ui();
        ui->Write(R"({"mt":"TestIceGathering","src":"t"})"
                  "\n");
        std::string answer = Received(*ui, "TestIceGatheringResult", 60000);
        EXPECT_NE(answer.find(std::string(R"("addr":")") + BASE + R"(","r_addr":"")"), std::string::npos) << answer;
        EXPECT_NE(answer.find(std::string(R"("addr":")") + StunServerPeer::NEAR + R"(","r_addr":")" + BASE + "\""),
                  std::string::npos)
            << answer;
        EXPECT_NE(answer.find(R"("type":"SRFLX")"), std::string::npos) << answer;
    });
}

} // namespace
