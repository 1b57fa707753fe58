// The fan-out over the four headset providers and what the providers share: the call-slot table, the
// event ring from library threads and the one load of a maker's library from the resource folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/core/debug.h"
#include "client/headsets/headset_event_ring.h"
#include "client/headsets/headset_fanout.h"
#include "client/headsets/vendor_library.h"
#include "tests/support/files.h"
#include "tests/support/temp_root.h"
#include "tests/support/trace_keeper.h"

namespace headset_fanout_test {

// A provider of the test's: records the operations it gets, in one log shared by the four.
class Probe : public IHeadsetProvider {
public:
    // The log belongs to the fixture and is shared, so the order of its entries is the order in
    // which the fan-out reached the providers. A log for each probe could not show that.
    Probe(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    void Initialize(UHeadsetProvider* u) override {
        user = u;
        Note("Initialize");
    }
    void HidDevices(uint32_t count, const char* const*, const uint16_t*, const uint16_t*) override {
        Note("HidDevices " + std::to_string(count));
    }
    uint16_t GetDeviceIds(const char*, uint16_t* productId) override {
        Note("GetDeviceIds");
        // A vendor of 0 plays a provider that does not know the device: it returns 0 and leaves
        // productId as it was, so the test can tell whether a later provider was asked and
        // answered.
        if (vendor) *productId = product;
        return vendor;
    }
    void StartHookDevice(const char* d) override { Note(std::string("StartHookDevice ") + d); }
    void StopHookDevice(const char* d) override { Note(std::string("StopHookDevice ") + d); }
    void SendHookKey(const char*, uint8_t key, uint8_t callId, const char*, const char*) override {
        Note("SendHookKey " + std::to_string(key) + " " + std::to_string(callId));
    }
    void SetMute(bool m) override { Note(std::string("SetMute ") + (m ? "1" : "0")); }
    void Uninitialize() override { Note("Uninitialize"); }
    void ProcessEvents() override { Note("ProcessEvents"); }
    void TcpSocketRecvResult(const void*, uint32_t) override { Note("TcpSocketRecvResult"); }
    void TcpSocketShutdown() override { Note("TcpSocketShutdown"); }

    void Note(const std::string& what) { log->push_back(name + " " + what); }

    std::string name;
    std::vector<std::string>* log;
    // Set when the fan-out initializes the probe. The tests call through this pointer as a
    // provider would, so a callback takes the real way back through the fan-out to its user.
    UHeadsetProvider* user = nullptr;
    uint16_t vendor = 0, product = 0;
};

// The fan-out's user.
class User : public UHeadsetProvider {
public:
    void HookKeyReceived(const char* headset, uint8_t key) override {
        keys.push_back(std::string(headset) + " " + std::to_string(key));
    }
    void UninitializeComplete(IHeadsetProvider* p) override { completions.push_back(p); }
    // Called on a library thread in one of the tests, so it changes atomics only. A wrong provider
    // or a delayed request is counted here and compared later on the test's thread.
    void ScheduleEvents(IHeadsetProvider* p, bool delayed) override {
        scheduled.fetch_add(1);
        if (p != expected || delayed) wrong.fetch_add(1);
    }
    void TcpConnect(IHeadsetProvider* p, const IPaddr&, uint16_t port) override {
        tcp.push_back({p, "connect " + std::to_string(port)});
    }
    void TcpSend(IHeadsetProvider* p, const void*, uint32_t length) override {
        tcp.push_back({p, "send " + std::to_string(length)});
    }
    void TcpClose(IHeadsetProvider* p) override { tcp.push_back({p, "close"}); }

    std::vector<std::string> keys;
    std::vector<IHeadsetProvider*> completions;
    std::atomic<int> scheduled{0}, wrong{0};
    IHeadsetProvider* expected = nullptr;
    // Each TCP request is kept with the provider that came with it, because the user needs that
    // pointer to know whose connection is meant.
    std::vector<std::pair<IHeadsetProvider*, std::string>> tcp;
};

// A real fan-out between four probes and a recording user. The order of the members matters: the
// log exists before the probes store its address, and the probes exist before the fan-out takes
// theirs.
class HeadsetFanoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        fanout.Initialize(&user);
        user.expected = &fanout;
        // Initialize reaches the probes and leaves their lines in the log. Clearing it here lets a
        // test compare the whole log with the operations it made itself.
        log.clear();
    }
    void TearDown() override { TraceKeeper::Stop(); }

    std::vector<std::string> log;
    Probe jabra{"J", &log}, plantronics{"P", &log}, holmgardia{"H", &log}, yealink{"Y", &log};
    Probe* probes[4] = {&jabra, &plantronics, &holmgardia, &yealink};
    HeadsetFanout fanout{{&jabra, &plantronics, &holmgardia, &yealink}};
    User user;
};

TEST_F(HeadsetFanoutTest, OperationsReachEveryProviderInOrderAndCallbacksComeBackThroughIt) {
    for (Probe* p : probes) EXPECT_EQ(p->user, &fanout);
    fanout.SetMute(true);
    // The call id is a byte, so 300 % 256 = 44 is the number expected in the log below; KEY_INCALL
    // prints as 254.
    fanout.SendHookKey("dev", KEY_INCALL, 300 % 256, nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"J SetMute 1", "P SetMute 1", "H SetMute 1", "Y SetMute 1",
                                             "J SendHookKey 254 44", "P SendHookKey 254 44", "H SendHookKey 254 44",
                                             "Y SendHookKey 254 44"}));
    // These calls go through the pointer the probe was given, which is the fan-out, and name the
    // probe itself as the first argument. That argument has to arrive unchanged.
    holmgardia.user->TcpConnect(&holmgardia, IPaddr::from_str("127.0.0.1"), 8001);
    holmgardia.user->TcpSend(&holmgardia, "abc", 3);
    yealink.user->HookKeyReceived("Headset Y", KEY_OFFHOOK);
    ASSERT_EQ(user.tcp.size(), 2u);
    EXPECT_EQ(user.tcp[0].first, &holmgardia); // the asking provider, not the fan-out
    EXPECT_EQ(user.tcp[1].second, "send 3");
    EXPECT_EQ(user.keys, (std::vector<std::string>{"Headset Y 147"}));
}

// The first provider in order that knows the device answers; one that does not leaves the product id.
TEST_F(HeadsetFanoutTest, GetDeviceIdsTakesTheFirstAnswerInProviderOrder) {
    struct Case {
        uint16_t vendors[4];
        uint16_t result, product;
    };
    const Case cases[] = {
        {{0, 0, 0, 0x6993}, 0x6993, 4},      // only the last provider (Yealink) knows it
        {{0x0B0E, 0, 0, 0x6993}, 0x0B0E, 1}, // the first one asked wins
        {{0, 0, 0x1395, 0}, 0x1395, 3},
        {{0, 0, 0, 0}, 0, 0xBEEF}, // nobody: 0, product id untouched
    };
    for (const Case& c : cases) {
        for (unsigned i = 0; i < 4; i++) {
            probes[i]->vendor = c.vendors[i];
            // The product ids 1 to 4 tell which provider answered: with vendors {0, 0, 0x1395, 0}
            // the third one answers, so the result is 0x1395 and the product is 3.
            probes[i]->product = uint16_t(i + 1);
        }
        // Preset to a value no probe returns, so the last case can tell an untouched product id
        // from one that was set to 0.
        uint16_t product = 0xBEEF;
        EXPECT_EQ(fanout.GetDeviceIds("some device", &product), c.result);
        EXPECT_EQ(product, c.product);
    }
}

// Three requests from one provider's library threads: three ProcessEvents of that provider, none of
// the others', and nothing more on the next round.
TEST_F(HeadsetFanoutTest, EachScheduleEventsGivesOneProcessEventsOfItsProvider) {
    std::thread library([&] {
        for (int i = 0; i < 3; i++) plantronics.user->ScheduleEvents(&plantronics, false);
    });
    // Joining first makes the requests complete before the counts are read and before this thread,
    // in the part of the loop thread, processes them.
    library.join();
    EXPECT_EQ(user.scheduled.load(), 3);
    EXPECT_EQ(user.wrong.load(), 0);
    fanout.ProcessEvents();
    // The log is compared after both rounds, so a request that stayed pending after being handled
    // would show up as a fourth entry.
    fanout.ProcessEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"P ProcessEvents", "P ProcessEvents", "P ProcessEvents"}));
}

TEST_F(HeadsetFanoutTest, UninitializeCompleteOnceAfterTheFourthReportInAnyOrder) {
    // next_permutation ends at the last sorted order, so it has to start from the ascending one to
    // visit all 24 orders of the four reports.
    std::vector<int> order = {0, 1, 2, 3};
    do {
        user.completions.clear();
        // The same fan-out goes through this once for each order, so each Uninitialize must start
        // a new count of reports. A count left over from the round before would make the
        // completion come early or not at all.
        fanout.Uninitialize();
        for (size_t i = 0; i < order.size(); i++) {
            probes[order[i]]->user->UninitializeComplete(probes[order[i]]);
            // After the first three reports (i = 0 to 2) nothing may have gone out; the fourth
            // brings the one completion.
            EXPECT_EQ(user.completions.size(), i == 3 ? 1u : 0u);
        }
        probes[order[0]]->user->UninitializeComplete(probes[order[0]]); // a late extra report
        ASSERT_EQ(user.completions.size(), 1u);
        // The user knows the fan-out as its provider, so the completion must carry the fan-out's
        // pointer and not that of the probe that reported last.
        EXPECT_EQ(user.completions[0], &fanout);
    } while (std::next_permutation(order.begin(), order.end()));
}

// --- call slots --------------------------------------------------------------------------------

TEST(HeadsetCallSlots, AThirdCallFreesBothSlotsAndTakesSlotZero) {
    Debug::GetInstance();
    TraceKeeper::Start();
    HeadsetCallSlot slots[2];
    HeadsetCallSlot* first = GetCurrentCall(slots, 1, "100", "Ann", "TEST");
    // The caller stores the new state in the slot itself. Here CS_NONE becomes CS_INCALL_INIT, the
    // first of the two states in the trace checked at the end.
    first->state = HeadsetStateAfterKey(first->state, KEY_INCALL);
    HeadsetCallSlot* second = GetCurrentCall(slots, 2, nullptr, nullptr, "TEST");
    EXPECT_EQ(second, &slots[1]);
    // Two keys are needed to get here: off-hook takes CS_NONE to CS_UP, and hold then takes CS_UP
    // to CS_HOLD.
    second->state = HeadsetStateAfterKey(HeadsetStateAfterKey(second->state, KEY_OFFHOOK), KEY_HOLD);
    // Call 1 is found again by its id although another slot is in use too, and the different texts
    // given here are not taken over.
    EXPECT_EQ(GetCurrentCall(slots, 1, "other", "other", "TEST"), &slots[0]);
    EXPECT_STREQ(slots[0].number, "100"); // a busy slot's texts are not refreshed

    // Calls 1 and 2 hold both slots, so call 3 finds neither its own slot nor a free one. Both are
    // freed and slot 0 is reused, which gives up the two older calls.
    HeadsetCallSlot* third = GetCurrentCall(slots, 3, "300", nullptr, "TEST");
    EXPECT_EQ(third, &slots[0]);
    EXPECT_EQ(slots[1].state, CS_NONE);
    EXPECT_EQ(third->callId, 3u);
    EXPECT_STREQ(third->number, "300");
    // A null name must clear the field; otherwise call 3 would be shown with "Ann" from the call
    // that had the slot before.
    EXPECT_STREQ(third->name, "");
    // The states in the trace are those from before the slots were freed, which tells a reader of
    // the trace what was lost.
    EXPECT_TRUE(TraceKeeper::Has("TEST 3 GetCurrentCall failed, no free call slot CS_INCALL_INIT CS_HOLD"));
    TraceKeeper::Stop();
}

TEST(HeadsetCallSlots, StateTable) {
    struct Case {
        uint8_t before, key, after;
    };
    // Keys that do not fit the state leave it alone: a held call stays held on off-hook, a ringing
    // one cannot be held, and KEY_MIC does not change a connected call.
    const Case cases[] = {
        {CS_NONE, KEY_INCALL, CS_INCALL_INIT},
        {CS_UP, KEY_INCALL, CS_UP},
        {CS_NONE, KEY_OFFHOOK, CS_UP},
        {CS_INCALL_INIT, KEY_OFFHOOK, CS_UP},
        {CS_HOLD, KEY_OFFHOOK, CS_HOLD},
        {CS_UP, KEY_HOLD, CS_HOLD},
        {CS_INCALL_INIT, KEY_HOLD, CS_INCALL_INIT},
        {CS_HOLD, KEY_RETRIEVE, CS_UP},
        {CS_UP, KEY_RETRIEVE, CS_UP},
        {CS_HOLD, KEY_ONHOOK, CS_NONE},
        {CS_INCALL_INIT, KEY_DISC, CS_NONE},
        {CS_UP, KEY_MIC, CS_UP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeadsetStateAfterKey(c.before, c.key), c.after)
            << HeadsetCallStateName(c.before) << " " << HeadsetKeyName(c.key);
    // Values without a name give null, so code that prints a name has to check for it first.
    EXPECT_EQ(HeadsetCallStateName(4), nullptr);
    EXPECT_EQ(HeadsetKeyName(0x90), nullptr);
}

// --- event ring --------------------------------------------------------------------------------

// Moves the ring's indexes to `at` with records of one 8-byte value each read back at once.
void Advance(HeadsetEventRing& ring, uint32_t at) {
    while (at >= 9) {
        // One byte and one 8-byte value make 9 bytes. Reading them back at once keeps the ring
        // empty, so it cannot fill up however far the indexes have to go.
        HeadsetEventRing::Writer(ring).U8(0).U64(0).Commit();
        HeadsetEventRing::Reader r(ring);
        r.U8();
        r.U64();
        at -= 9;
    }
    // The rest, 0 to 8 bytes, goes in records of a single byte. For 16382 the loop above covers
    // 1820 * 9 = 16380 and this one the last 2.
    while (at--) {
        HeadsetEventRing::Writer(ring).U8(0).Commit();
        HeadsetEventRing::Reader r(ring);
        r.U8();
    }
}

TEST(HeadsetEventRing, ValuesAndTextsSplitAtTheEndReadWhole) {
    // Where the record's type byte lands: the u32 split 3 + 1; the u16 split 1 + 1; the text split inside; the type
    // byte last.
    for (uint32_t start : {16380u, 16382u, 16378u, 16383u}) {
        auto ring = std::make_unique<HeadsetEventRing>("TEST");
        // From 16380 the type byte takes that index, the u32 takes 16381 to 16383 and index 0.
        // From 16378 the u32 ends at 16382 and the u16 takes 16383 and 0.
        Advance(*ring, start);
        ASSERT_TRUE(HeadsetEventRing::Writer(*ring).U8(7).U32(0xA1B2C3D4).U16(0xBEEF).Text("wrapped").Commit());
        HeadsetEventRing::Reader r(*ring);
        ASSERT_TRUE(r.More());
        EXPECT_EQ(r.U8(), 7);
        EXPECT_EQ(r.U32(), 0xA1B2C3D4u) << start;
        EXPECT_EQ(r.U16(), 0xBEEF);
        char text[16];
        r.Text(text, sizeof text);
        EXPECT_STREQ(text, "wrapped");
        // Nothing is left over, so the reads took exactly as many bytes as the writes put in,
        // across the wrap as well.
        EXPECT_FALSE(r.More());
    }
}

// A record that does not fit is dropped (and traced); the unread records stay intact.
TEST(HeadsetEventRing, AFullRingDropsTheRecordInsteadOfOverwritingUnreadBytes) {
    Debug::GetInstance();
    TraceKeeper::Start();
    auto ring = std::make_unique<HeadsetEventRing>("TEST");
    const std::string text(999, 'x'); // records of 1 + 4 + 1000 bytes
    uint32_t written = 0;
    while (HeadsetEventRing::Writer(*ring).U8(1).U32(written).Text(text.c_str()).Commit()) written++;
    // 16383 / 1005 = 16 records, 16080 bytes in use. The seventeenth needs 1005 and finds 303, so
    // its Commit fails and ends the loop, while the later record of 5 bytes still fits.
    EXPECT_EQ(written, 16383u / 1005u);
    EXPECT_EQ(ring->Dropped(), 1u);
    EXPECT_TRUE(TraceKeeper::Has("TEST event ring full, event dropped"));
    // What still fits is taken.
    EXPECT_TRUE(HeadsetEventRing::Writer(*ring).U8(2).U32(99).Commit());
    HeadsetEventRing::Reader r(*ring);
    char buffer[1024];
    // The index stored in each record shows that none was lost or overwritten. The small record
    // follows the sixteenth directly, so the dropped one left no gap behind.
    for (uint32_t i = 0; i < written; i++) {
        ASSERT_EQ(r.U8(), 1);
        ASSERT_EQ(r.U32(), i);
        r.Text(buffer, sizeof buffer);
        ASSERT_EQ(std::string(buffer), text);
    }
    EXPECT_EQ(r.U8(), 2);
    EXPECT_EQ(r.U32(), 99u);
    EXPECT_FALSE(r.More());
    TraceKeeper::Stop();
}

// Two library threads write while the loop thread reads: every record arrives whole, each thread's
// in its order (under scripts/tsan this also checks the release/acquire hand-over).
TEST(HeadsetEventRing, ConcurrentWritersAndOneReader) {
    Debug::GetInstance();
    TraceKeeper::Start(); // the drops' traces
    auto ring = std::make_unique<HeadsetEventRing>("TEST");
    constexpr uint32_t kRecords = 20000;
    std::atomic<int> writing{2};
    auto writer = [&](uint8_t type) {
        // i moves on only after a successful Commit. A dropped record is written again with the
        // same number, so the reader can insist on an unbroken count.
        for (uint32_t i = 0; i < kRecords;) {
            const std::string text = std::to_string(i);
            if (HeadsetEventRing::Writer(*ring).U8(type).U32(i).Text(text.c_str()).U64(uint64_t(i) * 3).Commit())
                i++;
            else
                std::this_thread::yield(); // full: the reader makes room
        }
        writing.fetch_sub(1);
    };
    std::thread a(writer, 1), b(writer, 2);
    // Indexed by the record's type, 1 or 2, so entry 0 stays unused. The order is checked per
    // writer because the two writers may interleave in any way.
    uint32_t next[3] = {0, 0, 0};
    char text[16];
    // The writers' count is read before the ring. Once it is 0 their records are in, and More then
    // finds any that remain; the opposite order could miss records committed between the two
    // checks.
    while (writing.load() > 0 || HeadsetEventRing::Reader(*ring).More()) {
        HeadsetEventRing::Reader r(*ring);
        while (r.More()) {
            const uint8_t type = r.U8();
            ASSERT_TRUE(type == 1 || type == 2);
            const uint32_t i = r.U32();
            r.Text(text, sizeof text);
            ASSERT_EQ(i, next[type]);
            ASSERT_EQ(std::to_string(i), text);
            // Three times the index comes last in the record, so a mix of two records or a
            // misplaced read fails here even where the index and the text agree.
            ASSERT_EQ(r.U64(), uint64_t(i) * 3);
            next[type]++;
        }
    }
    a.join();
    b.join();
    EXPECT_EQ(next[1], kRecords);
    EXPECT_EQ(next[2], kRecords);
    TraceKeeper::Stop();
}

// --- loading a maker's library -----------------------------------------------------------------

TEST(VendorLibrary, FoundAmongTheResourcesLoadedOnceWhateverTheOutcome) {
    Debug::GetInstance();
    TraceKeeper::Start();
    kolt_test::TempRoot folder;
    kolt_test::ScopedEnv resources("TABULO_RESOURCES", folder.path());
    // Any loadable library will do, and one with a known symbol lets the test show which file was
    // opened. It is found as .so although the caller asks for "dylib".
    std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libbz2.so.1.0", folder.path() + "/libjabra.so");
    std::filesystem::create_directories(folder.path() + "/Spokes3GSDK.framework");
    // The file exists but cannot be loaded, so the search succeeds and the open fails. The two
    // traces expected below tell these steps apart.
    kolt_test::WriteFile(folder.path() + "/Spokes3GSDK.framework/Spokes3GSDK", "not a library");

    VendorLibrary jabra("JABRA");
    EXPECT_TRUE(jabra.Load("libjabra", "dylib"));
    EXPECT_NE(jabra.Find("BZ2_bzlibVersion"), nullptr);
    EXPECT_TRUE(TraceKeeper::Has("JABRA Library path " + folder.path() + "/libjabra.so"));

    VendorLibrary spokes("PLANTRONICS");
    EXPECT_FALSE(spokes.Load("Spokes3GSDK", "framework", "/Spokes3GSDK", "TABULO_TEST_TRACE_LEVEL"));
    EXPECT_TRUE(TraceKeeper::Has("PLANTRONICS Library path " + folder.path() + "/Spokes3GSDK.framework/Spokes3GSDK"));
    EXPECT_TRUE(TraceKeeper::Has("PLANTRONICS DLL Open failed"));
    // The variable named in the call is set to "info" even though the load fails.
    EXPECT_STREQ(std::getenv("TABULO_TEST_TRACE_LEVEL"), "info");
    ::unsetenv("TABULO_TEST_TRACE_LEVEL");

    VendorLibrary yealink("YEALINK");
    EXPECT_FALSE(yealink.Load("libyealinkusbsdk", "dylib"));
    EXPECT_TRUE(TraceKeeper::Has("YEALINK DLL Open failed"));
    // Without a file there is no path to trace, unlike the Spokes3GSDK case, where the path was
    // found first.
    EXPECT_FALSE(TraceKeeper::Has("YEALINK Library path"));
    // Once a library is there, a provider that failed still does not try again.
    std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libbz2.so.1.0", folder.path() + "/libyealinkusbsdk.so");
    EXPECT_FALSE(yealink.Load("libyealinkusbsdk", "dylib"));
    // Still one trace for this provider: the second Load returned the stored failure without
    // trying to open anything.
    EXPECT_EQ(TraceKeeper::With("YEALINK").size(), 1u);
    TraceKeeper::Stop();
}

// The makers' providers load on their own vendor ids only; a report without devices loads nothing.
TEST(VendorLibrary, ProvidersLoadOnTheirMakersVendorIdsOnly) {
    Debug::GetInstance();
    TraceKeeper::Start();
    kolt_test::TempRoot folder;
    kolt_test::ScopedEnv resources("TABULO_RESOURCES", folder.path());
    HeadsetProvider provider(nullptr);
    User user;
    provider.Initialize(&user);
    // With a count of 0 the three arrays may be null, so they must not be read.
    provider.HidDevices(0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(TraceKeeper::Has("DLL Open failed"));
    const char* names[] = {"Yealink Headset", "Other"};
    const uint16_t vendors[] = {0x6993, 0x1234}, products[] = {1, 2};
    provider.HidDevices(2, names, vendors, products);
    // The same report again: the single trace expected below shows that the outcome of the first
    // attempt is kept. Vendor 0x1234 belongs to none of the makers and adds no trace.
    provider.HidDevices(2, names, vendors, products);
    EXPECT_EQ(TraceKeeper::With("DLL Open failed"), (std::vector<std::string>{"YEALINK DLL Open failed"}));
    provider.Uninitialize();
    // The four real providers sit behind this fan-out, yet its user gets a single completion, and
    // gets it without a loop having run.
    EXPECT_EQ(user.completions.size(), 1u);
    TraceKeeper::Stop();
}

} // namespace headset_fanout_test
