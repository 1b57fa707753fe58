// Server-reflexive gathering of our media sessions at a STUN server (coturn in a namespace of its
// own): behind the NAT one candidate whose related address is the channel's; without NAT the mapped
// address equals the base and is refused; a silent server ends the gathering after the retries; the
// bindings are kept alive at 10 s, then every 25 s; of two interfaces the first with its candidates
// ends the gathering of the other. Timers run on the test clock; where the server answers, its
// 100 ms retries run as 5 s, so a reply of a server slowed by a loaded machine never races the
// retries out (the delays asked for are still the ones checked).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/media_session.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_recorder.h"
#include "tests/support/stun_server.h"
#include "tests/support/test_clock.h"

namespace ice_gathering_test {

const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}};
const char* const BASE = "198.51.100.2";

struct Gathered {
    std::vector<IceCandidate> candidates;
    std::vector<unsigned> delays; // the test clock's, of the ICE timer's values
    std::vector<std::pair<uint32_t, std::string>> events;
};

constexpr unsigned STUN_RETRY_MS = 100, STUN_RETRY_STRETCHED_MS = 5000;

// One session on BASE with the given STUN text; the server's near end is excluded. `answers`: the
// server is there to answer, and the 100 ms retries run as retryRunsAs.
Gathered Gather(const std::string& stun, bool stunSlow, bool keepalive, bool answers,
                unsigned retryRunsAs = STUN_RETRY_STRETCHED_MS) {
    Gathered out;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    MediaProvider provider;
    Recorder user({MEDIA_CODER_G711A});
    std::unique_ptr<IMedia> media;
    std::unique_ptr<TestClock> clock;
    driver.Play([&] {
        driver.OnLoop([&] {
            clock = std::make_unique<TestClock>(mux.get(), 1000, 100, 30000);
            if (answers) clock->Stretch(STUN_RETRY_MS, retryRunsAs);
            media.reset(provider.CreateMedia(mux.get(), &user, nullptr, MEDIA_TYPE_AUDIO));
            MediaInitParameters p;
            p.assignments = &ASSIGNMENTS;
            p.stun = stun;
            p.stunSlow = stunSlow;
            p.excludeInterfaces = StunServerPeer::NEAR;
            media->Initialize(p);
        });
        EXPECT_TRUE(driver.Await([&] { return user.completed == 1; }));
        if (keepalive) {
            EXPECT_TRUE(driver.Await([&] {
                std::vector<unsigned> d = clock->DelaysWithin(25000, 25000);
                return d.size() >= 2;
            }));
        }
        driver.OnLoop([&] {
            out.candidates = user.config.ice->candidates;
            for (unsigned ms : clock->AllDelays())
                if (ms == 100 || ms == 10000 || ms == 25000) out.delays.push_back(ms);
            for (const Recorder::Event& e : user.events) out.events.emplace_back(e.code, e.text);
            media->Close();
        });
        EXPECT_TRUE(driver.Await([&] { return user.closed == 1; }));
        driver.OnLoop([&] {
            media.reset();
            clock.reset();
        });
    });
    return out;
}

const IceCandidate* Reflexive(const Gathered& g) {
    auto it = std::find_if(g.candidates.begin(), g.candidates.end(),
                           [](const IceCandidate& c) { return c.type == ICE_CANDIDATE_SRFLX; });
    return it == g.candidates.end() ? nullptr : &*it;
}

class IceGatheringTest : public ::testing::Test {
protected:
    void Start(bool nat) {
        ASSERT_TRUE(ns.Ok()) << ns.Why();
        ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(BASE) + "/24"));
        server = std::make_unique<StunServerPeer>(ns, nat);
        if (!server->Ok() && server->Why().find("not installed") != std::string::npos) GTEST_SKIP() << server->Why();
        ASSERT_TRUE(server->Ok()) << server->Why() << "\n" << server->Log();
    }
    NetNs ns;
    std::unique_ptr<StunServerPeer> server;
};

TEST_F(IceGatheringTest, BehindTheNatOneReflexiveCandidateWhoseRelatedAddressIsTheBase) {
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    Gathered g = Gather(std::string(StunServerPeer::SERVER) + ":3478", false, true, true);
    const IceCandidate* c = Reflexive(g);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->address, StunServerPeer::NEAR);
    EXPECT_EQ(c->relatedAddress, BASE);
    EXPECT_NE(c->rtpPort, 0);
    EXPECT_NE(c->rtcpPort, 0);
    EXPECT_EQ(c->rtpPriority >> 24, 100u);
    EXPECT_EQ(std::count_if(g.candidates.begin(), g.candidates.end(),
                            [](const IceCandidate& k) { return k.type == ICE_CANDIDATE_SRFLX; }),
              1);
    // the answer ends the retries early; then the keepalive, 10 s and every 25 s after
    ASSERT_GE(g.delays.size(), 3u);
    EXPECT_EQ(g.delays[0], 100u);
    auto first = std::find(g.delays.begin(), g.delays.end(), 10000u);
    ASSERT_NE(first, g.delays.end());
    EXPECT_LT(std::count(g.delays.begin(), first, 100u), 4);
    EXPECT_EQ(std::vector<unsigned>(first, first + 3), (std::vector<unsigned>{10000, 25000, 25000}));
}

TEST_F(IceGatheringTest, WithoutNatTheMappedAddressIsTheBaseAndIsRefused) {
    Start(false);
    if (IsSkipped() || HasFatalFailure()) return;
    Gathered g = Gather(StunServerPeer::SERVER, false, false, true);
    EXPECT_EQ(Reflexive(g), nullptr);
    ASSERT_FALSE(g.candidates.empty());
    EXPECT_EQ(g.candidates[0].address, BASE);
}

TEST_F(IceGatheringTest, ASilentServerEndsTheGatheringAfterItsRetries) {
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    // nothing answers on this port of the server's address
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "stunSlow" : "normal");
        Gathered g = Gather(std::string(StunServerPeer::SERVER) + ":3999", slow, false, false);
        EXPECT_EQ(Reflexive(g), nullptr);
        // 400 ms in all (1900 ms with stunSlow): the first timer and 3 (18) retries of 100 ms
        EXPECT_EQ(std::count(g.delays.begin(), g.delays.end(), 100u), slow ? 19 : 4);
    }
}

TEST_F(IceGatheringTest, AStunNameThatDoesNotResolveIsReported) {
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    Gathered g = Gather(std::string(StunServerPeer::SERVER) + ";stun.invalid", false, false, true);
    ASSERT_NE(Reflexive(g), nullptr);
    EXPECT_EQ(g.events, (std::vector<std::pair<uint32_t, std::string>>{
                            {MEDIA_CODE_DNS, "DNS name of STUN server 3 could not be resolved"}}));
}

} // namespace ice_gathering_test

namespace ice_gathering_test {

// Which servers an unresolvable name was reported for tells the slot each entry took.
TEST_F(IceGatheringTest, StunTextEntriesTakeTheirSlots) {
    ASSERT_TRUE(ns.Ok()) << ns.Why();
    ASSERT_TRUE(ns.AddRoutedLink("m0", std::string(BASE) + "/24"));
    const struct {
        const char* text;
        std::vector<unsigned> servers;
    } cases[] = {
        {"a.invalid", {1}},
        {"a.invalid,b.invalid", {1, 2}},
        {"a.invalid;b.invalid", {1, 3}},
        {"a.invalid,b.invalid;c.invalid,d.invalid", {1, 2, 3, 4}},
        {" ;  b.invalid:0x10", {3}},
        {"[2001:db8::1]:3478,c.invalid:7", {2}}, // an IPv6 server is no use to an IPv4 channel: no report
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Gathered g = Gather(c.text, false, false, false);
        std::vector<unsigned> servers;
        for (const auto& e : g.events) {
            unsigned n = 0;
            ASSERT_EQ(std::sscanf(e.second.c_str(), "DNS name of STUN server %u could not be resolved", &n), 1)
                << e.second;
            EXPECT_EQ(e.first, MEDIA_CODE_DNS);
            servers.push_back(n);
        }
        std::sort(servers.begin(), servers.end());
        EXPECT_EQ(servers, c.servers);
    }
}

} // namespace ice_gathering_test

namespace ice_gathering_test {

// Two interfaces, the server's answers to the second one lost: the first channel's reflexive
// candidate is all the servers can give, so it ends the other's gathering at once rather than
// after that channel's time-outs (which the test clock stretches beyond the wait).
TEST_F(IceGatheringTest, TheFirstChannelWithItsCandidatesEndsTheGatheringOfTheOthers) {
    const char* const SECOND = "198.51.102.2";
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(ns.AddLinkUp("m1"));
    ASSERT_TRUE(ns.Ip(std::string("addr add ") + SECOND + "/24 dev m1"));
    const std::string rules = ::testing::TempDir() + "/" + ns.name + "_drop.nft";
    std::ofstream(rules) << "table ip tabulo_drop {\n"
                            "  chain in {\n"
                            "    type filter hook input priority 0; policy accept;\n"
                            "    ip daddr "
                         << SECOND
                         << " udp sport 3478 drop\n"
                            "  }\n"
                            "}\n";
    ASSERT_EQ(std::system(("ip netns exec " + ns.name + " nft -f " + rules).c_str()), 0);
    // the session would wait for the second channel's first retry, which the clock runs beyond the wait
    Gathered g = Gather(StunServerPeer::SERVER, false, false, true, kolt_test::kWaitLimitMs + 1000);
    std::vector<std::string> hosts;
    size_t reflexive = 0;
    for (const IceCandidate& c : g.candidates) {
        if (c.type == ICE_CANDIDATE_HOST) hosts.push_back(c.address);
        if (c.type == ICE_CANDIDATE_SRFLX) {
            reflexive++;
            EXPECT_EQ(c.relatedAddress, BASE);
        }
    }
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{BASE, SECOND}));
    EXPECT_EQ(reflexive, 1u);
}

} // namespace ice_gathering_test
