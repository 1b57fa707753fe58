// A media session whose TURN server is named by a host name with two addresses, in the resolver
// tests' namespace (its dnsmasq resolves two.test to 192.0.2.11 and 192.0.2.12): nothing serves
// the address the session got, so the allocation and then ICE fail, and the resolver is told that
// the address is unsuitable, so the next lookups of the name lead to the other one. And a channel's
// TURN side whose gathering another channel ended while its server's name was still looked up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/media/channel_turn.h"
#include "client/media/media_session.h"
#include "client/media/media_supervision.h"
#include "client/service/dns.h"
#include "tests/support/dns_testnet.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_recorder.h"

namespace media_turn_dns_test {

const std::vector<CodecAssignments> ASSIGNMENTS = {{MEDIA_CODER_G711A, 8}};
constexpr const char* CLIENT = "192.0.2.100"; // on a link where nothing answers
constexpr uint16_t TURN_PORT = 3478;          // the default port of a TURN text without one

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "mediaturndns"; }
    const char* GetAppDomain() const override { return ""; }
};

class Asker : public UDns {
public:
    void DnsGetHostByNameResult(const char* addr, bool) override { got.push_back(addr ? addr : ""); }
    void DnsQueryResult(const uint8_t*, int) override {}
    std::vector<std::string> got;
};

class MediaTurnDnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dnstest::skip_reason().empty()) GTEST_SKIP() << "skipped: " << dnstest::skip_reason();
        // A dummy interface (ifb where dummy ones are not available) in this process's own
        // namespace; it stays for the process's later tests.
        if (std::system("ip link add m0 type dummy >/dev/null 2>&1") != 0)
            std::system("ip link add m0 type ifb >/dev/null 2>&1");
        std::system(("ip addr add " + std::string(CLIENT) + "/24 dev m0 >/dev/null 2>&1").c_str());
        ASSERT_EQ(std::system("ip link set m0 up"), 0);
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        provider = std::make_unique<MediaProvider>();
    }
    void TearDown() override {
        provider.reset();
        driver.reset();
        mux.reset();
    }

    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<MediaProvider> provider;
};

TEST_F(MediaTurnDnsTest, AnIceFailureThroughAnUnservedTurnAddressHasItsNameLeadElsewhere) {
    driver->Play([&] {
        Recorder userA({MEDIA_CODER_G711A}), userB({MEDIA_CODER_G711A});
        std::unique_ptr<IMedia> a, b;
        std::unique_ptr<IDns> dns;
        Asker first, second;
        Log log;
        auto init = [&](std::unique_ptr<IMedia>& m, Recorder& user, const char* turn) {
            driver->OnLoop([&] {
                m.reset(provider->CreateMedia(mux.get(), &user, nullptr, MEDIA_TYPE_AUDIO));
                MediaInitParameters p;
                p.assignments = &ASSIGNMENTS;
                p.turn = turn;
                p.turnUsr = "test";
                p.turnPwd = "secret";
                p.turnOnly = turn[0] != 0;
                m->Initialize(p);
            });
        };
        init(a, userA, "two.test");
        init(b, userB, "");
        ASSERT_TRUE(driver->Await([&] { return userA.completed == 1 && userB.completed == 1; }));
        std::string used;
        driver->OnLoop([&] {
            std::vector<MediaChannel*> channels = static_cast<Media*>(a.get())->Channels();
            ASSERT_EQ(channels.size(), 1u);
            ASSERT_NE(channels[0]->TurnSide(), nullptr);
            char text[48];
            IPaddr::to_str(text, sizeof(text), &channels[0]->TurnSide()->ServerAddress());
            used = text;
            EXPECT_TRUE(userA.config.ice->candidates.empty()) << "no relay";
            a->Connect(std::make_unique<MediaConfig>(userB.config), false, MEDIA_SETUP_NONE, MEDIA_SETUP_NONE);
        });
        ASSERT_TRUE(used == "192.0.2.11" || used == "192.0.2.12") << used;
        ASSERT_TRUE(driver->Await([&] { return userA.results.size() == 1; }));
        driver->OnLoop([&] {
            EXPECT_EQ(userA.results[0], std::optional<std::string>("IceFailed"));
            // the reason is the allocation's failure at the server
            ASSERT_EQ(userA.events.size(), 1u);
            EXPECT_EQ(userA.events[0].code & 0xFF000u, 0x51000u) << std::hex << userA.events[0].code;
            EXPECT_EQ(userA.events[0].source, "TURN-RTP");
            dns.reset(IDns::Create(mux.get()));
            dns->GetHostByName("two.test", &first, &log, 5000, DNS_FLAG_IPV4_ONLY, TURN_PORT);
        });
        ASSERT_TRUE(driver->Await([&] { return first.got.size() == 1; }));
        driver->OnLoop([&] { dns->GetHostByName("two.test", &second, &log, 5000, DNS_FLAG_IPV4_ONLY, TURN_PORT); });
        ASSERT_TRUE(driver->Await([&] { return second.got.size() == 1; }));
        const std::string other = used == "192.0.2.11" ? "192.0.2.12" : "192.0.2.11";
        // the rotation alone would bring the failed address back on the second lookup
        EXPECT_EQ(first.got[0], other);
        EXPECT_EQ(second.got[0], other);
        driver->OnLoop([&] {
            dns.reset();
            a->Close();
            b->Close();
        });
        EXPECT_TRUE(driver->Await([&] { return userA.closed == 1 && userB.closed == 1; }));
        driver->OnLoop([&] {
            a.reset();
            b.reset();
        });
    });
}

// The channel around a TURN side, as far as this test looks: what it sent and was told.
class TurnOwner : public ChannelTurnOwner {
public:
    void ChannelTurnSendTo(int, const uint8_t*, size_t, const IPaddr&, uint16_t) override { sent++; }
    void ChannelTurnGathered(bool found, const IPaddr&, uint16_t, uint16_t) override {
        gathered++;
        relayed = found;
    }
    void ChannelTurnEvent(uint32_t, const std::string&, const char*) override {}
    void ChannelTurnStream(int, uint8_t*, size_t, const IPaddr&, uint16_t) override {}
    void ChannelTurnSettled() override { settled++; }
    int sent = 0, gathered = 0, settled = 0;
    bool relayed = false;
};

// Another channel ended the gathering while the server's name was still looked up: the answer
// that comes later starts no allocation.
TEST_F(MediaTurnDnsTest, AnAnswerAfterTheGatheringWasEndedStartsNoAllocation) {
    dnstest::SlowPeer::Get().Set("abandoned.slow.test", {dnstest::SlowPeer::ANSWER, 300, "192.0.2.60"});
    Log log;
    TurnOwner owner;
    MediaChannelTimers timers(mux.get());
    std::unique_ptr<ChannelTurn> turn;
    driver->Play([&] {
        driver->OnLoop([&] {
            ChannelTurnSettings s;
            s.iomux = mux.get();
            s.log = &log;
            s.text = "abandoned.slow.test";
            s.user = "test";
            s.password = "secret";
            turn = std::make_unique<ChannelTurn>(s, timers, &owner);
            turn->Start();
            EXPECT_TRUE(turn->Resolving());
            turn->Abandon();
            EXPECT_EQ(owner.gathered, 1);
            EXPECT_FALSE(owner.relayed);
        });
        ASSERT_TRUE(driver->Await([&] { return owner.settled > 0; }));
        driver->OnLoop([&] {
            char text[48];
            IPaddr::to_str(text, sizeof(text), &turn->ServerAddress());
            EXPECT_EQ(std::string(text), "192.0.2.60") << "the answer came";
            EXPECT_EQ(owner.sent, 0);
            EXPECT_EQ(owner.gathered, 1);
            turn.reset();
        });
    });
}

} // namespace media_turn_dns_test
