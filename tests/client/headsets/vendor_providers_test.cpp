// The three makers' providers on the stand-in libraries in the resource folder: loading, the devices
// and presses the simulator plays, the calls recorded in the libraries, and the event ring between the
// libraries' threads and the test thread, which plays the core thread.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/audio/ios_dsp.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/headsets/jabra_headset_provider.h"
#include "client/headsets/plantronics_headset_provider.h"
#include "client/headsets/yealink_headset_provider.h"
#include "platform/audio/scripted_system.h"
#include "platform/headsetlibs/feeder.h"
#include "platform/headsetlibs/simulator.h"
#include "platform/headsetlibs/yealink_usb_sdk.h"
#include "tests/support/loop_driver.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_clock.h"
#include "tests/support/trace_keeper.h"

namespace vendor_providers_test {

using headsetlibs::GetSimulator;
using headsetlibs::Maker;
using headsetlibs::RecordedCall;

// The providers' user: keys as "<headset> <key>", and the core thread's wake-ups.
class User : public UHeadsetProvider {
public:
    // The key is widened to int by std::to_string, so the expected strings hold the decimal code:
    // a key of 147 from "Headset A" is kept as "Headset A 147", not as a character.
    void HookKeyReceived(const char* headset, uint8_t key) override {
        keys.push_back(std::string(headset) + " " + std::to_string(key));
    }
    void UninitializeComplete(IHeadsetProvider*) override { completions++; }
    // Only counts the request and never calls ProcessEvents itself, so the test decides when the
    // core thread wakes. Delayed requests have their own counter because Pump answers immediate
    // ones only.
    void ScheduleEvents(IHeadsetProvider*, bool delayed) override { (delayed ? delayedRequests : requests)++; }
    void TcpConnect(IHeadsetProvider*, const IPaddr&, uint16_t) override {}
    void TcpSend(IHeadsetProvider*, const void*, uint32_t) override {}
    void TcpClose(IHeadsetProvider*) override {}

    // Unlike the request counters, the keys have no lock and no atomic type, so HookKeyReceived
    // must come on the test thread, from inside ProcessEvents or a direct call to the provider.
    std::vector<std::string> keys;
    int completions = 0;
    std::atomic<int> requests{0}, delayedRequests{0};
};

// Turns recorded calls into one line each, the operation and then its arguments, for comparison
// with literal text. An empty argument still adds its space, so "1  200" with two spaces means an
// empty argument between 1 and 200.
std::vector<std::string> Ops(const std::vector<RecordedCall>& calls, const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const RecordedCall& c : calls) {
        // rfind with position 0 can match only at the start of the string, which makes this a
        // prefix test. The default empty prefix matches at 0 too and keeps the call.
        if (c.operation.rfind(prefix, 0) != 0) continue;
        std::string line = c.operation;
        for (const std::string& a : c.args) line += " " + a;
        out.push_back(line);
    }
    return out;
}

// Base of the provider fixtures. The simulator is one object for the whole process, so SetUp
// resets it, while the user and the count of served wake-ups are new for each test.
class VendorProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        TraceKeeper::Start();
        GetSimulator().Reset();
    }
    void TearDown() override {
        // Has to run before Stop, while the trace is still being kept. Derived fixtures call this
        // TearDown last, so a failed test also prints what Uninitialize traced.
        if (HasFailure()) TraceKeeper::Print();
        TraceKeeper::Stop();
    }
    // Runs ProcessEvents as the core thread would until the libraries are idle and nothing is asked for.
    void Pump(IHeadsetProvider& p) {
        for (;;) {
            // Waiting first lets the library threads place their requests before the counters are
            // compared. A failed ASSERT returns from Pump only, and the calling test runs on.
            ASSERT_TRUE(GetSimulator().WaitUntilIdle());
            // One ProcessEvents answers several requests: with requests at 3 and served at 1, a
            // single round brings served to 3. The next round leaves here unless something new was
            // asked for.
            if (user.requests == served) return;
            // Taken before ProcessEvents on purpose: a request that arrives during the call then
            // leaves the counters different and gets another round. Taken afterwards, it would be
            // counted as served and its event would stay unread.
            served = user.requests;
            p.ProcessEvents();
        }
    }
    // Brings a provider to the loaded state: the user first, then a device list with one entry of
    // the given vendor, which is what starts the load, then Pump for the events the load causes.
    template <typename P>
    void Load(P& p, uint16_t vendorId) {
        p.Initialize(&user);
        const char* names[] = {"some headset"};
        const uint16_t vendors[] = {vendorId}, products[] = {1};
        p.HidDevices(1, names, vendors, products);
        Pump(p);
    }

    // Set when the fixture is constructed, thus before SetUp of a derived fixture loads a library,
    // and held until the fixture is destroyed.
    kolt_test::ScopedEnv resources{"TABULO_RESOURCES", std::string(HEADSET_RESOURCES)};
    // Providers keep a pointer to this user. A provider that is a member of a derived fixture is
    // destroyed before the members of this base class, so the pointer stays valid to the end.
    User user;
    // The value of user.requests that the last ProcessEvents answered. It carries over between
    // calls of Pump, and a test with its own reading loop must keep it up to date as well.
    int served = 0;
};

// --- loading, per maker ---

struct LoadCase {
    Maker maker;
    // One id that makes the provider load its library, not necessarily the only one: the
    // Plantronics tests further down also load with 0x047F and 0x095D.
    uint16_t vendorId;
    // Prefix of the maker's trace lines. It also becomes the last part of the test's name, so it
    // has to be unique and made of characters GoogleTest accepts there.
    const char* log;
    const char* variable; // the trace level the library reads at load, or null
    const char* initialize;
    const char* afterInitialize; // a call the provider makes after a failed initialisation, or null
};
// Named by its maker (printed whole, its padding bytes would make ctest's name differ between builds).
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.log;
}

class LoadingTest : public VendorProviderTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    // Maker::Spokes is served by the default branch, so a newly added maker needs its own case or
    // it would be tested with the Plantronics provider.
    std::unique_ptr<IHeadsetProvider> Make() {
        switch (GetParam().maker) {
        case Maker::Yealink:
            return std::make_unique<YealinkHeadsetProvider>();
        case Maker::Jabra:
            return std::make_unique<JabraHeadsetProvider>();
        default:
            return std::make_unique<PlantronicsHeadsetProvider>();
        }
    }
    // The simulator keeps the calls of the three libraries in one record, hence the filter by
    // library name.
    std::vector<RecordedCall> Loads() {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : GetSimulator().Recorded("load"))
            if (c.library == headsetlibs::MakerName(GetParam().maker)) out.push_back(c);
        return out;
    }
};

TEST_P(LoadingTest, OnlyItsMakersDeviceLoadsOnceForGood) {
    const LoadCase& c = GetParam();
    // Sets a level other than the one expected below. The library has to see "=info" at load,
    // which shows that the provider replaces a value already in the environment.
    if (c.variable) ::setenv(c.variable, "debug", 1);
    auto p = Make();
    p->Initialize(&user);
    const char* names[] = {"Other", "Headset"};
    // Neither id belongs to a maker under test, so this list must not load anything. In the later
    // list the maker's device stands second, which makes the provider look past the first entry.
    const uint16_t others[] = {0x1234, 0x0001}, products[] = {1, 2};
    p->HidDevices(2, names, others, products);
    // An empty list comes with null arrays, so the provider may not touch them when the count is
    // 0.
    p->HidDevices(0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(Loads().empty());
    const uint16_t withMaker[] = {0x1234, c.vendorId};
    p->HidDevices(2, names, withMaker, products);
    // The same list again before any event is processed: the load already under way or done must
    // not be started a second time.
    p->HidDevices(2, names, withMaker, products);
    Pump(*p);
    const std::vector<RecordedCall> loads = Loads();
    ASSERT_EQ(loads.size(), 1u);
    if (c.variable) {
        EXPECT_EQ(loads[0].args, std::vector<std::string>{std::string(c.variable) + "=info"});
    }
    EXPECT_TRUE(TraceKeeper::Has(std::string(c.log) + " Library path " + HEADSET_RESOURCES));
    p->Uninitialize();
    // Checked without a Pump in between, so UninitializeComplete has to be called before
    // Uninitialize returns.
    EXPECT_EQ(user.completions, 1);
    // Not again after Uninitialize either.
    p->HidDevices(2, names, withMaker, products);
    EXPECT_EQ(Loads().size(), 1u);
    if (c.variable) ::unsetenv(c.variable);
}

TEST_P(LoadingTest, AMissingFileLeavesTheProviderInert) {
    kolt_test::TempRoot empty;
    // Replaces the fixture's value of the same variable for this test. It is declared after the
    // folder, so it is undone first and the variable never names a folder that is already removed.
    kolt_test::ScopedEnv folder("TABULO_RESOURCES", empty.path());
    auto p = Make();
    Load(*p, GetParam().vendorId);
    EXPECT_TRUE(TraceKeeper::Has(std::string(GetParam().log) + " DLL Open failed"));
    EXPECT_TRUE(GetSimulator().Recorded().empty());
    // The calls a program could make on a provider without a library. They must return quietly,
    // and Uninitialize must still report completion exactly once.
    p->SendHookKey("some headset", KEY_INCALL, 1, "100", "Ann");
    p->SetMute(true);
    p->Uninitialize();
    EXPECT_EQ(user.completions, 1);
    EXPECT_TRUE(GetSimulator().Recorded().empty());
}

TEST_P(LoadingTest, AFailedInitialisationIsTracedAndTheLoadGoesOn) {
    // Must be set before Load, because the library is initialised during the load.
    GetSimulator().SetInitializeFails(GetParam().maker, true);
    auto p = Make();
    Load(*p, GetParam().vendorId);
    const std::vector<std::string> ops = Ops(GetSimulator().Recorded());
    if (GetParam().afterInitialize) {
        EXPECT_TRUE(TraceKeeper::Has(std::string(GetParam().log) + " Initialize failed"));
        // The search compares whole lines, so afterInitialize must name a call recorded without
        // arguments. Finding it proves that the provider went on registering after the failure.
        EXPECT_NE(std::find(ops.begin(), ops.end(), GetParam().afterInitialize), ops.end());
    } else {
        // The runtime that does not start ends the load.
        EXPECT_TRUE(TraceKeeper::Has("PLANTRONICS InitSpokesRuntime failed 1"));
        // InitSpokesRuntime is the last recorded call, so no session manager was asked for and
        // nothing was registered with a runtime that had not started.
        EXPECT_EQ(ops.back(), "InitSpokesRuntime");
    }
    p->Uninitialize();
    EXPECT_EQ(user.completions, 1);
}

INSTANTIATE_TEST_SUITE_P(Makers, LoadingTest,
                         ::testing::Values(LoadCase{Maker::Yealink, 0x6993, "YEALINK", "LIBYEALINK_TRACE_LEVEL",
                                                    "Yealink_Initialize 0", "Yealink_RegisterDialNumChanged"},
                                           LoadCase{Maker::Jabra, 0x0B0E, "JABRA", "LIBJABRA_TRACE_LEVEL",
                                                    "Jabra_InitializeV2 0 0", "Jabra_RegisterPairingListCallback"},
                                           LoadCase{Maker::Spokes, 0x04CC, "PLANTRONICS", nullptr, "InitSpokesRuntime",
                                                    nullptr}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.log); });

// --- Yealink ---

class YealinkTest : public VendorProviderTest {
protected:
    void SetUp() override {
        VendorProviderTest::SetUp();
        // The library is loaded with no device attached. Tests add their own through Attach, so
        // the first one after the reset has number 1 in the recorded calls.
        Load(provider, 0x6993);
    }
    void TearDown() override {
        // Before the base TearDown, so that the trace is still kept while the provider shuts down.
        provider.Uninitialize();
        VendorProviderTest::TearDown();
    }
    // Returns the number the library uses for the device in its calls. The Pump means that the
    // provider has already handled the arrival when this returns.
    uint16_t Attach(const std::string& id, const std::string& name) {
        const uint16_t n = GetSimulator().Attach(id, 0x6993, 0x0100, name);
        Pump(provider);
        return n;
    }
    YealinkHeadsetProvider provider;
};

TEST_F(YealinkTest, TheLongerNameWinsInEitherAttachOrder) {
    // Runs both orders, so the result cannot depend on which record the provider happens to find
    // first.
    for (bool proFirst : {false, true}) {
        GetSimulator().Reset();
        Attach(proFirst ? "pro" : "a", proFirst ? "Headset A Pro" : "Headset A");
        Attach(proFirst ? "a" : "pro", proFirst ? "Headset A" : "Headset A Pro");
        uint16_t product = 0;
        // The two devices share vendor and product, so only their names tell them apart, and both
        // "Headset A" and "Headset A Pro" fit the start of this longer audio name.
        EXPECT_EQ(provider.GetDeviceIds("Headset A Pro Stereo", &product), 0x6993);
        user.keys.clear();
        GetSimulator().YealinkButton("pro", 0, 21, 1); // Key7
        GetSimulator().YealinkButton("a", 0, 25, 1);   // KeyPound
        GetSimulator().YealinkButton("a", 0, 1, 1);    // OffHook: nothing
        Pump(provider);
        // The digits and signs of the keypad arrive as character codes: 55 is '7' and 35 is '#'.
        // The third button, OffHook, adds no entry.
        EXPECT_EQ(user.keys, (std::vector<std::string>{"Headset A Pro 55", "Headset A 35"}));
        EXPECT_EQ(provider.GetDeviceIds("Headset A Stereo", &product), 0x6993);
        GetSimulator().Detach("a");
        Pump(provider);
        // With "a" gone, the remaining name "Headset A Pro" does not fit "Headset A Stereo", so
        // the vendor returned is 0, the answer for no match.
        EXPECT_EQ(provider.GetDeviceIds("Headset A Stereo", &product), 0);
        EXPECT_EQ(provider.GetDeviceIds("Headset A Pro Stereo", &product), 0x6993);
        // Takes the last device away from the provider too, so the second round starts with none.
        GetSimulator().Detach("pro");
        Pump(provider);
    }
}

struct ActionCase {
    const char* name;
    uint8_t slot0, slot1; // states the program gave the two calls (CS_NONE: no call)
    int32_t action;
    // The library's number for the call, which is the slot index and not the program's call id:
    // call 1 sits in slot 0 here and call 2 in slot 1.
    int32_t libCallId;
    std::vector<std::string> keys;
    bool conferenceTrace;
};

TEST_F(YealinkTest, CallActionsBySlotStates) {
    // The same action depends on the other slot. Terminate with one call up gives 142, but with a
    // second call ringing it gives 147, the key that accept gives. With two calls up, hold gives
    // no key and leaves a trace line instead.
    const std::vector<ActionCase> cases = {
        {"terminate with one up and one ringing",
         CS_UP,
         CS_INCALL_INIT,
         YEALINK_ACTION_TERMINATE,
         0,
         {"Headset A 147"},
         false},
        {"terminate with one up", CS_UP, CS_NONE, YEALINK_ACTION_TERMINATE, 0, {"Headset A 142"}, false},
        {"terminate of a free slot", CS_NONE, CS_NONE, YEALINK_ACTION_TERMINATE, 0, {}, false},
        {"hold in a conference", CS_UP, CS_UP, YEALINK_ACTION_HOLD, 1, {}, true},
        {"resume of slot 1 behind a held slot 0", CS_HOLD, CS_UP, YEALINK_ACTION_RESUME, 1, {}, false},
        {"resume of slot 0", CS_HOLD, CS_NONE, YEALINK_ACTION_RESUME, 0, {"Headset A 130"}, false},
        {"accept", CS_INCALL_INIT, CS_NONE, YEALINK_ACTION_ACCEPT, 0, {"Headset A 147"}, false},
        {"redial", CS_NONE, CS_NONE, YEALINK_ACTION_REDIAL, 0, {"Headset A 131"}, false},
    };
    Attach("a", "Headset A");
    // Brings a call to a state by the keys the program itself would send. CS_HOLD takes three
    // steps: KEY_INCALL, KEY_OFFHOOK, KEY_HOLD. CS_INCALL_INIT stops after the first.
    auto reach = [&](uint8_t callId, uint8_t state) {
        if (state == CS_NONE) return;
        provider.SendHookKey("Headset A", KEY_INCALL, callId, "100", "Ann");
        if (state != CS_INCALL_INIT) provider.SendHookKey("Headset A", KEY_OFFHOOK, callId, nullptr, nullptr);
        if (state == CS_HOLD) provider.SendHookKey("Headset A", KEY_HOLD, callId, nullptr, nullptr);
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        reach(1, c.slot0);
        reach(2, c.slot1);
        // Checks the starting point before the action. Calls take the first free slot, so a case
        // with slot 0 free must leave slot 1 free too, or call 2 would land in slot 0.
        ASSERT_EQ(provider.CallSlot(0).state, c.slot0);
        ASSERT_EQ(provider.CallSlot(1).state, c.slot1);
        // Keys and traces left from reaching the states are dropped, so that only the effect of
        // the action is compared.
        user.keys.clear();
        TraceKeeper::Clear();
        GetSimulator().YealinkCallAction("a", c.libCallId, c.action);
        Pump(provider);
        EXPECT_EQ(user.keys, c.keys);
        EXPECT_EQ(TraceKeeper::Has("ignored during 3pty conference"), c.conferenceTrace);
        // Frees both slots for the next case, whether or not they were used. The state checks at
        // the top of that case would notice a call left over.
        for (uint8_t id : {1, 2}) provider.SendHookKey("Headset A", KEY_ONHOOK, id, nullptr, nullptr);
    }
}

TEST_F(YealinkTest, MuteTwiceGivesOneKeyAndTwoLibraryCalls) {
    Attach("a", "Headset A");
    provider.StartHookDevice("Headset A");
    // The mute needs a call to act on. Call 3 is the only one, so it takes slot 0 although its id
    // is 3.
    provider.SendHookKey("Headset A", KEY_OFFHOOK, 3, "200", "Bob");
    GetSimulator().ClearRecorded();
    GetSimulator().Report("a", headsetlibs::kUsageMute, 1); // the stand-in asks for a mute
    Pump(provider);
    GetSimulator().YealinkCallAction("a", 0, YEALINK_ACTION_MUTE);
    Pump(provider);
    // The first request changes the state and gives key 143. The second finds the provider muted
    // already and gives no key, yet the library is still called both times.
    EXPECT_EQ(user.keys, std::vector<std::string>{"Headset A 143"});
    EXPECT_EQ(Ops(GetSimulator().Recorded("Yealink_MuteCall")),
              (std::vector<std::string>{"Yealink_MuteCall 1 0", "Yealink_MuteCall 1 0"}));
    EXPECT_TRUE(provider.Muted());
    // The program's answer (SetMute with the state the provider holds) sends nothing more.
    provider.SetMute(true);
    EXPECT_EQ(GetSimulator().Recorded("Yealink_MuteCall").size(), 2u);
}

TEST_F(YealinkTest, StartHookDeviceMovesTheAnnouncedCalls) {
    const uint16_t a = Attach("a", "Headset A"), b = Attach("b", "Desk B");
    provider.StartHookDevice("Headset A");
    provider.SendHookKey("Headset A", KEY_INCALL, 1, "100", "Front Desk");
    // KEY_OFFHOOK for a call that never rang makes it an outgoing one, which is why it is
    // announced to the second device with OutgoingCall.
    provider.SendHookKey("Headset A", KEY_OFFHOOK, 2, "200", nullptr);
    GetSimulator().ClearRecorded();
    provider.StartHookDevice("Desk B");
    // The numbers come from Attach, so the expected lines do not depend on how the simulator
    // counts.
    const std::string na = std::to_string(a), nb = std::to_string(b);
    std::vector<std::string> calls = Ops(GetSimulator().Recorded(), "Yealink_");
    std::vector<std::string> announcements;
    // "Call " with its trailing space keeps the calls that begin or end a call on a device and
    // drops the other library calls the switch makes.
    for (const std::string& line : calls)
        if (line.find("Call ") != std::string::npos) announcements.push_back(line);
    // The order matters: both calls end on the old device before the new one hears of them. The
    // library takes name before number, the reverse of SendHookKey, and a null name becomes the
    // empty argument in "1  200".
    EXPECT_EQ(announcements,
              (std::vector<std::string>{"Yealink_TerminateCall " + na + " 0", "Yealink_TerminateCall " + na + " 1",
                                        "Yealink_IncomingCall " + nb + " 0 Front Desk 100",
                                        "Yealink_OutgoingCall " + nb + " 1  200"}));
}

TEST_F(YealinkTest, AnIncomingCallWithoutAMatchingDeviceCallsNothing) {
    Attach("a", "Headset A");
    GetSimulator().ClearRecorded();
    provider.SendHookKey("Speakers", KEY_INCALL, 9, "100", "Ann");
    // The call still occupies a slot although no device fits the name. The provider follows the
    // program's calls independently of the headset.
    EXPECT_EQ(provider.CallSlot(0).state, CS_INCALL_INIT);
    EXPECT_TRUE(GetSimulator().Recorded().empty());
}

// Device records (in callbacks, scans and StartHookDevice), feature arrays, settings and pairing
// lists and texts all go back to the library.
TEST_F(YealinkTest, EverythingTheLibraryHandsOutComesBack) {
    Attach("a", "Headset A");
    Attach("b", "Headset B");
    provider.StartHookDevice("Headset B");
    GetSimulator().Detach("a");
    Pump(provider);
    EXPECT_GE(GetSimulator().Recorded("Yealink_FreeDeviceInfo").size(), 4u);
    // Checked before TearDown calls Uninitialize, so the records have to be given back while the
    // provider runs and not only when it closes.
    EXPECT_EQ(GetSimulator().Outstanding(), 0);
}

// --- Jabra ---

class JabraTest : public VendorProviderTest {
protected:
    void SetUp() override {
        VendorProviderTest::SetUp();
        Load(provider, 0x0B0E);
        GetSimulator().Attach("j", 0x0B0E, 0x0200, "Evolve 75");
        Pump(provider);
        // The audio name is longer than the device's "Evolve 75" and still has to find it.
        provider.StartHookDevice("Evolve 75 Stereo");
        // The calls of load, attach and start are dropped here, so a test's record begins with its
        // own first action.
        GetSimulator().ClearRecorded();
    }
    void TearDown() override {
        provider.Uninitialize();
        VendorProviderTest::TearDown();
    }
    // The device calls of the record, without the questions.
    std::vector<std::string> DeviceCalls() {
        std::vector<std::string> out;
        // Jabra_SetHidWorkingState begins with "Jabra_Set" as well and has to be excluded by name.
        for (const std::string& line : Ops(GetSimulator().Recorded(), "Jabra_"))
            if ((line.rfind("Jabra_Set", 0) == 0 && line.rfind("Jabra_SetHidWorkingState", 0) != 0) ||
                line.rfind("Jabra_GetLock", 0) == 0 || line.rfind("Jabra_ReleaseLock", 0) == 0)
                out.push_back(line);
        // Empties the record, so each use returns only the calls since the previous one. A test
        // that needs the same list twice must keep the result.
        GetSimulator().ClearRecorded();
        return out;
    }
    JabraHeadsetProvider provider;
};

TEST_F(JabraTest, HookPressAndReleaseOnceEach) {
    // Values 1, 1, 0, 0 are two presses and two releases in a row. Only a change of state gives a
    // key: 147 for the first 1 and 148 for the first 0.
    for (uint8_t value : {1, 1, 0, 0}) GetSimulator().Report("j", headsetlibs::kUsageHook, value);
    Pump(provider);
    EXPECT_EQ(user.keys, (std::vector<std::string>{"Evolve 75 147", "Evolve 75 148"}));
}

TEST_F(JabraTest, ReleaseWhileRingingAnswers) {
    // Gives the headset an off-hook state to leave, so the 0 reported below counts as a release
    // and not as a repeat.
    provider.SendHookKey("Evolve 75", KEY_OFFHOOK, 3, "200", nullptr); // the device goes off hook
    provider.SendHookKey("Evolve 75", KEY_INCALL, 4, "100", "Ann");
    GetSimulator().Report("j", headsetlibs::kUsageHook, 0);
    Pump(provider);
    // A release gives 148 otherwise. Here a second call is ringing, so it gives 147, the answering
    // key.
    EXPECT_EQ(user.keys, std::vector<std::string>{"Evolve 75 147"});
}

TEST_F(JabraTest, TheDeviceFollowsTheCallUnderTheLock) {
    provider.SendHookKey("Evolve 75", KEY_INCALL, 4, "100", "Ann");
    // The lock comes first, since the device is set only while the provider holds it. The later
    // steps show no second Jabra_GetLock, because it is kept until the call ends.
    EXPECT_EQ(DeviceCalls(),
              (std::vector<std::string>{"Jabra_GetLock 1", "Jabra_SetRinger 1 1", "Jabra_SetOnline 1 1"}));
    provider.SendHookKey("Evolve 75", KEY_OFFHOOK, 4, nullptr, nullptr);
    // The new state is switched on before the old one is switched off, and the comparison fixes
    // that order. Hold and retrieve below follow the same pattern.
    EXPECT_EQ(DeviceCalls(), (std::vector<std::string>{"Jabra_SetOffHook 1 1", "Jabra_SetRinger 1 0"}));
    provider.SendHookKey("Evolve 75", KEY_HOLD, 4, nullptr, nullptr);
    EXPECT_EQ(DeviceCalls(), (std::vector<std::string>{"Jabra_SetHold 1 1", "Jabra_SetOffHook 1 0"}));
    provider.SendHookKey("Evolve 75", KEY_RETRIEVE, 4, nullptr, nullptr);
    EXPECT_EQ(DeviceCalls(), (std::vector<std::string>{"Jabra_SetOffHook 1 1", "Jabra_SetHold 1 0"}));
    provider.SendHookKey("Evolve 75", KEY_ONHOOK, 4, nullptr, nullptr);
    // The lock is released last, after the device has been set back to idle.
    EXPECT_EQ(DeviceCalls(),
              (std::vector<std::string>{"Jabra_SetOnline 1 0", "Jabra_SetOffHook 1 0", "Jabra_ReleaseLock 1"}));
}

TEST_F(JabraTest, ARefusedLockIsAskedForAgainAfterTheDelay) {
    // Refuses the next two requests: the one made by SendHookKey and the one from the first
    // ProcessEvents. The third is granted.
    GetSimulator().RefuseLock(2);
    provider.SendHookKey("Evolve 75", KEY_INCALL, 4, "100", "Ann");
    // Without the lock there is no Set call at all, only a delayed request to try again.
    EXPECT_EQ(DeviceCalls(), std::vector<std::string>{"Jabra_GetLock 1"});
    EXPECT_EQ(user.delayedRequests, 1);
    // Called directly because Pump ignores delayed requests and would return without trying.
    provider.ProcessEvents(); // the delayed wake-up
    EXPECT_EQ(DeviceCalls(), std::vector<std::string>{"Jabra_GetLock 1"});
    EXPECT_EQ(user.delayedRequests, 2);
    provider.ProcessEvents();
    EXPECT_EQ(DeviceCalls(),
              (std::vector<std::string>{"Jabra_GetLock 1", "Jabra_SetRinger 1 1", "Jabra_SetOnline 1 1"}));
    // Still 2: once the lock is granted, no further delayed wake-up is asked for.
    EXPECT_EQ(user.delayedRequests, 2);
}

TEST_F(JabraTest, MuteWithoutAHookDeviceWaitsForOneAndACall) {
    provider.StopHookDevice("");
    GetSimulator().ClearRecorded();
    // The state is remembered while there is no hook device. It reaches the headset only after a
    // device is started and a call has brought the lock.
    provider.SetMute(true);
    provider.StartHookDevice("Evolve 75");
    EXPECT_TRUE(DeviceCalls().empty()); // no call, no lock: nothing reaches the device
    provider.SendHookKey("Evolve 75", KEY_OFFHOOK, 2, "100", nullptr);
    const std::vector<std::string> calls = DeviceCalls();
    // Only the last call is fixed: the mute follows the lock and the off-hook state that the new
    // call sets.
    EXPECT_EQ(calls.back(), "Jabra_SetMute 1 1");
    // A press on the headset: the state it asks for comes back once as KEY_MIC.
    GetSimulator().Report("j", headsetlibs::kUsageMute, 1);
    Pump(provider);
    EXPECT_EQ(user.keys, std::vector<std::string>{"Evolve 75 143"});
    // The reported 1 is a press and not the wanted state. The provider was muted, so the press
    // unmutes it. Key 143 is the same in both directions, so only Muted() shows which way it went.
    EXPECT_FALSE(provider.Muted());
}

TEST_F(JabraTest, EverythingTheLibraryHandsOutComesBack) {
    GetSimulator().Attach("k", 0x0B0E, 0x0201, "Engage 65");
    Pump(provider);
    provider.StartHookDevice("Engage 65");
    // The log line's text of the load included.
    EXPECT_EQ(GetSimulator().Outstanding(), 0);
}

// The provider hosted by the platform audio device: a refused lock is asked for again when the
// device's 100 ms wake-up (on the test clock) runs ProcessEvents.
class AudioLog : public IInstanceLog {
public:
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return "audio"; }
};
// Ignores the audio callbacks and notes only that Close has completed, which the test waits for
// before it destroys the device.
class PhoneUser : public UAudioPhone {
public:
    void AudioFrame(IAudioPhone*) override {}
    void AudioDeviceList(void*) override {}
    void AudioRouteChanged(const char*) override {}
    void HookKeyReceived(const char*, uint8_t) override {}
    void HookDeviceMsg(const char*, const char*) override {}
    void CloseAudioPhoneComplete() override { closed = true; }
    void AudioDeviceDelayed(const char*, const char*) override {}
    void AudioDeviceOpened(const char*, const char*) override {}
    bool closed = false;
};

TEST_F(VendorProviderTest, ARefusedLockRetriesOnTheDevicesDelayedWakeUp) {
    using namespace platform_audio;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    TestClock clock(mux.get(), 10, 10, 1000);
    ScriptedAudioSystem system;
    Device d;
    d.name = "Evolve 75";
    d.inputUid = "usb-Evolve 75:input";
    d.outputUid = "usb-Evolve 75:output";
    d.inputChannels = d.outputChannels = 1;
    d.inputRate = d.outputRate = 16000;
    d.transport = kTransportUsb;
    // Carries the vendor id 0B0E in hex, the one for which the Jabra provider loads its library.
    d.modelUid = "Evolve 75:0B0E:0001";
    const uint32_t id = system.AddDevice(d);
    system.SetDefaultDevice(Scope::Input, id);
    system.SetDefaultDevice(Scope::Output, id);
    system.Drain();
    // Two simulations describe one headset: the audio system knows it as a sound device and the
    // headset simulator as a Jabra device, linked by the name "Evolve 75".
    GetSimulator().Attach("j", 0x0B0E, 1, "Evolve 75");
    AudioLog log;
    PhoneUser phone;
    // Declared out here because several loop steps share it, but it is created, used and destroyed
    // on the loop only.
    std::unique_ptr<ios_dsp> dsp;
    // Counts the lock requests since the start of the test. Nothing clears the record in between,
    // so 1 means the refused attempt and 2 the retry.
    auto locks = [] { return GetSimulator().Recorded("Jabra_GetLock").size(); };
    driver.Play([&] {
        driver.OnLoop([&] {
            dsp = ios_dsp::Create(mux.get(), &log, 160, &system, std::make_unique<JabraHeadsetProvider>(), nullptr);
            dsp->SetUser(&phone);
        });
        // The load and the first scan run through the library's own threads, so the test waits for
        // the trace line of the arrival.
        ASSERT_TRUE(driver.Await([&] { return TraceKeeper::Has("JABRA.1 DeviceAttached"); }));
        // The library's last callbacks (the first scan's) may still have a wake-up in the pipe, whose
        // ProcessEvents would ask for the lock again before the delayed wake-up could: the library
        // goes idle, and the loop reads the pipe in the round after the one that takes the call.
        ASSERT_TRUE(GetSimulator().WaitUntilIdle());
        driver.OnLoop([] {});
        driver.OnLoop([] {});
        // Set only now that the library and the loop are quiet, so the single refusal meets the
        // request made by the incoming call.
        GetSimulator().RefuseLock(1);
        driver.OnLoop([&] {
            // Forgets the delays of the start-up, so that the check below sees only those asked
            // for from here on.
            clock.Clear();
            dsp->StartHookDevice("usb-Evolve 75:input\nusb-Evolve 75:output");
            dsp->SendHookKey("usb-Evolve 75:input", KEY_INCALL, 4, "100", "Ann");
            // Here, not on the test thread: the wake-up runs 10 ms later, sooner than a loaded
            // machine may run this thread again.
            EXPECT_EQ(locks(), 1u);
        });
        // The program sends no further key, so the second request can only come from the wake-up.
        ASSERT_TRUE(driver.Await([&] { return locks() == 2; }));
        // Exactly one delay of 100 ms: the refusal asked for a single retry.
        driver.OnLoop([&] { EXPECT_EQ(clock.DelaysWithin(100, 100), std::vector<unsigned>{100}); });
        // One entry only, from the granted attempt. The refused one did not reach the ringer.
        EXPECT_EQ(Ops(GetSimulator().Recorded("Jabra_SetRinger")), std::vector<std::string>{"Jabra_SetRinger 1 1"});
        driver.OnLoop([&] { dsp->Close(); });
        // Close finishes later through CloseAudioPhoneComplete, and the object must live until
        // then. The reset that follows runs on the loop like the other uses.
        ASSERT_TRUE(driver.Await([&] { return phone.closed; }));
        driver.OnLoop([&] { dsp.reset(); });
    });
}

// A late callback of a library that outlives its provider finds no provider (it used to find a
// deleted one: the sanitizer stops the test).
TEST_F(VendorProviderTest, ALateCallbackFindsNoDeletedProvider) {
    // dlopen counts references, so this extra handle keeps the library loaded after the provider
    // closes its own, and its callbacks can still run.
    void* keep = ::dlopen((std::string(HEADSET_RESOURCES) + "/libjabra.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(keep, nullptr);
    {
        auto jabra = std::make_unique<JabraHeadsetProvider>();
        Load(*jabra, 0x0B0E);
        GetSimulator().Attach("j", 0x0B0E, 1, "Evolve 75");
        Pump(*jabra);
    } // deleted without Uninitialize
    // The callback for this press runs when no provider exists any more, so the library's callback
    // has to find that out without touching the old object.
    GetSimulator().Report("j", headsetlibs::kUsageHook, 1);
    // Lets the callback finish before the handle is closed, because unloading the library under a
    // running callback would crash.
    EXPECT_TRUE(GetSimulator().WaitUntilIdle());
    ::dlclose(keep);
}

// --- Plantronics ---

class PlantronicsTest : public VendorProviderTest {
protected:
    void SetUp() override {
        VendorProviderTest::SetUp();
        // Attached before the load, unlike in the Yealink and Jabra fixtures, so the device has to
        // be picked up while the runtime starts.
        GetSimulator().Attach("usb/1", 0x047F, 0xAC01, "Savi 8200");
        Load(provider, 0x047F);
        provider.StartHookDevice("Savi 8200 Stereo");
        GetSimulator().ClearRecorded();
    }
    void TearDown() override {
        provider.Uninitialize();
        VendorProviderTest::TearDown();
    }
    // Passes the runtime's raw numbers on. In these tests source 3 carries the call commands
    // (event 1 accepts, 3 holds, 11 mutes) and source 7 with event 0 is the talk press.
    void Event(int32_t source, int32_t event, int32_t callId) {
        GetSimulator().SpokesCallState("usb/1", source, event, callId);
        Pump(provider);
    }
    PlantronicsHeadsetProvider provider;
};

TEST_F(PlantronicsTest, AcceptForAnAnnouncedAndAnUnknownCall) {
    provider.SendHookKey("Savi 8200", KEY_INCALL, 7, "100", "Ann");
    Event(3, 1, 7);
    // Call 8 was never announced by the program. It still takes slot 1 and counts as up, but gives
    // no key, and the slot is marked as not known.
    Event(3, 1, 8);
    EXPECT_EQ(user.keys, std::vector<std::string>{"Savi 8200 147"});
    EXPECT_EQ(provider.CallSlot(0).state, CS_UP);
    EXPECT_EQ(provider.CallSlot(1).state, CS_UP);
    EXPECT_FALSE(provider.CallSlot(1).known);
    // The program naming the headset's call later keeps it silent.
    provider.SendHookKey("Savi 8200", KEY_OFFHOOK, 8, nullptr, nullptr);
    Event(3, 2, 8);
    // The count stays at 1: neither naming call 8 nor the event that follows produces a key.
    EXPECT_EQ(user.keys.size(), 1u);
}

TEST_F(PlantronicsTest, IdleTalkpressHoldInAConferenceAndMuteOnTwice) {
    Event(7, 0, 0);
    EXPECT_EQ(user.keys, std::vector<std::string>{"Savi 8200 147"});
    // Two calls up at once are what the provider treats as a conference, and the hold below is
    // ignored for that reason.
    for (uint8_t id : {1, 2}) provider.SendHookKey("Savi 8200", KEY_OFFHOOK, id, nullptr, nullptr);
    user.keys.clear();
    Event(3, 3, 2);
    EXPECT_TRUE(TraceKeeper::Has("PLANTRONICS HoldCall ignored during 3pty conference"));
    EXPECT_EQ(provider.CallSlot(1).state, CS_UP);
    Event(3, 11, 1);
    Event(3, 11, 1);
    // The second mute event repeats a state already reached, so there is one key for two events.
    EXPECT_EQ(user.keys, std::vector<std::string>{"Savi 8200 143"});
}

TEST_F(PlantronicsTest, ContactsReachTheRuntimeEncoded) {
    provider.SendHookKey("Savi 8200", KEY_INCALL, 1, "2001", "Front Desk");
    provider.SendHookKey("Savi 8200", KEY_OFFHOOK, 2, "ann@example.org", "Ann");
    // The space in the name becomes %20. A plain number goes into the third argument and leaves
    // the fourth empty, while an address with '@' leaves the third empty and fills the fourth.
    EXPECT_EQ(Ops(GetSimulator().Recorded(), "ICallCommand."),
              (std::vector<std::string>{"ICallCommand.incomingCall 1 Front%20Desk 2001 ",
                                        "ICallCommand.outgoingCall 2 Ann  ann@example.org"}));
}

TEST_F(PlantronicsTest, AFifthCallTakesSlotZeroAfterClearingAll) {
    // Fills the four slots with ringing calls. Number and name may both be null.
    for (uint8_t id = 1; id <= 4; id++) provider.SendHookKey("Savi 8200", KEY_INCALL, id, nullptr, nullptr);
    provider.SendHookKey("Savi 8200", KEY_INCALL, 5, nullptr, nullptr);
    EXPECT_TRUE(
        TraceKeeper::Has("PLANTRONICS 5 GetCurrentCall failed, no free call slot CS_INCALL_INIT CS_INCALL_INIT"));
    // Call 5 does not push out just one call: calls 1 to 4 are all forgotten, it takes slot 0, and
    // slots 1 to 3 end up free.
    EXPECT_EQ(provider.CallSlot(0).callId, 5u);
    for (unsigned i = 1; i < 4; i++) EXPECT_EQ(provider.CallSlot(i).state, CS_NONE);
}

TEST_F(PlantronicsTest, ARepeatedArrivalAddsNothing) {
    GetSimulator().Attach("usb/1", 0x047F, 0xAC01, "Savi 8200"); // the runtime reports it again
    Pump(provider);
    // The count includes the arrival from SetUp, which clears the recorded calls but not the
    // trace. So 1 means that the second report was dropped.
    EXPECT_EQ(TraceKeeper::With("CallStateChanged DeviceArrived usb/1").size(), 1u);
    uint16_t product = 0;
    EXPECT_EQ(provider.GetDeviceIds("Savi 8200 Stereo", &product), 0x047F);
    EXPECT_EQ(product, 0xAC01);
}

// KEY_DISC ends the program's call as KEY_ONHOOK does (it left the slot busy while the call was gone).
TEST_F(PlantronicsTest, DiscEndsTheCall) {
    provider.SendHookKey("Savi 8200", KEY_OFFHOOK, 3, "100", nullptr);
    provider.SendHookKey("Savi 8200", KEY_DISC, 3, nullptr, nullptr);
    EXPECT_EQ(provider.CallSlot(0).state, CS_NONE);
    // The three trailing spaces are three empty arguments: the call is ended by its id, without
    // contact details.
    EXPECT_EQ(Ops(GetSimulator().Recorded(), "ICallCommand.").back(), "ICallCommand.terminateCall 3   ");
}

TEST_F(VendorProviderTest, PlantronicsLoadsAndClosesInTheRuntimesOrder) {
    GetSimulator().Attach("usb/2", 0x095D, 0x0110, "Voyager");
    PlantronicsHeadsetProvider provider;
    Load(provider, 0x095D);
    provider.StartHookDevice("Voyager Focus");
    provider.SetMute(true);
    provider.Uninitialize();
    std::vector<std::string> ops;
    // Calls on the device object are left out, so that the list shows only the order of logger,
    // runtime, session and call command.
    for (const std::string& op : Ops(GetSimulator().Recorded()))
        if (op.rfind("IDevice.", 0) != 0) ops.push_back(op);
    // Closing goes back through the opening steps: call command, session, session manager,
    // runtime, and the logger last. The final muteCall 0 comes from Uninitialize, which takes back
    // the mute before it releases the call command.
    EXPECT_EQ(ops, (std::vector<std::string>{"load",
                                             "InitLogger",
                                             "SetLogLevel 2",
                                             "InitSpokesRuntime",
                                             "getSessionManager",
                                             "ISessionManager.registerCallback",
                                             "ISessionManager.registerSession quorPlugin",
                                             "ISession.registerCallback",
                                             "ISessionManager.getUserPreference",
                                             "IUserPreference.setSessionValue 3",
                                             "ISession.getCallCommand",
                                             "ICallCommand.muteCall 0", // StartHookDevice, not muted yet
                                             "ICallCommand.muteCall 1",
                                             "ICallCommand.muteCall 0",
                                             "ICallCommand.release",
                                             "ISession.unregisterCallback",
                                             "ISessionManager.unregisterSession",
                                             "ISession.release",
                                             "ISessionManager.unregisterCallback",
                                             "ShutDownSpokesRuntime",
                                             "StopLogger"}));
    EXPECT_EQ(user.completions, 1);
}

// --- the ring between three library threads and the core thread ---

TEST_F(VendorProviderTest, ThreeLibraryThreadsHandOverRecordsWholeAndInOrder) {
    YealinkHeadsetProvider provider;
    Load(provider, 0x6993);
    GetSimulator().Attach("a", 0x6993, 1, "Headset A");
    Pump(provider);
    // Drops the trace of load and attach, so only lines of the flood are counted below.
    TraceKeeper::Clear();
    constexpr unsigned kThreads = 3, kRecords = 5000;
    ASSERT_TRUE(GetSimulator().YealinkFlood("a", kThreads, kRecords));
    // The core thread reads while the three write.
    while (!GetSimulator().WaitUntilIdle(std::chrono::milliseconds(0)) || user.requests != served) {
        // Read before ProcessEvents for the same reason as in Pump. The loop ends only when the
        // library is idle and no request is open, so no record is left in the ring.
        served = user.requests;
        provider.ProcessEvents();
    }
    // The writers are numbered from 1, so index 0 stays unused. The starting 0 requires the first
    // page of each thread to be at least 1.
    unsigned last[kThreads + 1] = {};
    unsigned handled = 0;
    for (const std::string& line : TraceKeeper::With("ButtonInDataRawHid")) {
        unsigned page = 0, thread = 0, value = 0;
        // Page and thread are printed in hex and the value in decimal. A record mixed from two
        // writers would show up as a bad thread number or a page out of order.
        ASSERT_EQ(std::sscanf(line.c_str(), "YEALINK.1 ButtonInDataRawHid %x %x %u", &page, &thread, &value), 3)
            << line;
        ASSERT_TRUE(thread >= 1 && thread <= kThreads) << line;
        // Greater, not one more, because dropped events leave gaps: pages 5 and then 8 are fine, 8
        // and then 5 are not. The order holds within a thread, not between threads.
        EXPECT_GT(page, last[thread]) << line;
        last[thread] = page;
        handled++;
    }
    // Nothing may vanish unnoticed: of the 15000 records, 14990 handled would need exactly 10
    // counted as dropped.
    EXPECT_EQ(handled + provider.DroppedEvents(), kThreads * kRecords);
    // One trace line per dropped event. The trace was cleared after the load, so this also expects
    // that nothing was dropped before the flood.
    EXPECT_EQ(TraceKeeper::With("YEALINK event ring full, event dropped").size(), provider.DroppedEvents());
    provider.Uninitialize();
}

// --- the feeder's lines ---

TEST(HidFeeder, LinesDriveTheSimulator) {
    GetSimulator().Reset();
    // The lines run in order on one simulator and build on each other: device "a" exists from the
    // first line until its detach, and "b" never does. Replies are compared as exact text, so the
    // order of their fields counts too.
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {R"({"op":"attach","vendor":27027,"product":1,"name":"Headset \"A\"","id":"a"})", R"({"ok":true,"device":1})"},
        {R"({"op":"report","id":"a","usage":32,"value":1})", R"({"ok":true})"},
        {R"({"op":"report","id":"b","usage":32,"value":1})", R"({"ok":false,"error":"no such device"})"},
        {R"({"op":"report","id":"a","usage":32,"value":256})",
         R"({"ok":false,"error":"report needs usage and value"})"},
        {R"({"op":"fail","what":"lock","times":2})", R"({"ok":true})"},
        {R"({"op":"fail","what":"initialize","library":"jabra","on":true})", R"({"ok":true})"},
        {R"({"op":"idle"})", R"({"ok":true})"},
        {R"({"op":"detach","id":"a"})", R"({"ok":true})"},
        {R"({"op":"recorded","library":"yealink"})", R"({"ok":true,"calls":[]})"},
        {R"({"op":"attach","vendor":-1,"product":1,"id":"x"})",
         R"({"ok":false,"error":"attach needs id, vendor and product"})"},
        {R"({"op":"attach"} trailing)", R"({"ok":false,"error":"not a JSON object"})"},
        {R"({"op":"x\ud800"})", R"({"ok":false,"error":"not a JSON object"})"},
        {"", R"({"ok":false,"error":"not a JSON object"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(headsetlibs::RunFeederLine(c.line), c.reply) << c.line;
    // "a" was detached, and the rejected attach lines must not have left a device behind.
    EXPECT_TRUE(GetSimulator().Devices().empty());
    // The "fail" lines leave refused locks and a failing Jabra initialisation set, which must not
    // reach a later test in the same process.
    GetSimulator().Reset();
}

} // namespace vendor_providers_test
