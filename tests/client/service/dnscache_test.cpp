#include "client/service/dnscache.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

int32_t fakeNow = 1000000;
int32_t fake_clock() {
    return fakeNow;
}

IPaddr addr(const char* text) {
    const char* end = nullptr;
    IPaddr a = IPaddr::from_str(text, &end);
    EXPECT_TRUE(end && end != text && *end == 0) << text;
    return a;
}

std::string text_of(const IPaddr& a) {
    char buf[64];
    IPaddr::to_str(buf, sizeof(buf), &a, false);
    return buf;
}

std::string chain_text(DnsCacheResult* chain) {
    std::string out;
    for (DnsCacheResult* r = chain; r; r = r->next) out += (out.empty() ? "" : ",") + text_of(r->address);
    return out;
}

struct Lookup {
    uint16_t status;
    std::string chain;
};

Lookup lookup(DnsDB& db, const char* name, uint16_t port, unsigned flags = 0) {
    DnsCacheResult* chain = nullptr;
    uint16_t status = db.Lookup(name, flags, port, nullptr, chain);
    return {status, chain_text(chain)};
}

void add(DnsDB& db, const char* name, const char* address, int32_t ttl = DNS_TTL_MAX) {
    IPaddr a = addr(address);
    if (a.is_ipv4())
        db.AddA(name, ttl, 0, DNS_STATUS_OK, a);
    else
        db.AddAAAA(name, ttl, 0, DNS_STATUS_OK, a);
}

class DnsCacheTest : public ::testing::Test {
protected:
    void SetUp() override { fakeNow = 1000000; }
    DnsDB db{fake_clock};
};

// One step of a case: store records, report an address, let time pass, or look a name up.
struct Step {
    enum Kind { ADD, ADD_NEGATIVE, UNSUITABLE, ADVANCE, LOOKUP } kind;
    const char* address = nullptr; // ADD, UNSUITABLE
    int32_t ttl = DNS_TTL_MAX;     // ADD, ADD_NEGATIVE; seconds for ADVANCE
    uint16_t port = 443;
    unsigned flags = 0;
    uint16_t status = DNS_STATUS_OK; // LOOKUP: expected
    const char* chain = "";          // LOOKUP: expected order
};

Step Add(const char* a, int32_t ttl = DNS_TTL_MAX) {
    return {Step::ADD, a, ttl};
}
Step AddNegative(int32_t ttl) {
    return {Step::ADD_NEGATIVE, nullptr, ttl};
}
Step Unsuitable(const char* a, uint16_t port = 443) {
    return {Step::UNSUITABLE, a, 0, port};
}
Step Advance(int32_t seconds) {
    return {Step::ADVANCE, nullptr, seconds};
}
Step Expect(uint16_t port, unsigned flags, uint16_t status, const char* chain) {
    return {Step::LOOKUP, nullptr, 0, port, flags, status, chain};
}

struct OrderCase {
    const char* title;
    std::vector<Step> steps;
};

const OrderCase order_cases[] = {
    {"IPv4 before IPv6 whatever the insertion order",
     {Add("2001:db8::1"), Add("192.0.2.1"), Expect(443, 0, DNS_STATUS_OK, "192.0.2.1,2001:db8::1")}},
    {"policy table: IPv4, loopback, global, 6to4, unique local",
     {Add("fd00::1"), Add("2002::1"), Add("2001:db8::1"), Add("::1"), Add("10.0.0.1"),
      Expect(443, 0, DNS_STATUS_OK, "10.0.0.1,::1,2001:db8::1,2002::1,fd00::1")}},
    {"two addresses rotate per lookup and restart after both were used",
     {Add("192.0.2.1"), Add("192.0.2.2"), Expect(443, 0, DNS_STATUS_OK, "192.0.2.1,192.0.2.2"),
      Expect(443, 0, DNS_STATUS_OK, "192.0.2.2,192.0.2.1"), Expect(443, 0, DNS_STATUS_OK, "192.0.2.1,192.0.2.2"),
      Expect(443, 0, DNS_STATUS_OK, "192.0.2.2,192.0.2.1")}},
    {"rotation is kept per port",
     {Add("192.0.2.1"), Add("192.0.2.2"), Expect(443, 0, DNS_STATUS_OK, "192.0.2.1,192.0.2.2"),
      Expect(80, 0, DNS_STATUS_OK, "192.0.2.1,192.0.2.2"), Expect(443, 0, DNS_STATUS_OK, "192.0.2.2,192.0.2.1"),
      Expect(80, 0, DNS_STATUS_OK, "192.0.2.2,192.0.2.1")}},
    {"an unsuitable address goes last, for its port only",
     {Add("192.0.2.1"), Add("192.0.2.2"), Unsuitable("192.0.2.1"), Expect(443, 0, DNS_STATUS_OK, "192.0.2.2,192.0.2.1"),
      Expect(80, 0, DNS_STATUS_OK, "192.0.2.1,192.0.2.2")}},
    {"an unsuitable IPv4 address gives way to IPv6",
     {Add("192.0.2.1"), Add("2001:db8::1"), Unsuitable("192.0.2.1"),
      Expect(443, 0, DNS_STATUS_OK, "2001:db8::1,192.0.2.1")}},
    {"all unsuitable: not cached, and the name is gone",
     {Add("192.0.2.1"), Add("192.0.2.2"), Unsuitable("192.0.2.1"), Unsuitable("192.0.2.2"),
      Expect(443, 0, DNS_STATUS_NOT_CACHED, ""), Expect(80, 0, DNS_STATUS_NOT_CACHED, "")}},
    {"all unsuitable while avoiding them: no suitable address",
     {Add("192.0.2.1"), Unsuitable("192.0.2.1"),
      Expect(443, DNS_LOOKUP_AVOID_UNSUITABLE, DNS_STATUS_NO_SUITABLE_ADDRESS, ""),
      Expect(443, 0, DNS_STATUS_NOT_CACHED, "")}},
    {"families can be left out",
     {Add("192.0.2.1"), Add("2001:db8::1"), Expect(443, DNS_LOOKUP_NO_AAAA, DNS_STATUS_OK, "192.0.2.1"),
      Expect(443, DNS_LOOKUP_NO_A, DNS_STATUS_OK, "2001:db8::1")}},
    {"no entry of the asked family", {Add("192.0.2.1"), Expect(443, DNS_LOOKUP_NO_A, DNS_STATUS_NOT_CACHED, "")}},
    {"a permanent entry comes first",
     {Add("192.0.2.1"), Add("2001:db8::9", -1), Expect(443, 0, DNS_STATUS_OK, "2001:db8::9,192.0.2.1")}},
    {"a negative entry answers name error for 60 seconds",
     {AddNegative(60), Expect(443, 0, DNS_STATUS_NAME_ERROR, ""), Advance(59),
      Expect(443, 0, DNS_STATUS_NAME_ERROR, ""), Advance(1), Expect(443, 0, DNS_STATUS_NOT_CACHED, "")}},
    {"positive entries win over a negative one",
     {Add("192.0.2.1"), AddNegative(60), Expect(443, 0, DNS_STATUS_OK, "192.0.2.1")}},
    {"entries expire with their time to live",
     {Add("192.0.2.1", 30), Advance(29), Expect(443, 0, DNS_STATUS_OK, "192.0.2.1"), Advance(1),
      Expect(443, 0, DNS_STATUS_NOT_CACHED, "")}},
    {"re-adding an address refreshes its expiry instead of adding it twice",
     {Add("192.0.2.1", 30), Advance(20), Add("192.0.2.1", 30), Advance(20),
      Expect(443, 0, DNS_STATUS_OK, "192.0.2.1")}},
};

TEST_F(DnsCacheTest, Cases) {
    for (const OrderCase& c : order_cases) {
        SCOPED_TRACE(c.title);
        DnsDB store(fake_clock);
        fakeNow = 1000000;
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            switch (s.kind) {
            case Step::ADD:
                add(store, "host.test", s.address, s.ttl);
                break;
            case Step::ADD_NEGATIVE:
                store.AddA("host.test", s.ttl, 0, DNS_STATUS_NAME_ERROR, IPaddr());
                store.AddAAAA("host.test", s.ttl, 0, DNS_STATUS_NAME_ERROR, IPaddr());
                break;
            case Step::UNSUITABLE:
                store.MarkUnsuitable("host.test", addr(s.address), s.port);
                break;
            case Step::ADVANCE:
                fakeNow += s.ttl;
                break;
            case Step::LOOKUP: {
                Lookup got = lookup(store, "host.test", s.port, s.flags);
                EXPECT_EQ(got.status, s.status);
                EXPECT_EQ(got.chain, s.chain);
                break;
            }
            }
        }
    }
}

TEST_F(DnsCacheTest, NamesCompareWithoutCase) {
    add(db, "Example.TEST", "192.0.2.1");
    EXPECT_EQ(lookup(db, "example.test", 1).chain, "192.0.2.1");
    add(db, "EXAMPLE.test", "192.0.2.1");
    DnsCacheResult* all = nullptr;
    db.ListAll(all);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->next, nullptr) << "one bucket, one entry";
    EXPECT_EQ(db.TemporaryCount(), 1u);
}

TEST_F(DnsCacheTest, ThirtyThirdPortDropsTheOldest) {
    add(db, "host.test", "192.0.2.1");
    add(db, "host.test", "192.0.2.2");
    for (uint16_t port = 1; port <= 32; port++) EXPECT_EQ(lookup(db, "host.test", port).chain, "192.0.2.1,192.0.2.2");
    // Port 1 still remembers that .1 was handed out.
    EXPECT_EQ(lookup(db, "host.test", 1).chain, "192.0.2.2,192.0.2.1");
    EXPECT_EQ(lookup(db, "host.test", 33).chain, "192.0.2.1,192.0.2.2");
    // Port 1 was the oldest and was dropped; port 2 kept its marks through the shift.
    EXPECT_EQ(lookup(db, "host.test", 2).chain, "192.0.2.2,192.0.2.1");
    EXPECT_EQ(lookup(db, "host.test", 1).chain, "192.0.2.1,192.0.2.2");
}

TEST_F(DnsCacheTest, UnsuitableMarksMoveWithTheirPortWhenTheOldestIsDropped) {
    add(db, "host.test", "192.0.2.1");
    add(db, "host.test", "192.0.2.2");
    for (uint16_t port = 1; port <= 32; port++) db.MarkUnsuitable("host.test", addr("192.0.2.1"), port);
    db.MarkUnsuitable("host.test", addr("192.0.2.2"), 33); // port 1 drops out
    EXPECT_EQ(lookup(db, "host.test", 32).chain, "192.0.2.2,192.0.2.1");
    EXPECT_EQ(lookup(db, "host.test", 33).chain, "192.0.2.1,192.0.2.2");
}

TEST_F(DnsCacheTest, The101stEntryEvictsTheNameThatExpiresFirst) {
    for (int i = 0; i < 100; i++) {
        std::string name = "n" + std::to_string(i) + ".test";
        add(db, name.c_str(), "192.0.2.1", i == 50 ? 500 : 1000 + i);
    }
    EXPECT_EQ(db.TemporaryCount(), 100u);
    add(db, "new.test", "192.0.2.1", 100000);
    EXPECT_EQ(db.TemporaryCount(), 100u);
    EXPECT_EQ(lookup(db, "n50.test", 1).status, DNS_STATUS_NOT_CACHED);
    EXPECT_EQ(lookup(db, "n49.test", 1).status, DNS_STATUS_OK);
    EXPECT_EQ(lookup(db, "n51.test", 1).status, DNS_STATUS_OK);
    EXPECT_EQ(lookup(db, "new.test", 1).status, DNS_STATUS_OK);
}

// Answers of one second share their expiry. Among them the store must evict in the order the
// entries were stored (a refreshed entry counts as stored anew), whatever the objects' addresses:
// every answer stays right after it was added, and exactly the oldest ones leave.
TEST_F(DnsCacheTest, EqualExpiriesLeaveInTheOrderTheyWereStored) {
    std::deque<std::string> stored; // oldest first
    auto name_of = [](int i) { return "n" + std::to_string(i) + ".test"; };
    for (int i = 0; i < 300; i++) {
        std::string name = name_of(i);
        add(db, name.c_str(), "192.0.2.1", 1);
        stored.push_back(name);
        // Every third round an old entry is answered again: its object is old, its storing new.
        if (i % 3 == 2) {
            std::string old = stored.front();
            stored.pop_front();
            add(db, old.c_str(), "192.0.2.1", 1);
            stored.push_back(old);
        }
        while (stored.size() > DNS_MAX_TEMPORARY) stored.pop_front();
        ASSERT_EQ(lookup(db, name.c_str(), 1).status, DNS_STATUS_OK) << name << " gone right after it was added";
        ASSERT_EQ(db.TemporaryCount(), stored.size());
    }
    for (const std::string& name : stored) EXPECT_EQ(lookup(db, name.c_str(), 1).status, DNS_STATUS_OK) << name;
}

TEST_F(DnsCacheTest, EvictionRemovesWholeNamesAndSparesPermanentEntries) {
    for (int i = 0; i < 99; i++) {
        std::string name = "n" + std::to_string(i) + ".test";
        add(db, name.c_str(), "192.0.2.1", 1000 + i);
    }
    add(db, "pair.test", "192.0.2.7", -1);
    add(db, "pair.test", "2001:db8::7", 5000);
    add(db, "pair.test", "192.0.2.8", 500); // the 101st temporary entry expires first
    EXPECT_EQ(db.TemporaryCount(), 99u);
    EXPECT_EQ(lookup(db, "pair.test", 1).chain, "192.0.2.7");
}

TEST_F(DnsCacheTest, MarkUnsuitableTellsWhetherAllAreUnsuitable) {
    EXPECT_TRUE(db.MarkUnsuitable("unknown.test", addr("192.0.2.1"), 1));
    add(db, "host.test", "192.0.2.1");
    add(db, "host.test", "2001:db8::1");
    EXPECT_FALSE(db.MarkUnsuitable("host.test", addr("2001:db8::1"), 1));
    EXPECT_TRUE(db.LastUnsuitableWasIPv6());
    EXPECT_TRUE(db.MarkUnsuitable("host.test", addr("192.0.2.1"), 1));
    EXPECT_FALSE(db.LastUnsuitableWasIPv6());
    db.ClearUnsuitable("host.test", 1);
    EXPECT_EQ(lookup(db, "host.test", 1).chain, "192.0.2.1,2001:db8::1");
}

TEST_F(DnsCacheTest, RemoveNameKeepsPermanentEntries) {
    add(db, "host.test", "192.0.2.1");
    add(db, "host.test", "192.0.2.2", -1);
    db.RemoveName("host.test");
    EXPECT_EQ(lookup(db, "host.test", 1).chain, "192.0.2.2");
    EXPECT_EQ(db.TemporaryCount(), 0u);
    db.RemovePermanent();
    EXPECT_EQ(lookup(db, "host.test", 1).status, DNS_STATUS_NOT_CACHED);
}

TEST_F(DnsCacheTest, ListAllGoesByNameThenAThenAAAA) {
    add(db, "b.test", "2001:db8::2");
    add(db, "b.test", "192.0.2.2");
    add(db, "a.test", "192.0.2.1", -1);
    DnsCacheResult* all = nullptr;
    db.ListAll(all);
    std::string names;
    for (DnsCacheResult* r = all; r; r = r->next) names += std::string(r->GetName()) + "/" + text_of(r->address) + " ";
    EXPECT_EQ(names, "a.test/192.0.2.1 b.test/192.0.2.2 b.test/2001:db8::2 ");
    DnsCacheResult* permanent = nullptr;
    db.ListPermanent(permanent);
    ASSERT_NE(permanent, nullptr);
    EXPECT_EQ(text_of(permanent->address), "192.0.2.1");
    EXPECT_EQ(permanent->next, nullptr);
}

TEST_F(DnsCacheTest, XmlForm) {
    add(db, "example.test", "192.0.2.1", 30);
    add(db, "example.test", "2001:db8::1", 30);
    add(db, "perm.test", "192.0.2.9", -1);
    DnsCacheResult* all = nullptr;
    db.ListAll(all);
    std::vector<std::string> lines;
    char buf[256];
    for (DnsCacheResult* r = all; r; r = r->next) {
        size_t n = r->Format(buf, sizeof(buf));
        EXPECT_EQ(n, strlen(buf));
        lines.push_back(buf);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "<rr rr-type=\"1\" rr-name=\"A\" name=\"example.test\" ttl=\"30\" address=\"192.0.2.1\"/>");
    EXPECT_EQ(lines[1],
              "<rr rr-type=\"28\" rr-name=\"AAAA\" name=\"example.test\" ttl=\"30\" ip6address=\"2001:db8::1\"/>");
    EXPECT_EQ(lines[2],
              "<rr rr-type=\"1\" rr-name=\"A\" name=\"perm.test\" ttl=\"4294967295\" address=\"192.0.2.9\"/>");

    fakeNow += 29;
    all->Format(buf, sizeof(buf));
    EXPECT_NE(std::string(buf).find("ttl=\"1\""), std::string::npos);

    // A short buffer gets a terminated prefix.
    char small[10];
    EXPECT_EQ(all->Format(small, sizeof(small)), 9u);
    EXPECT_STREQ(small, "<rr rr-ty");
}

TEST(DnsRecordTypes, Names) {
    EXPECT_STREQ(dns_rr_type_name(DNS_RR_A), "A");
    EXPECT_STREQ(dns_rr_type_name(DNS_RR_AAAA), "AAAA");
    EXPECT_STREQ(dns_rr_type_name(DNS_RR_NAPTR), "NAPTR");
    EXPECT_STREQ(dns_rr_type_name(99), "?");
}

} // namespace
