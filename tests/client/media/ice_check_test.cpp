// The connectivity checks apart from sockets: pair priorities and the order of the checks, which
// candidates pair, the pacing on the loop's timer (run on the test clock), and nomination on both
// sides. Every message sent is a real STUN request that the peer's reader takes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "client/core/iomux.h"
#include "client/media/ice_check.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_clock.h"

namespace {

// Distinct made-up handles that are never dereferenced here: Owner only records them, which lets a
// test tell which socket a check went out on.
const IceSocket RTP = reinterpret_cast<IceSocket>(0x10);
const IceSocket RTCP = reinterpret_cast<IceSocket>(0x20);
const IceSocket TURN_RTP = reinterpret_cast<IceSocket>(0x30);
const IceSocket TURN_RTCP = reinterpret_cast<IceSocket>(0x40);

// An rtcpPort of 0 means the port after RTP's: 5000 gives 5001. The RTCP priority is one below, so
// 900 gives 899, a value the two-component nomination test expects in the request. Only the case
// of two pairs sharing an RTCP port passes one of its own.
IceDescriptionCandidate candidate(const char* address, uint16_t port, uint32_t priority, uint8_t type = ICE_HOST,
                                  uint16_t rtcpPort = 0) {
    IceDescriptionCandidate c;
    c.address = IPaddr::from_str(address);
    c.rtpPort = port;
    c.rtcpPort = rtcpPort ? rtcpPort : static_cast<uint16_t>(port + 1);
    c.rtpPriority = priority;
    c.rtcpPriority = priority - 1;
    c.type = type;
    return c;
}

// Keeps the order given. The candidates have to fit into d.candidates, and the credentials are
// left alone because the checks take them from context().
IceDescription description(std::vector<IceDescriptionCandidate> candidates) {
    IceDescription d;
    for (const IceDescriptionCandidate& c : candidates) d.candidates[d.count++] = c;
    return d;
}

// Records what the checks send and answers iceMayNominate as told.
class Owner : public IceCheckOwner {
public:
    struct Sent {
        IceSocket socket;
        StunMessage message;
        IPaddr address;
        uint16_t port;
        bool turn;
    };
    void iceSendto(IceSocket socket, const uint8_t* message, size_t length, const IPaddr& address, uint16_t port,
                   bool turn) override {
        // Copies the bytes, since the pointer need only be valid during the call and the tests
        // compare messages long afterwards.
        sent.push_back({socket, StunMessage(message, message + length), address, port, turn});
    }
    bool iceMayNominate() override {
        asked++;
        return mayNominate;
    }

    // The request as the peer reads it (its usr "peer", ours "us", its password "peer-pwd").
    IceStunRequest Read(size_t i) const {
        // The names are seen from the peer's end, so they are the reverse of context(), and a
        // request built with other credentials fails here. at() throws if fewer messages were
        // sent.
        IceStunRequest r;
        const StunMessage& m = sent.at(i).message;
        EXPECT_EQ(IceStun::readRequest(m.data(), m.size(), "peer", "us", "peer-pwd", false, &r), 0u);
        return r;
    }

    std::vector<Sent> sent;
    bool mayNominate = true;
    int asked = 0;
};

// The values that Read and the request checks count on: the tie-breaker is read back from a sent
// request, and the names are the ones Read verifies against.
IceCheckList::Context context(bool controlling, uint8_t rtcpComponent = 0) {
    IceCheckList::Context c;
    c.controlling = controlling;
    c.tieBreaker = 0x1122334455667788ull;
    c.rtcpComponent = rtcpComponent;
    c.localUsr = "us";
    c.remoteUsr = "peer";
    c.remotePwd = "peer-pwd";
    return c;
}

// No IPv6 handle is set here; with these sockets the pairing table expects RTP for IPv6 pairs too,
// and the peer-reflexive test adds rtp6 itself.
IceSockets sockets() {
    IceSockets s;
    s.rtp = RTP;
    s.rtcp = RTCP;
    s.turnRtp = TURN_RTP;
    s.turnRtcp = TURN_RTCP;
    return s;
}

// Follows the list's own links from the highest pair down until null. The checks stay owned by the
// list, so the pointers last no longer than they do.
std::vector<IceCheck*> inOrder(const IceCheckList& list) {
    std::vector<IceCheck*> out;
    for (IceCheck* c = list.highest(); c; c = list.lower(c)) out.push_back(c);
    return out;
}

TEST(IceCheckPriority, PairPriorityOfRfc5245) {
    // The formula is 2^32 times the lower priority, plus twice the higher, plus 1 if the
    // controlling side's, the first argument, is the greater. So (1, 2) gives 2^32 + 4, and (2, 1)
    // one more.
    EXPECT_EQ(icePairPriority(1, 2), (1ull << 32) + 4);
    EXPECT_EQ(icePairPriority(2, 1), (1ull << 32) + 4 + 1);
    EXPECT_EQ(icePairPriority(0x6EEA60FF, 0x7E00FFFF), (0x6EEA60FFull << 32) + 2 * 0x7E00FFFFull);
    // Equal priorities get no extra 1. The result still fits into 64 bits with the top bit clear.
    EXPECT_EQ(icePairPriority(0x7FFFFFFF, 0x7FFFFFFF), 0x7FFFFFFFFFFFFFFEull); // the highest priorities
}

TEST(IceCheckList, PairsInPriorityOrderFirstCreatedFirst) {
    Owner owner;
    IceCheckList list(&owner);
    list.context = context(true);
    // Our priority is above all three remote ones, so the remote priority is the lower of each
    // pair and decides the order: 300, 200, 100.
    IceDescription local = description({candidate("198.51.100.2", 4000, 0x7E00FFFF)});
    IceDescription remote = description({candidate("198.51.100.7", 5000, 100), candidate("198.51.100.8", 5000, 300),
                                         candidate("198.51.100.9", 5000, 200)});
    list.form(local, remote, true, sockets());
    std::vector<IceCheck*> order = inOrder(list);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0]->remote, IPaddr::from_str("198.51.100.8"));
    EXPECT_EQ(order[1]->remote, IPaddr::from_str("198.51.100.9"));
    EXPECT_EQ(order[2]->remote, IPaddr::from_str("198.51.100.7"));
    EXPECT_EQ(order[0]->rtp.pairPriority, icePairPriority(0x7E00FFFF, 300));

    // as controlled side the peer's candidate is the controlling one
    list.context = context(false);
    // Forming again replaces the earlier checks and uses the role now in the context. The same two
    // priorities in swapped places give a value smaller by exactly 1, since the controlling side's
    // is no longer the greater.
    list.form(local, remote, true, sockets());
    EXPECT_EQ(inOrder(list)[0]->rtp.pairPriority, icePairPriority(300, 0x7E00FFFF));

    // equal priorities: the check created first is checked first
    IceCheckList same(&owner);
    std::vector<IceCheck*> added;
    for (int i = 0; i < 4; i++) {
        auto c = std::make_unique<IceCheck>();
        c->local = IPaddr::from_str("198.51.100.2");
        c->remote = IPaddr::from_str("198.51.100.7");
        c->rtp.localPort = 4000;
        // The ports 5000 to 5003 make four separate connections; with the priority the same, only
        // the order of creation is left to decide.
        c->rtp.remotePort = static_cast<uint16_t>(5000 + i);
        c->rtp.pairPriority = 7;
        added.push_back(same.add(std::move(c)));
    }
    EXPECT_EQ(inOrder(same), added);
}

TEST(IceCheckList, WhichCandidatesPair) {
    const IPaddr v4Loopback = IPaddr::from_ipv4(127, 0, 0, 1);
    IceDescriptionCandidate mdnsV4 = candidate("0.0.0.0", 5002, 90), mdnsV6 = candidate("::", 5003, 80);
    mdnsV4.mdns = mdnsV6.mdns = 1;
    // The expected checks stand in pair priority order, because they are compared index by index.
    // In the first case the IPv6 pair leads with 90 as its lower priority against 80, although the
    // local IPv4 candidate has 900 and the IPv6 one 800.
    struct Case {
        const char* name;
        std::vector<IceDescriptionCandidate> local, remote;
        bool rtcpMux;
        // expected: remote address, remote port, local RTCP port, RTP socket, turn
        std::vector<std::tuple<IPaddr, uint16_t, uint16_t, IceSocket, uint8_t>> checks;
    } cases[] = {
        {"families agree",
         {candidate("198.51.100.2", 4000, 900), candidate("2001:db8::2", 4010, 800)},
         {candidate("2001:db8::7", 5000, 90), candidate("198.51.100.7", 5001, 80)},
         false,
         {{IPaddr::from_str("2001:db8::7"), 5000, 4011, RTP, 0},
          {IPaddr::from_str("198.51.100.7"), 5001, 4001, RTP, 0}}},
        {"mDNS names checked at the loopback of the local family",
         {candidate("198.51.100.2", 4000, 900), candidate("2001:db8::2", 4010, 800)},
         {mdnsV4},
         true,
         {{v4Loopback, 5002, 0, RTP, 0}, {IPaddr::from_str("::1"), 5002, 0, RTP, 0}}},
        {"RTP port 0 and server-reflexive local candidates are not paired",
         {candidate("203.0.113.2", 4000, 999, ICE_SRFLX), candidate("198.51.100.2", 4000, 900)},
         {candidate("198.51.100.7", 0, 90), candidate("198.51.100.8", 5000, 80)},
         true,
         {{IPaddr::from_str("198.51.100.8"), 5000, 0, RTP, 0}}},
        {"relayed candidates go through TURN",
         {candidate("203.0.113.9", 4000, 100, ICE_RELAY)},
         {candidate("198.51.100.7", 5000, 90)},
         false,
         {{IPaddr::from_str("198.51.100.7"), 5000, 4001, TURN_RTP, 1}}},
        {"TCP active with passive, never with UDP",
         {candidate("198.51.100.2", 9, 900, ICE_HOST_TCP_ACTIVE)},
         {candidate("198.51.100.7", 5000, 90, ICE_HOST_TCP_ACTIVE), candidate("198.51.100.7", 5001, 80),
          candidate("198.51.100.7", 5002, 70, ICE_HOST_TCP_PASSIVE)},
         true,
         {{IPaddr::from_str("198.51.100.7"), 5002, 0, RTP, 0}}},
        {"the same connection twice: the higher pair priority stays",
         {candidate("198.51.100.2", 4000, 900)},
         {candidate("198.51.100.7", 5000, 80), candidate("198.51.100.7", 5000, 95),
          candidate("198.51.100.7", 5000, 90)},
         true,
         {{IPaddr::from_str("198.51.100.7"), 5000, 0, RTP, 0}}},
        {"an RTCP connection taken by another pair",
         {candidate("198.51.100.2", 4000, 900, ICE_HOST, 4001)},
         {candidate("198.51.100.7", 5000, 90, ICE_HOST, 5001), candidate("198.51.100.7", 6000, 80, ICE_HOST, 5001)},
         false,
         {{IPaddr::from_str("198.51.100.7"), 5000, 4001, RTP, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        IceCheckList list(&owner);
        list.context = context(true, 1);
        list.form(description(c.local), description(c.remote), c.rtcpMux, sockets());
        std::vector<IceCheck*> checks = inOrder(list);
        ASSERT_EQ(checks.size(), c.checks.size());
        for (size_t i = 0; i < checks.size(); i++) {
            SCOPED_TRACE(i);
            const auto& [address, port, localRtcp, socket, turn] = c.checks[i];
            EXPECT_EQ(checks[i]->remote, address);
            EXPECT_EQ(checks[i]->rtp.remotePort, port);
            EXPECT_EQ(checks[i]->rtcp.localPort, localRtcp);
            EXPECT_EQ(checks[i]->rtp.socket, socket);
            EXPECT_EQ(checks[i]->turn, turn);
            EXPECT_EQ(checks[i]->rtp.state, ICE_CHECK_WAITING);
            // RTCP starts frozen even where it is in use; its check goes out only after the RTP
            // check of the pair has succeeded.
            EXPECT_EQ(checks[i]->rtcp.state, ICE_CHECK_FROZEN);
        }
    }
    // the higher of the duplicates
    Owner owner;
    // The table compares addresses and ports, which are equal for duplicates, so the pair priority
    // has to show that the candidate with 95 stayed and not the one with 80.
    IceCheckList list(&owner);
    list.context = context(true);
    list.form(description({candidate("198.51.100.2", 4000, 900)}),
              description({candidate("198.51.100.7", 5000, 80), candidate("198.51.100.7", 5000, 95)}), true, sockets());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.highest()->rtp.pairPriority, icePairPriority(900, 95));
    // Local address and port first, then remote. Changing the remote port by 1 is enough for find
    // to return null.
    IceConnectionKey key{IPaddr::from_str("198.51.100.2"), 4000, IPaddr::from_str("198.51.100.7"), 5000};
    EXPECT_EQ(list.find(false, false, key), list.highest());
    key.remotePort = 5001;
    EXPECT_EQ(list.find(false, false, key), nullptr);
}

TEST(IceCheckList, TcpConnectionsMatchPortNine) {
    Owner owner;
    IceCheckList list(&owner);
    list.context = context(true);
    list.form(description({candidate("198.51.100.2", 9, 900, ICE_HOST_TCP_ACTIVE)}),
              description({candidate("198.51.100.7", 5002, 70, ICE_HOST_TCP_PASSIVE)}), true, sockets());
    ASSERT_EQ(list.size(), 1u);
    // The candidate says port 9, but the connection leaves from a port of its own, here 43210.
    // With the TCP flag find accepts that difference; without it the same key finds nothing.
    IceConnectionKey key{IPaddr::from_str("198.51.100.2"), 43210, IPaddr::from_str("198.51.100.7"), 5002};
    EXPECT_EQ(list.find(false, true, key), list.highest());
    EXPECT_EQ(list.find(false, false, key), nullptr);
}

// Runs the pacing on the loop's timer as the agent will: every expiry one step.
class Pacer : public UTimer {
public:
    Pacer(IIoMux* mux, IceCheckList* list) : timer(mux, this), list(list) {}
    void Start(unsigned ms) { timer.Start(ms); }
    void TimerOnTimeout(ITimer*) override {
        IceCheckList::Step step = list->nextCheck();
        // On conclusion the timer is not started again, so no further step runs and the list of
        // delays ends.
        if (step.conclude) {
            concluded = true;
            return;
        }
        timer.Start(step.ms);
    }
    ITimer timer;
    IceCheckList* list;
    bool concluded = false;
};

// Starts the pacing as a connect does (at once when controlling, after 20 ms when controlled) on a
// loop of its own with a test clock, and runs it until it concludes; the delays it asked for.
std::vector<unsigned> RunPacing(IceCheckList& list) {
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    TestClock clock(mux.get(), 20, 20, 4000);
    Pacer pacer(mux.get(), &list);
    driver.Play([&] { driver.OnLoop([&] { pacer.Start(list.context.controlling ? 0 : 20); }); },
                [&] { return pacer.concluded; });
    EXPECT_TRUE(pacer.concluded);
    // The first entry is the starting delay, 0 or 20, and each step that does not conclude adds
    // one.
    return clock.Delays(&pacer.timer);
}

TEST(IceCheckPacing, WithoutCandidatesControllingEndsAtOnceControlledWaits) {
    // Controlling: the step at 0 ms concludes. Controlled: the step after 20 ms asks for 2000 ms
    // more, or 3500 with stunSlow, and the one after that concludes; in that time a check of the
    // peer could still bring a pair through peerReflexive.
    struct Case {
        bool controlling, slow;
        std::vector<unsigned> delays;
    } cases[] = {{true, false, {0}}, {false, false, {20, 2000}}, {false, true, {20, 3500}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.controlling ? "controlling" : "controlled") + (c.slow ? " slow" : ""));
        Owner owner;
        IceCheckList list(&owner);
        list.context = context(c.controlling);
        list.context.stunSlow = c.slow;
        list.form(description({candidate("198.51.100.2", 4000, 900)}), description({}), true, sockets());
        EXPECT_EQ(RunPacing(list), c.delays);
        EXPECT_TRUE(owner.sent.empty());
    }
}

TEST(IceCheckPacing, AnUnansweredCheckIsSentEvery100msAndFailsAfter100Retries) {
    Owner owner;
    IceCheckList list(&owner);
    list.context = context(true);
    list.form(description({candidate("198.51.100.2", 4000, 900)}), description({candidate("198.51.100.7", 5000, 90)}),
              true, sockets());
    std::vector<unsigned> delays = RunPacing(list);
    std::vector<unsigned> expected{0};
    // Each of the 101 sends asks for 100 ms. The step after the last of them finds the retries
    // used up and concludes without a delay, so 102 entries make up the whole run.
    expected.insert(expected.end(), 101, 100);
    EXPECT_EQ(delays, expected);
    ASSERT_EQ(owner.sent.size(), 101u); // the request and 100 retransmissions of it
    for (const Owner::Sent& s : owner.sent) {
        // Equal bytes mean an equal transaction ID, so an answer to any of the repeats fits the
        // check.
        EXPECT_EQ(s.message, owner.sent[0].message);
        EXPECT_EQ(s.address, IPaddr::from_str("198.51.100.7"));
        EXPECT_EQ(s.port, 5000);
        EXPECT_EQ(s.socket, RTP);
    }
    IceStunRequest r = owner.Read(0);
    EXPECT_EQ(r.priority, 900u);
    EXPECT_TRUE(r.controlling);
    EXPECT_EQ(r.tieBreaker, 0x1122334455667788ull);
    EXPECT_FALSE(r.useCandidate);
    EXPECT_EQ(list.highest()->rtp.state, ICE_CHECK_FAILED);
    EXPECT_EQ(list.selected(), nullptr);
}

TEST(IceCheckPacing, OneMessagePerTickAndShorterPassesWithMoreChecks) {
    struct Case {
        int checks;
        // A pass lasts at least 100 ms, with ticks of 20 ms. One check waits the full 100; three
        // wait 20, 20 and the remaining 60; six fill 120 ms, so there is no remainder to wait for.
        std::vector<unsigned> start; // the first delays: the controlling start, then the passes
    } cases[] = {{1, {0, 100, 100}}, {3, {0, 20, 20, 60, 20, 20, 60}}, {6, {0, 20, 20, 20, 20, 20, 20, 20}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checks);
        Owner owner;
        IceCheckList list(&owner);
        list.context = context(true);
        std::vector<IceDescriptionCandidate> remote;
        for (int i = 0; i < c.checks; i++)
            remote.push_back(candidate("198.51.100.7", static_cast<uint16_t>(5000 + 2 * i), 90));
        list.form(description({candidate("198.51.100.2", 4000, 900)}), description(remote), true, sockets());
        std::vector<unsigned> delays = RunPacing(list);
        ASSERT_GE(delays.size(), c.start.size());
        EXPECT_EQ(std::vector<unsigned>(delays.begin(), delays.begin() + static_cast<long>(c.start.size())), c.start);
        // Each check has its own count of retries, so three checks make 303 messages and six make
        // 606.
        EXPECT_EQ(owner.sent.size(), 101u * static_cast<size_t>(c.checks));
    }
}

TEST(IceCheckNomination, ControllingNominatesTheFirstSucceededPairOnce) {
    Owner owner;
    IceCheckList list(&owner);
    list.context = context(true);
    list.form(description({candidate("198.51.100.2", 4000, 900)}),
              description({candidate("198.51.100.7", 5000, 90), candidate("198.51.100.8", 5000, 80)}), true, sockets());
    std::vector<IceCheck*> checks = inOrder(list);
    // Each step sends one message, so the first request goes to checks[0] and the second to
    // checks[1]; the indexes into owner.sent below rely on it.
    list.nextCheck();
    list.nextCheck();
    ASSERT_EQ(owner.sent.size(), 2u);

    // the lower pair answers first and is nominated: USE-CANDIDATE in a new transaction
    EXPECT_FALSE(list.responseReceived(checks[1], false));
    EXPECT_EQ(checks[1]->rtp.state, ICE_CHECK_NOMINATING);
    // Sent from within responseReceived, without waiting for the next step of the pacing.
    ASSERT_EQ(owner.sent.size(), 3u);
    IceStunRequest nomination = owner.Read(2);
    EXPECT_TRUE(nomination.useCandidate);
    // With a new ID, a late answer to the plain check cannot pass for an answer to the nomination.
    EXPECT_NE(std::memcmp(nomination.transactionId, owner.Read(1).transactionId, STUN_TRANSACTION_ID_SIZE), 0);
    // the better pair answering later is not nominated: once per connect
    EXPECT_FALSE(list.responseReceived(checks[0], false));
    EXPECT_EQ(checks[0]->rtp.state, ICE_CHECK_SUCCEEDED);
    EXPECT_EQ(owner.sent.size(), 3u);
    EXPECT_EQ(owner.asked, 1);
    // the pacing repeats the pending nomination
    list.restartPacing();
    list.nextCheck();
    // checks[0] has succeeded and needs no more messages, so the step goes to the pair that is
    // still nominating.
    ASSERT_EQ(owner.sent.size(), 4u);
    EXPECT_EQ(owner.sent[3].message, owner.sent[2].message);

    // The same call means something else now: in the nominating state a response confirms the
    // nomination, selects the pair and returns true.
    EXPECT_TRUE(list.responseReceived(checks[1], false));
    EXPECT_EQ(list.selected(), checks[1]);
}

TEST(IceCheckNomination, ControllingWaitsForTheOwnersConsent) {
    Owner owner;
    owner.mayNominate = false;
    IceCheckList list(&owner);
    list.context = context(true);
    list.form(description({candidate("198.51.100.2", 4000, 900)}), description({candidate("198.51.100.7", 5000, 90)}),
              true, sockets());
    list.nextCheck();
    EXPECT_FALSE(list.responseReceived(list.highest(), false));
    EXPECT_EQ(list.highest()->rtp.state, ICE_CHECK_SUCCEEDED);
    EXPECT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(list.selected(), nullptr);
}

TEST(IceCheckNomination, ControllingWithRtcpNominatesBothComponents) {
    Owner owner;
    IceCheckList list(&owner);
    // Four requests go out in a fixed order: RTP check, RTCP check, RTP nomination, RTCP
    // nomination. The rtcpMux argument of form has to be false for the RTCP half to be used.
    list.context = context(true, 1);
    list.form(description({candidate("198.51.100.2", 4000, 900)}), description({candidate("198.51.100.7", 5000, 90)}),
              false, sockets());
    IceCheck* check = list.highest();
    list.nextCheck();
    EXPECT_FALSE(list.responseReceived(check, false)); // RTP checked: the RTCP check starts
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(owner.sent[1].socket, RTCP);
    EXPECT_EQ(owner.sent[1].port, 5001);
    EXPECT_EQ(owner.Read(1).priority, 899u);
    EXPECT_FALSE(list.responseReceived(check, true)); // RTCP checked: both nominate
    ASSERT_EQ(owner.sent.size(), 4u);
    EXPECT_TRUE(owner.Read(2).useCandidate);
    EXPECT_TRUE(owner.Read(3).useCandidate);
    EXPECT_EQ(owner.sent[3].socket, RTCP);
    EXPECT_FALSE(list.responseReceived(check, false));
    // Half a nomination selects nothing; both components have to be confirmed before the pair is
    // taken.
    EXPECT_EQ(list.selected(), nullptr);
    EXPECT_TRUE(list.responseReceived(check, true));
    EXPECT_EQ(list.selected(), check);
}

TEST(IceCheckNomination, ControlledAcceptsOnlyAValidPair) {
    Owner owner;
    IceCheckList list(&owner);
    list.context = context(false);
    list.form(description({candidate("198.51.100.2", 4000, 900)}),
              description({candidate("198.51.100.7", 5000, 90), candidate("198.51.100.8", 5000, 80)}), true, sockets());
    std::vector<IceCheck*> checks = inOrder(list);
    list.nextCheck();
    ASSERT_EQ(owner.sent.size(), 1u);

    // an early nomination: no answer, but the pair's check goes out again at once
    IceCheckList::Nomination early = list.nominationReceived(checks[0], false);
    EXPECT_FALSE(early.answer);
    EXPECT_FALSE(early.conclude);
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(owner.sent[1].message, owner.sent[0].message);

    // a failed pair is started again with a new transaction
    checks[1]->rtp.state = ICE_CHECK_FAILED;
    EXPECT_FALSE(list.nominationReceived(checks[1], false).answer);
    ASSERT_EQ(owner.sent.size(), 3u);
    EXPECT_EQ(checks[1]->rtp.state, ICE_CHECK_IN_PROGRESS);
    EXPECT_EQ(owner.sent[2].address, IPaddr::from_str("198.51.100.8"));

    // once valid, the nomination is accepted and the agent concludes with it
    EXPECT_FALSE(list.responseReceived(checks[0], false));
    // On the controlled side success leads to VALID, while the controlling side goes to SUCCEEDED
    // or NOMINATING.
    EXPECT_EQ(checks[0]->rtp.state, ICE_CHECK_VALID);
    IceCheckList::Nomination accepted = list.nominationReceived(checks[0], false);
    EXPECT_TRUE(accepted.answer);
    EXPECT_TRUE(accepted.conclude);
    EXPECT_EQ(list.selected(), checks[0]);
    // a nomination of another pair after that is ignored
    EXPECT_FALSE(list.responseReceived(checks[1], false));
    // checks[1] has had its response by now, so the refusal comes from the selection made before,
    // not from the state of the pair.
    EXPECT_FALSE(list.nominationReceived(checks[1], false).answer);
    EXPECT_EQ(list.selected(), checks[0]);
}

TEST(IceCheckNomination, ControlledAcceptsTheRepeatedNominationOnceValid) {
    Owner owner;
    IceCheckList list(&owner);
    list.context = context(false);
    list.form(description({candidate("198.51.100.2", 4000, 900)}), description({candidate("198.51.100.7", 5000, 90)}),
              true, sockets());
    IceCheck* check = list.highest();
    list.nextCheck();
    list.nominationReceived(check, false); // not valid yet: ignored
    // The ignored nomination is not made up for when the response arrives: this returns false, and
    // only the repeat below concludes.
    EXPECT_FALSE(list.responseReceived(check, false));
    IceCheckList::Nomination n = list.nominationReceived(check, false);
    EXPECT_TRUE(n.answer);
    EXPECT_TRUE(n.conclude);
}

TEST(IceCheckRoles, ConflictsResolvedByTieBreaker) {
    auto request = [](bool controlling, uint64_t tieBreaker, bool useCandidate) {
        IceStunRequest r;
        // A request without a role attribute is shown here as controlling false with a tie-breaker
        // of 0.
        r.controlling = controlling;
        r.tieBreaker = tieBreaker;
        r.useCandidate = useCandidate;
        return r;
    };
    struct Case {
        const char* name;
        bool controlling;
        IceStunRequest r;
        IceRoleConflict expected;
    } cases[] = {
        {"both controlling, ours higher", true, request(true, 3, false), IceRoleConflict::Indicate},
        {"both controlling, ours equal", true, request(true, 5, false), IceRoleConflict::Indicate},
        {"both controlling, theirs higher", true, request(true, 9, false), IceRoleConflict::Switch},
        {"USE-CANDIDATE to a controlling agent", true, request(false, 0, true), IceRoleConflict::Indicate},
        {"controlling and controlled", true, request(false, 9, false), IceRoleConflict::None},
        {"both controlled, theirs higher", false, request(false, 9, false), IceRoleConflict::Indicate},
        {"both controlled, ours higher", false, request(false, 3, false), IceRoleConflict::Switch},
        {"no role attribute to a controlled agent", false, request(false, 0, false), IceRoleConflict::Switch},
        {"controlled and controlling", false, request(true, 1, false), IceRoleConflict::None},
        {"USE-CANDIDATE to a controlled agent", false, request(false, 0, true), IceRoleConflict::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Our tie-breaker is 5. Both controlling: 3 and 5 give Indicate, 9 gives Switch, so a tie
        // counts for us. Both controlled is the reverse: 9 gives Indicate, 3 gives Switch.
        // USE-CANDIDATE marks the sender as controlling even when its role flag is false.
        EXPECT_EQ(iceRoleConflict(c.controlling, 5, c.r), c.expected);
    }
}

IceCheckList::Arrival arrival(const char* remote, uint16_t remotePort, uint16_t localPort, bool rtcp = false) {
    IceCheckList::Arrival a;
    // A colon marks an IPv6 source, which gets a local address of the same family.
    a.local = IPaddr::from_str(strchr(remote, ':') ? "2001:db8::2" : "198.51.100.2");
    a.localPort = localPort;
    a.remote = IPaddr::from_str(remote);
    a.remotePort = remotePort;
    a.rtcp = rtcp;
    a.priority = 0x6E0001FF;
    return a;
}

TEST(IceCheckPeerReflexive, AMultiplexedPairJoinsAtOnce) {
    Owner owner;
    IceCheckList list(&owner);
    list.context = context(true);
    IceSockets s = sockets();
    s.rtp6 = reinterpret_cast<IceSocket>(0x16);
    struct Case {
        IceCheckList::Arrival a;
        IceSocket socket;
        uint32_t priority;
    } cases[] = {{arrival("198.51.100.9", 6000, 4000), RTP, ICE_PRFLX_PRIORITY_V4},
                 {arrival("2001:db8::9", 6000, 4000), s.rtp6, ICE_PRFLX_PRIORITY_V6},
                 {[] {
                      IceCheckList::Arrival a = arrival("203.0.113.50", 7000, 4000);
                      a.turn = true;
                      return a;
                  }(),
                  TURN_RTP, ICE_PRFLX_PRIORITY_V4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.socket == RTP ? "IPv4" : c.socket == TURN_RTP ? "TURN" : "IPv6");
        // The three cases share one list and one owner, so new messages are counted from here.
        size_t before = owner.sent.size();
        IceCheck* check = list.peerReflexive(c.a, true, s);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(list.find(false, false, check->key(false)), check);
        // In progress without a nextCheck: peerReflexive sends the first request itself.
        EXPECT_EQ(check->rtp.state, ICE_CHECK_IN_PROGRESS);
        // We are controlling, so our peer-reflexive priority, chosen by address family, is the
        // first argument; the request carries it as well.
        EXPECT_EQ(check->rtp.pairPriority, icePairPriority(c.priority, 0x6E0001FF));
        EXPECT_EQ(check->turn, c.a.turn ? 1 : 0);
        ASSERT_EQ(owner.sent.size(), before + 1);
        EXPECT_EQ(owner.sent.back().socket, c.socket);
        EXPECT_EQ(owner.sent.back().address, c.a.remote);
        EXPECT_EQ(owner.sent.back().port, c.a.remotePort);
        EXPECT_EQ(owner.sent.back().turn, c.a.turn);
        EXPECT_EQ(owner.Read(owner.sent.size() - 1).priority, c.priority);
    }
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.pendingCount(), 0u);
}

TEST(IceCheckPeerReflexive, WaitsForBothPortsAndAtMostFourAreMade) {
    Owner owner;
    IceCheckList list(&owner);
    list.context = context(false, 1);
    const char* sources[] = {"198.51.100.11", "198.51.100.12", "198.51.100.13", "198.51.100.14", "198.51.100.15"};
    // Only RTCP has arrived, from port 6001 to 4001, so no pair can be formed yet: four arrivals
    // are kept pending, and null comes back for all five.
    for (const char* source : sources)
        EXPECT_EQ(list.peerReflexive(arrival(source, 6001, 4001, true), false, sockets()), nullptr);
    EXPECT_EQ(list.pendingCount(), 4u); // the fifth was not made
    EXPECT_TRUE(owner.sent.empty());
    EXPECT_EQ(list.size(), 0u);

    // the RTP check of the first completes it; a nomination in it marks the controlled side's flag
    IceCheckList::Arrival rtp = arrival("198.51.100.11", 6000, 4000);
    rtp.useCandidate = true;
    IceCheck* check = list.peerReflexive(rtp, false, sockets());
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(list.pendingCount(), 3u);
    EXPECT_EQ(check->rtp.nominated, 1);
    EXPECT_EQ(check->rtcp.localPort, 4001);
    EXPECT_EQ(check->rtcp.localPriority, ICE_PRFLX_PRIORITY_V4 - 1);
    EXPECT_EQ(check->rtcp.socket, RTCP);
    EXPECT_EQ(list.find(true, false, check->key(true)), check);
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(owner.sent[0].port, 6000);
    // the fifth source stays without a check even now that a pending one has left
    EXPECT_EQ(list.peerReflexive(arrival("198.51.100.15", 6000, 4000), false, sockets()), nullptr);
    EXPECT_EQ(list.pendingCount(), 3u);
    // a new connect starts counting again and drops what was pending
    list.form(description({}), description({}), false, sockets());
    EXPECT_EQ(list.pendingCount(), 0u);
    EXPECT_EQ(list.size(), 0u);
    // The source refused before gets its check, and at once, as RTCP is multiplexed this time.
    EXPECT_NE(list.peerReflexive(arrival("198.51.100.15", 6000, 4000), true, sockets()), nullptr);
}

} // namespace
