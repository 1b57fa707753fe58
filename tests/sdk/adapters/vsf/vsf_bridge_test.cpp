// The VSF bridge end to end in this process: the factory's loopback listener, one connection adapter per
// client (the VSF client peer), the device library's simulator and its executor, and a registry and a
// hub that record what reaches them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/callcontrol/simulator.h"
#include "sdk/adapters/vsf/vsf_bridge_factory.h"
#include "tests/sdk/adapters/vsf/vsf_peer.h"
#include "tests/sdk/adapters/vsf/vsf_test_support.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/keeping_log.h"

namespace {

using kolt::callcontrol::simulator::GetDeviceSimulator;
using kolt_sdk::softphone_hub::ISPAdapterInterface;
using kolt_sdk::vsfbridge::CVsfBridgeFactory;
using kolt_test::KeepingLog;
using vsf_test::VsfDocument;
using vsf_test::VsfPeer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The registry: every add and removal, in order, by adapter object.
class OrderedRegistry : public kolt_sdk::softphone_hub::ISPFactoryInterface {
public:
    // The list shares ownership, so a listed adapter stays alive at least until its removal, while
    // m_added keeps only the address and is never shortened.
    void AddSPAdapterToFactory(std::shared_ptr<ISPAdapterInterface> adapter) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listed.push_back(adapter);
        m_added.push_back(adapter.get());
    }
    // The removal is recorded before the list is searched, so a removal of an adapter that is not
    // listed, or a second one, still shows up in Removed() and leaves the list as it was.
    void RemoveSPAdapterFromFactory(std::shared_ptr<ISPAdapterInterface> adapter) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_removed.push_back(adapter.get());
        m_listed.erase(std::remove(m_listed.begin(), m_listed.end(), adapter), m_listed.end());
    }
    // Not recorded: the tests set the preferred flag on the adapters themselves, through Each.
    void UpdatePreferredSP(const std::string_view&) override {}

    // Asks each adapter for its name at the time of the call, so a rename after the adding shows
    // here: the same entry reads "" at first and the softphone's name later. The order is that of
    // adding. GetID runs under the lock and must not lead back into the registry.
    std::vector<std::string> ListedIDs() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> ids;
        for (const auto& adapter : m_listed) ids.push_back(adapter->GetID());
        return ids;
    }
    // The action runs on a copy of the list, outside the lock, so it may cause calls into this
    // registry without a deadlock. The copied pointers keep every adapter alive until the loop is
    // over, even if it is removed meanwhile.
    void Each(const std::function<void(ISPAdapterInterface&)>& action) const {
        std::vector<std::shared_ptr<ISPAdapterInterface>> listed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listed = m_listed;
        }
        for (const auto& adapter : listed) action(*adapter);
    }
    size_t Listed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listed.size();
    }
    std::vector<const void*> Added() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_added;
    }
    std::vector<const void*> Removed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_removed;
    }

private:
    // Guards the three lists below; mutable because the const readers lock it too. It is not
    // recursive, so no method here may call another one while holding it.
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ISPAdapterInterface>> m_listed;
    // Addresses for comparison only. An adapter may be gone by the time a test reads them, so they
    // must not be dereferenced.
    std::vector<const void*> m_added;
    std::vector<const void*> m_removed;
};

// The recorded event-handler calls of one operation, as "<softphone> <args...>".
std::vector<std::string> Recorded(const std::string& operation) {
    std::vector<std::string> calls;
    for (const auto& call : GetDeviceSimulator().Recorded(operation)) {
        std::string text = call.target;
        // A call without arguments is the bare softphone name, and an empty argument still adds
        // its space: the arguments "true" and "" give "<softphone> true ", with a blank at the end
        // that the expected texts must have as well.
        for (const auto& arg : call.args) text += " " + arg;
        calls.push_back(text);
    }
    return calls;
}

// Takes exactly the next document and skips nothing, so an unexpected document in between fails
// the name check. A function that returns a value cannot use ASSERT; with no document it records
// the failure and returns an empty one, and the calling test goes on.
VsfDocument Expect(VsfPeer& peer, const std::string& name, milliseconds timeout = milliseconds(10000)) {
    auto document = peer.Next(timeout);
    EXPECT_TRUE(document) << "no " << name;
    if (!document) return {};
    EXPECT_EQ(document->name, name) << document->text;
    return *document;
}

// A VSF document as the desktop client writes it.
std::string Document(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + name + ">";
    // Values go in unescaped, so they must not hold characters such as "<" or "&". The parts keep
    // their order: ReqID "6" in ReqNothingKnown gives
    // <ReqNothingKnown><ReqID>6</ReqID></ReqNothingKnown> after the declaration.
    for (const auto& [key, value] : parts) text += "<" + key + ">" + value + "</" + key + ">";
    return text + "</" + name + ">";
}

// Gives each test a simulator without earlier recordings, a running executor and a bridge
// listening on its own port. The simulator and the peer check are shared by the whole process, so
// whatever a test changes in them has to be undone in TearDown.
class VsfBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetDeviceSimulator().Reset();
        // The executor has to run before the bridge starts, since the tests wait for work of the
        // device library that it carries out.
        executor = std::make_unique<hub_test::LibraryExecutor>();
        ASSERT_TRUE(executor->Running());
        Start(0);
    }
    void TearDown() override {
        // The order matters: the adapters end while the executor still runs, the library then
        // finishes what their logouts queued, and only after that does the executor go. The
        // factory is null when SetUp failed before Start; a test that destroyed the bridge itself
        // makes this a repeated call, which has to be harmless.
        if (factory) factory->DestroyInstance();
        // The check is set through a static function and outlives the factory; a refusal left in
        // place would turn away the peers of the next test.
        CVsfBridgeFactory::SetPeerCheck(nullptr);
        factory.reset();
        GetDeviceSimulator().WaitUntilIdle();
        executor.reset();
        GetDeviceSimulator().Reset();
    }

    // Replaces the factory and the port of the fixture, so a test may call it again after
    // DestroyInstance. A failed ASSERT in here leaves only this method, not the test that called
    // it.
    void Start(int requested) {
        factory = CVsfBridgeFactory::CreateInstance(registry, hub, log, requested);
        auto vsf = std::dynamic_pointer_cast<CVsfBridgeFactory>(factory);
        ASSERT_TRUE(vsf);
        // Read back from the listener, because the port it got can differ from the requested one:
        // 0 names none, and a taken port is replaced.
        port = vsf->GetListenerPort();
        ASSERT_NE(port, 0);
    }

    // A peer that only answers what the test sends, past its greeting.
    std::unique_ptr<VsfPeer> Greeted() {
        auto peer = std::make_unique<VsfPeer>(port, std::vector<std::string>{"--no-answers"});
        EXPECT_TRUE(peer->Connected());
        // The greeting has to be taken off the stream here; otherwise the first Expect of a test
        // would meet it in place of its acknowledgement.
        auto greeting = Expect(*peer, "EvtSocketConnected");
        EXPECT_EQ(greeting.Part("ReturnCode"), "0");
        return peer;
    }

    // Names the softphone and logs it in; returns once the device library heard the login.
    void LogIn(VsfPeer& peer, const std::string& name) {
        // The name has to come first, as the library is told of the login under that name.
        peer.SendRequest("ReqEstablishConnection", {{"SFName", name}});
        Expect(peer, "AckEstablishConnection");
        peer.SendRequest("ReqSFLoggedIn");
        Expect(peer, "AckSFLoggedIn");
        // The acknowledgement arrives before the login itself, which follows after a pause, so the
        // recording has to be polled for. Only this softphone's name is counted, which keeps the
        // wait right when others are logged in too.
        EXPECT_TRUE(hub_test::WaitUntil([&] {
            auto logins = Recorded("SendLoginEvent");
            return std::count(logins.begin(), logins.end(), name) > 0;
        }));
    }

    std::unique_ptr<hub_test::LibraryExecutor> executor;
    std::shared_ptr<KeepingLog> log = std::make_shared<KeepingLog>();
    // Cannot be copied because of its mutex, so the factory works on this very object. It is
    // declared before the factory, and members are destroyed in reverse order, so it outlives it.
    OrderedRegistry registry;
    vsf_test::RecordingHub hub;
    std::shared_ptr<kolt_sdk::softphone_hub::ISPGenericAdapterFactory> factory;
    int port = 0;
};

TEST_F(VsfBridgeTest, GreetsNamesAndLogsInAfterThePauseAndEndsWithThePeer) {
    auto peer = Greeted();
    EXPECT_EQ(registry.ListedIDs(), std::vector<std::string>{""}); // listed before it has a name

    peer->SendRequest("ReqEstablishConnection",
                      {{"ReqID", "41"}, {"SFName", vsf_test::kSoftphone}, {"RedialSupport", "Yes"}});
    auto established = Expect(*peer, "AckEstablishConnection");
    EXPECT_EQ(established.Part("ReqID"), "41");
    EXPECT_EQ(established.Part("SFID"), "0"); // the leading number of the name
    EXPECT_EQ(established.Part("ReturnCode"), "0");
    // Checked without waiting: the adapter must have taken its name before it sends the
    // acknowledgement.
    EXPECT_EQ(registry.ListedIDs(), std::vector<std::string>{vsf_test::kSoftphone});

    // Taken before the request is sent, so the measured time can only be longer than the bridge's
    // own pause, never shorter.
    const auto sent = Clock::now();
    peer->SendRequest("ReqSFLoggedIn", {{"ReqID", "42"}});
    auto loggedIn = Expect(*peer, "AckSFLoggedIn");
    EXPECT_EQ(loggedIn.Part("ReqID"), "42");
    EXPECT_TRUE(Recorded("SendLoginEvent").empty()); // acknowledged before the instance exists
    ASSERT_TRUE(hub_test::WaitUntil([&] { return !Recorded("SendLoginEvent").empty(); }));
    EXPECT_GE(Clock::now() - sent, kolt_sdk::vsfbridge::CVSFImpl::kLoginPause);
    EXPECT_TRUE(
        hub_test::WaitUntil([&] { return hub.Logins() == std::vector<std::string>{vsf_test::kSoftphone + " in"}; }));

    // The peer leaves without ReqSFLoggedOut or ReqTerminateConnection; the bridge has to remove
    // the adapter and log the softphone out by itself. The effects are polled for one by one, so
    // their order among each other is not tested.
    peer->Close();
    EXPECT_TRUE(hub_test::WaitUntil([&] { return registry.Listed() == 0; }));
    EXPECT_TRUE(hub_test::WaitUntil(
        [&] { return Recorded("SendLogoutEvent") == std::vector<std::string>{vsf_test::kSoftphone}; }));
    // The size is tested first, so the second entry is read only once it exists.
    EXPECT_TRUE(hub_test::WaitUntil(
        [&] { return hub.Logins().size() == 2 && hub.Logins()[1] == vsf_test::kSoftphone + " out"; }));
}

TEST_F(VsfBridgeTest, DocumentsAreCutJoinedAndAnsweredInOrder) {
    auto peer = Greeted();
    // Two documents in one send.
    peer->SendRaw(Document("ReqEstablishConnection", {{"ReqID", "1"}, {"SFName", "first"}}) +
                  Document("ReqEstablishConnection", {{"ReqID", "2"}, {"SFName", "second"}}));
    // Both acknowledgements have the same name; only the echoed ReqID tells which request was
    // answered, and thereby the order.
    EXPECT_EQ(Expect(*peer, "AckEstablishConnection").Part("ReqID"), "1");
    EXPECT_EQ(Expect(*peer, "AckEstablishConnection").Part("ReqID"), "2");

    // Two requests of 1.4 KB each in one send: the bridge reads 2048 bytes, then the rest; the second
    // request is joined again and answered whole.
    const std::string icon(1300, 'i');
    // The documents have 1452 and 1453 bytes, 2905 together. A first read of 2048 bytes therefore
    // ends 596 bytes into the second one, in the middle of its icon.
    const std::string pair =
        Document("ReqEstablishConnection", {{"ReqID", "3"}, {"SFName", "third"}, {"SFIconImage", icon}}) +
        Document("ReqEstablishConnection", {{"ReqID", "4"}, {"SFName", "fourth"}, {"SFIconImage", icon}});
    // Guards the premise of this step: a shorter pair would fit into one read and nothing would
    // have to be joined.
    ASSERT_GT(pair.size(), 2048u);
    peer->SendRaw(pair);
    EXPECT_EQ(Expect(*peer, "AckEstablishConnection").Part("ReqID"), "3");
    EXPECT_EQ(Expect(*peer, "AckEstablishConnection").Part("ReqID"), "4");
    // One entry with the latest name: further ReqEstablishConnection requests rename the adapter
    // and do not add another.
    EXPECT_TRUE(hub_test::WaitUntil([&] { return registry.ListedIDs() == std::vector<std::string>{"fourth"}; }));

    // A document split over two sends, the second sent only once the first was read.
    const std::string split = Document("ReqEstablishConnection", {{"ReqID", "5"}, {"SFName", "fifth"}});
    // Counted before the first half is sent, so that a higher count means the bridge has gone on
    // to another receive.
    const int reads = log->Count("calling function to receive data from client");
    // The declaration takes 38 of the 60 characters, so the cut falls inside the root tag, after
    // "<ReqEstablishConnectio". Neither half can be read as a document by itself.
    peer->SendRaw(split.substr(0, 60));
    ASSERT_TRUE(
        hub_test::WaitUntil([&] { return log->Count("calling function to receive data from client") > reads; }));
    peer->SendRaw(split.substr(60));
    EXPECT_EQ(Expect(*peer, "AckEstablishConnection").Part("ReqID"), "5");

    // Bytes without a declaration and an unknown name are dropped unanswered; the connection stays.
    peer->SendRaw("no document here");
    peer->SendRaw(Document("ReqNothingKnown", {{"ReqID", "6"}}));
    // The next document must be the answer to request 7; had the bridge answered either of the two
    // before it, that answer would arrive first and fail the check.
    peer->SendRequest("ReqEstablishConnection", {{"ReqID", "7"}, {"SFName", "seventh"}});
    EXPECT_EQ(Expect(*peer, "AckEstablishConnection").Part("ReqID"), "7");
    EXPECT_TRUE(log->Has("Unknown message received: ReqNothingKnown"));
}

TEST_F(VsfBridgeTest, AnUnfinishedDocumentIsKeptOnlyUpToItsLimit) {
    auto peer = Greeted();
    // The start of a document that never ends, larger than the limit: dropped with a line, and the
    // next request is answered on its own.
    std::string endless = "<?xml version=\"1.0\"?><ReqEstablishConnection><SFIconImage>";
    // The filler alone exceeds the limit by 10 bytes, whatever the length of the opening tags.
    endless += std::string(kolt_sdk::vsfbridge::CVSFImpl::kMaxCarriedDocument + 10, 'x');
    peer->SendRaw(endless);
    // Waits for the drop before sending more; a request sent earlier could be joined to the
    // unfinished text and be lost with it. Only the start of the line is compared, because the
    // rest of it varies.
    ASSERT_TRUE(hub_test::WaitUntil([&] {
        for (const auto& text : log->Texts())
            if (text.rfind("Unfinished XML message of ", 0) == 0) return true;
        return false;
    }));
    peer->SendRequest("ReqEstablishConnection", {{"ReqID", "8"}, {"SFName", "eighth"}});
    EXPECT_EQ(Expect(*peer, "AckEstablishConnection").Part("ReqID"), "8");
}

TEST_F(VsfBridgeTest, TerminateIsTheLastAnswerAndRemovesTheAdapter) {
    auto peer = Greeted();
    LogIn(*peer, vsf_test::kSoftphone);
    // Sent in one piece, so the second request is already on its way when the bridge handles the
    // termination; it must still stay unanswered.
    peer->SendRaw(Document("ReqTerminateConnection", {{"ReqID", "9"}}) +
                  Document("ReqEstablishConnection", {{"ReqID", "10"}, {"SFName", "late"}}));
    EXPECT_EQ(Expect(*peer, "AckTerminateConnection").Part("ReqID"), "9");
    // No document could also mean mere silence; the check after it tells that the connection was
    // really ended.
    EXPECT_FALSE(peer->Next());
    EXPECT_TRUE(peer->Ended());
    EXPECT_TRUE(hub_test::WaitUntil([&] { return registry.Listed() == 0; }));
    EXPECT_TRUE(hub_test::WaitUntil(
        [&] { return Recorded("SendLogoutEvent") == std::vector<std::string>{vsf_test::kSoftphone}; }));
}

TEST_F(VsfBridgeTest, NamesWithoutLettersBecomeNumberedUnknownSoftphones) {
    auto first = Greeted();
    // A name of digits only and, further down, no name at all: both lead to a numbered
    // placeholder.
    first->SendRequest("ReqEstablishConnection", {{"SFName", "1234"}});
    Expect(*first, "AckEstablishConnection");
    auto second = Greeted();
    second->SendRequest("ReqEstablishConnection");
    Expect(*second, "AckEstablishConnection");
    // The registry keeps the order of adding, so the first entry belongs to the first peer.
    auto ids = registry.ListedIDs();
    ASSERT_EQ(ids.size(), 2u);
    const std::string prefix = "Unknown Softphone";
    ASSERT_EQ(ids[0].rfind(prefix, 0), 0u) << ids[0];
    ASSERT_EQ(ids[1].rfind(prefix, 0), 0u) << ids[1];
    // The numbers are compared with each other and not with fixed values, so the test holds
    // wherever the numbering starts. stoi skips leading blanks and throws if no digits follow the
    // prefix.
    EXPECT_EQ(std::stoi(ids[1].substr(prefix.size())), std::stoi(ids[0].substr(prefix.size())) + 1);
}

TEST_F(VsfBridgeTest, JabberReportsItsPresenceAtLogin) {
    auto peer = Greeted();
    // The peer sends no presence request; the "Available" expected below comes from the login
    // alone.
    LogIn(*peer, "Cisco Jabber");
    EXPECT_TRUE(hub_test::WaitUntil(
        [&] { return Recorded("SendPresence") == std::vector<std::string>{"Cisco Jabber Available"}; }));
    // The finder's own lines, as in every adapter that runs one; the last ones when the softphone leaves.
    EXPECT_EQ(log->Count("CJPresenceFinder constructor"), 1) << log->Dump();
    EXPECT_EQ(log->Count("CJ softphone login status: 1"), 1);
    // Destroying the peer ends its connection, which is how the softphone leaves here.
    peer.reset();
    EXPECT_TRUE(hub_test::WaitUntil([&] { return log->Has("CJPresenceFinder destructor"); })) << log->Dump();
    // At least one, since the line may be written more than once on the way out.
    EXPECT_GE(log->Count("CJ softphone login status: 0"), 1);
}

TEST_F(VsfBridgeTest, ThePreferredFlagFromTheHubReachesTheListener) {
    GetDeviceSimulator().AttachHeadset(kolt::callcontrol::simulator::MakeDevice("hs-1", "hs-1-path", 5013, 36));
    auto peer = Greeted();
    // The steps of LogIn are written out here because the request also has to carry RedialSupport.
    peer->SendRequest("ReqEstablishConnection", {{"SFName", vsf_test::kSoftphone}, {"RedialSupport", "Yes"}});
    Expect(*peer, "AckEstablishConnection");
    peer->SendRequest("ReqSFLoggedIn");
    Expect(*peer, "AckSFLoggedIn");
    ASSERT_TRUE(hub_test::WaitUntil([&] { return !Recorded("SendLoginEvent").empty(); }));
    auto adapters = registry.Listed();
    ASSERT_EQ(adapters, 1u);
    // Not preferred: the listener ignores the redial.
    ASSERT_TRUE(GetDeviceSimulator().PressButton(kolt::callcontrol::simulator::HeadsetButton::Redial, "hs-1"));
    // The press is handled asynchronously; without this wait the log might be read before the
    // listener decided.
    GetDeviceSimulator().WaitUntilIdle();
    EXPECT_TRUE(log->Has("Ignoring redial event, since it is not set as preferred SP"));
    // Sets the flag on the adapter directly, in the place of the hub.
    registry.Each([](ISPAdapterInterface& adapter) { adapter.SetIsPreferredSP(true); });
    ASSERT_TRUE(GetDeviceSimulator().PressButton(kolt::callcontrol::simulator::HeadsetButton::Redial, "hs-1"));
    auto redial = peer->Next();
    while (redial && redial->name == "EvtHeadsetConnected") redial = peer->Next(); // one per headset report
    ASSERT_TRUE(redial);
    EXPECT_EQ(redial->name, "EvtRedialLastUser");
    // The id is 1 although this is the second press: the ignored one did not use up a number.
    EXPECT_EQ(redial->Part("IDForResponse"), "1");
    EXPECT_EQ(redial->Part("HeadsetPath"), "hs-1-path");
}

TEST_F(VsfBridgeTest, ALogoutBeforeLoginIsOnlyAcknowledged) {
    auto peer = Greeted();
    peer->SendRequest("ReqSFLoggedOut", {{"ReqID", "12"}});
    auto acknowledgement = Expect(*peer, "AckSFLoggedOut");
    EXPECT_EQ(acknowledgement.Part("ReqID"), "12");
    EXPECT_EQ(acknowledgement.Part("ReturnCode"), "0");
    // Lets the library finish first; an empty recording would prove nothing while work is still
    // queued.
    GetDeviceSimulator().WaitUntilIdle();
    EXPECT_TRUE(Recorded("SendLogoutEvent").empty());
    EXPECT_TRUE(GetDeviceSimulator().Recorded("CreateCallControlInstance").empty());
}

TEST_F(VsfBridgeTest, ALoginPauseHoldsOnlyItsOwnConnection) {
    auto first = Greeted();
    auto second = Greeted();
    // Both peers end the loop with an acknowledged login, so two pauses are running when the third
    // one connects.
    for (auto* peer : {first.get(), second.get()}) {
        peer->SendRequest("ReqEstablishConnection", {{"SFName", peer == first.get() ? "one" : "two"}});
        Expect(*peer, "AckEstablishConnection");
        peer->SendRequest("ReqSFLoggedIn");
        Expect(*peer, "AckSFLoggedIn");
    }
    // Held behind its own login: answered only after the pause, in order.
    first->SendRequest("ReqEstablishConnection", {{"ReqID", "20"}, {"SFName", "one"}});

    auto third = Greeted();
    const auto sent = Clock::now();
    third->SendRequest("ReqEstablishConnection", {{"SFName", "three"}});
    Expect(*third, "AckEstablishConnection");
    // This shows something only while 500 ms is shorter than kLoginPause; a change of that
    // constant has to keep it so.
    EXPECT_LT(Clock::now() - sent, milliseconds(500));

    EXPECT_EQ(Expect(*first, "AckEstablishConnection").Part("ReqID"), "20");
    EXPECT_FALSE(Recorded("SendLoginEvent").empty()); // the held request came after the login
}

TEST_F(VsfBridgeTest, DestroyRemovesEveryAdapterInOrderAndRefusesNewConnections) {
    auto first = Greeted();
    auto second = Greeted();
    // Only the first softphone logs in, so exactly one logout is expected below although two
    // adapters are removed.
    LogIn(*first, "one");
    ASSERT_EQ(registry.Added().size(), 2u);
    factory->DestroyInstance();
    // Compared without waiting: DestroyInstance has to be finished with the removals when it
    // returns. Equal lists mean the same adapters in the order they were added.
    EXPECT_EQ(registry.Removed(), registry.Added());
    // The adapters have ended when it returns: logged out and closed.
    EXPECT_EQ(Recorded("SendLogoutEvent"), std::vector<std::string>{"one"});
    EXPECT_TRUE(first->WaitEnd());
    EXPECT_TRUE(second->WaitEnd());
    EXPECT_FALSE(hub_test::Connects(port));
    factory->DestroyInstance(); // nothing left to do
}

TEST_F(VsfBridgeTest, APeerTheCheckRefusesIsClosedUnanswered) {
    // Takes effect for connections made from now on, although the bridge is already listening;
    // TearDown takes it back.
    CVsfBridgeFactory::SetPeerCheck([](int) { return false; });
    VsfPeer peer(port, {"--no-answers"});
    // The connect itself succeeds, because the refusal comes only after the connection is made;
    // the peer sees it as an end without a greeting.
    ASSERT_TRUE(peer.Connected());
    EXPECT_FALSE(peer.Next());
    EXPECT_TRUE(peer.Ended());
    EXPECT_EQ(registry.Added().size(), 0u);
}

// A plain connection of this process to the bridge; closed with the object.
class RawClient {
public:
    // A failed connect is only remembered and comes out as "not connected" in FirstAnswer, so a
    // test can compare it like the other outcomes.
    explicit RawClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    // The object owns its descriptor; a copy would close it a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // What the bridge does first: "greeted" when it writes, "closed" when it closes unanswered.
    std::string FirstAnswer() {
        if (!m_connected) return "not connected";
        // A close by the other side also makes the socket readable, so poll returns 1 for both
        // outcomes, and "silent" means that neither came within 30 seconds.
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, 30000) != 1) return "silent";
        char byte;
        // MSG_PEEK leaves the byte in the stream, so the call can be repeated. A result of 0 is an
        // orderly close and -1 an error such as a reset; both count as "closed".
        return ::recv(m_fd, &byte, 1, MSG_PEEK) > 0 ? "greeted" : "closed";
    }

private:
    int m_fd;
    bool m_connected = false;
};

TEST_F(VsfBridgeTest, ConnectionsOverTheLimitAreRefusedUntilOneEnds) {
    std::vector<std::unique_ptr<RawClient>> served;
    // Each client waits for its greeting before the next one connects, so all places are certainly
    // taken when the loop ends. The clients stay in the vector, because destroying one frees its
    // place.
    for (size_t i = 0; i < CVsfBridgeFactory::kMaxConnections; ++i) {
        served.push_back(std::make_unique<RawClient>(port));
        ASSERT_EQ(served.back()->FirstAnswer(), "greeted") << i;
    }
    RawClient refused(port);
    EXPECT_EQ(refused.FirstAnswer(), "closed");
    // The limit stands in this text as the literal 64, while the loop uses the constant; if
    // kMaxConnections changes, the text has to follow.
    EXPECT_EQ(log->CountPrefix("Connection refused: 64 VSF connections are served already"), 1) << log->Dump();
    EXPECT_EQ(registry.Listed(), CVsfBridgeFactory::kMaxConnections);

    served.pop_back();
    // The place is free only after the bridge has noticed the close; a peer that connected sooner
    // could still be refused.
    ASSERT_TRUE(hub_test::WaitUntil([&] { return registry.Listed() < CVsfBridgeFactory::kMaxConnections; }));
    auto peer = Greeted(); // a place came free
    LogIn(*peer, vsf_test::kSoftphone);
}

TEST_F(VsfBridgeTest, ATakenPortGivesAnotherThatPeersReach) {
    // Ends the bridge that SetUp started; Start below puts a new one in its place.
    factory->DestroyInstance();
    // Listening on 127.0.0.1 at a port, as another program would.
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the zeroed address is 0, so the system picks a free one, and getsockname writes
    // the choice back into the same structure, in network byte order.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int takenPort = ntohs(address.sin_port);

    // The other socket is still listening during the start and is closed only afterwards, so the
    // requested port cannot be had.
    Start(takenPort);
    ::close(taken);
    EXPECT_NE(port, takenPort);
    // Just one entry: the hub hears of a port that replaced the requested one, but not of the port
    // given for the request of 0 in SetUp.
    EXPECT_EQ(hub.Ports(), std::vector<int>{port});
    EXPECT_TRUE(log->Has("TCP Port Modified to :" + std::to_string(port)));
    auto peer = Greeted();
    peer->SendRequest("ReqEstablishConnection", {{"SFName", vsf_test::kSoftphone}});
    Expect(*peer, "AckEstablishConnection");
}

// --- the softphone's news ---

using kolt::callcontrol::simulator::HeadsetButton;

// The next document that is not a headset report (the library reports each headset more than once).
VsfDocument NextEvent(VsfPeer& peer, const std::string& name) {
    // Like Expect, but for tests with an attached headset, whose reports can come between any two
    // documents. Each report skipped starts a new wait, and everything else must match the name.
    auto document = peer.Next();
    while (document && (document->name == "EvtHeadsetConnected" || document->name == "EvtHeadsetDisconnected"))
        document = peer.Next();
    EXPECT_TRUE(document) << "no " << name;
    if (!document) return {};
    EXPECT_EQ(document->name, name) << document->text;
    return *document;
}

std::vector<std::string> Calls() {
    // Waits first, so that the states are those after all queued events. An entry reads "17
    // Active", and an ended call is no longer in the list.
    GetDeviceSimulator().WaitUntilIdle();
    std::vector<std::string> calls;
    for (const auto& call : GetDeviceSimulator().Calls()) calls.push_back(call.callId + " " + call.state);
    return calls;
}

// Adds an attached headset and a peer that is already logged in, so its tests start with the news
// itself.
class VsfEventsTest : public VsfBridgeTest {
protected:
    void SetUp() override {
        VsfBridgeTest::SetUp();
        GetDeviceSimulator().AttachHeadset(kolt::callcontrol::simulator::MakeDevice("hs-1", "hs-1-path", 5013, 36));
        peer = Greeted();
        LogIn(*peer, vsf_test::kSoftphone);
    }
    // The acknowledgement of one request, past any headset report.
    VsfDocument Ask(const std::string& request, const vsf_test::Parts& parts, const std::string& acknowledgement) {
        peer->SendRequest(request, parts);
        auto answer = NextEvent(*peer, acknowledgement);
        // The acknowledgement may reach the peer before the library has handled the event; after
        // this wait the callers can read the recordings directly.
        GetDeviceSimulator().WaitUntilIdle();
        return answer;
    }
    // Destroyed only with the fixture, after TearDown, so the peer is still connected when the
    // bridge is destroyed.
    std::unique_ptr<VsfPeer> peer;
};

TEST_F(VsfEventsTest, ARingingCallIsAnsweredAndEndedFromTheHeadset) {
    auto ringing = Ask("ReqIncomingCall", {{"CallID", "17"}}, "AckIncomingCall");
    EXPECT_EQ(ringing.Part("CallID"), "17");
    EXPECT_EQ(ringing.Part("ReturnCode"), "0");
    EXPECT_EQ(Recorded("SendIncomingCallEvent"), std::vector<std::string>{vsf_test::kSoftphone + " 17"});
    auto device =
        Ask("ReqActiveDeviceChanged", {{"HSSTATUS", "1"}, {"HeadsetPath", "hs-1-path"}}, "AckActiveDeviceChanged");
    EXPECT_EQ(device.Part("HSSTATUS"), "1");
    // HSSTATUS "1" becomes true, and the path "hs-1-path" is translated to the instance "hs-1".
    EXPECT_EQ(Recorded("SendActiveDeviceChanged"), std::vector<std::string>{vsf_test::kSoftphone + " true hs-1"});

    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::Answer, "hs-1"));
    auto accepted = NextEvent(*peer, "EvtInCallAccepted");
    EXPECT_EQ(accepted.Part("CallID"), "17");
    EXPECT_EQ(accepted.Part("HeadsetPath"), "hs-1-path");
    // The press only informs the softphone; this request is its confirmation that the call was
    // accepted.
    Ask("ReqInCallAccepted", {{"CallID", "17"}}, "AckInCallAccepted");
    EXPECT_EQ(Calls(), std::vector<std::string>{"17 Active"});

    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::End, "hs-1"));
    EXPECT_EQ(NextEvent(*peer, "EvtCallEnded").Part("CallID"), "17");
    // The press's own reports may still be under way after its event reached the peer.
    GetDeviceSimulator().WaitUntilIdle();
    // Clears what the press itself caused, so that the exact comparisons below see only the
    // effects of ReqCallEnded: the mute is lifted and the call is ended.
    GetDeviceSimulator().ClearRecorded();
    Ask("ReqCallEnded", {{"CallID", "17"}}, "AckCallEnded");
    EXPECT_EQ(Recorded("SendMuteStatus"), std::vector<std::string>{vsf_test::kSoftphone + " false"});
    EXPECT_EQ(Recorded("SendEndCallEvent"), std::vector<std::string>{vsf_test::kSoftphone + " 17"});
    EXPECT_TRUE(Calls().empty());
}

TEST_F(VsfEventsTest, OffHookOnAnotherHeadsetOfThePreferredSoftphoneAnswersTheRingingCall) {
    GetDeviceSimulator().AttachHeadset(kolt::callcontrol::simulator::MakeDevice("hs-2", "hs-2-path", 5013, 37));
    registry.Each([](ISPAdapterInterface& adapter) { adapter.SetIsPreferredSP(true); });
    // Makes hs-1 the active headset, so that the press on hs-2 comes from another one.
    Ask("ReqActiveDeviceChanged", {{"HSSTATUS", "1"}, {"HeadsetPath", "hs-1-path"}}, "AckActiveDeviceChanged");
    Ask("ReqIncomingCall", {{"CallID", "17"}}, "AckIncomingCall");
    ASSERT_TRUE(GetDeviceSimulator().PressButton(HeadsetButton::OffHook, "hs-2"));
    // One press gives two events, the accepted call first and the off-hook after it; taking them
    // in turn checks that order too.
    auto accepted = NextEvent(*peer, "EvtInCallAcceptedOnOffhook");
    EXPECT_EQ(accepted.Part("CallID"), "17");
    EXPECT_EQ(accepted.Part("HeadsetPath"), "hs-2-path");
    EXPECT_EQ(NextEvent(*peer, "EvtOffHook").Part("HeadsetPath"), "hs-2-path");
}

TEST_F(VsfEventsTest, AConferenceIsKnownByItsConferenceId) {
    auto started = Ask("ReqStartConfCall", {{"ConfID", "5"}, {"CallID", "abc"}}, "AckStartConfCall");
    EXPECT_EQ(started.Part("ConfID"), "5");
    // With both ids in the request the conference id wins: the library knows the call as 5, and
    // "abc" is not sent back.
    EXPECT_FALSE(started.Has("CallID"));
    // A started conference is reported at once as outgoing and as active, without a further
    // request from the softphone.
    EXPECT_EQ(Recorded("SendOutgoingCallEvent"), std::vector<std::string>{vsf_test::kSoftphone + " 5"});
    EXPECT_EQ(Recorded("SendActiveCallEvent"), std::vector<std::string>{vsf_test::kSoftphone + " 5"});
    // ConfID 0 counts as none.
    auto held = Ask("ReqCallHeld", {{"ConfID", "0"}, {"CallID", "9"}}, "AckCallHeld");
    EXPECT_EQ(held.Part("CallID"), "9");
    EXPECT_FALSE(held.Has("ConfID"));
}

TEST_F(VsfEventsTest, AHeldCallThatFailsEndsInTheLibrary) {
    Ask("ReqOutgoingCall", {{"CallID", "7"}}, "AckOutgoingCall");
    Ask("ReqOutCallAccepted", {{"CallID", "7"}}, "AckOutCallAccepted");
    Ask("ReqCallHeld", {{"CallID", "7"}}, "AckCallHeld");
    EXPECT_EQ(Calls(), std::vector<std::string>{"7 Held"});
    // The failure of a held call must also remove it from the library; the acknowledgement alone
    // would not show that.
    EXPECT_EQ(Ask("ReqCallFailed", {{"CallID", "7"}}, "AckCallFailed").Part("ReturnCode"), "0");
    EXPECT_TRUE(Calls().empty());
}

TEST_F(VsfEventsTest, MuteAndRedialAnswersReachTheLibrary) {
    GetDeviceSimulator().WaitUntilIdle();
    GetDeviceSimulator().ClearRecorded(); // the headset's own mute reports at login
    Ask("ReqMuteHeadset", {}, "AckMuteHeadset");
    EXPECT_EQ(Recorded("SendMuteStatus"), std::vector<std::string>{vsf_test::kSoftphone + " true"});
    Ask("ReqUnmuteHeadset", {}, "AckUnmuteHeadset");
    // The recordings were not cleared in between, so the first mute is still listed and only the
    // last entry counts.
    EXPECT_EQ(Recorded("SendMuteStatus").back(), vsf_test::kSoftphone + " false");

    // Sent without Ask, because no acknowledgement is awaited for these responses. ReturnCode "1"
    // for call 8 ends that call in the library, while "0" for call 9 must not.
    peer->SendRequest("RespRedialLastUser", {{"CallID", "9"}, {"ReturnCode", "0"}});
    peer->SendRequest("RespRedialLastUser", {{"CallID", "8"}, {"ReturnCode", "1"}});
    // Call 9 was sent first, so by the time the end of call 8 is recorded a wrong end of call 9
    // would be seen as well.
    ASSERT_TRUE(hub_test::WaitUntil([&] { return !Recorded("SendEndCallEvent").empty(); }));
    GetDeviceSimulator().WaitUntilIdle();
    EXPECT_EQ(Recorded("SendEndCallEvent"), std::vector<std::string>{vsf_test::kSoftphone + " 8"});
}

TEST_F(VsfEventsTest, AnUnknownDeviceIsReportedWithoutInstance) {
    auto acknowledgement =
        Ask("ReqActiveDeviceChanged", {{"HSSTATUS", "1"}, {"HeadsetPath", "nowhere"}}, "AckActiveDeviceChanged");
    EXPECT_EQ(acknowledgement.Part("HSSTATUS"), "1");
    EXPECT_EQ(acknowledgement.Part("HeadsetPath"), "nowhere");
    EXPECT_EQ(Recorded("SendActiveDeviceChanged"),
              std::vector<std::string>{vsf_test::kSoftphone + " true "}); // no instance
}

TEST_F(VsfEventsTest, StatesAreReportedAndAcknowledged) {
    struct Case {
        std::string request;
        vsf_test::Parts parts;
        std::string acknowledgement;
        // Empty when no library call is checked; the test then looks at the acknowledgement only.
        std::string operation;
        std::string recorded; // "" when nothing is
    };
    // PresentingStatus appears twice because its value is not read as a word: "1" gives true, but
    // the text "true" gives false.
    const std::vector<Case> cases = {
        {"ReqSetPresence", {{"State", "Busy"}}, "AckSetPresence", "SendPresence", vsf_test::kSoftphone + " Busy"},
        {"ReqIMNotification", {}, "AckIMNotification", "SendIMNotification", vsf_test::kSoftphone},
        {"ReqPresentingStatus",
         {{"PresentingStatus", "1"}},
         "AckPresenting",
         "SendPresentingStatus",
         vsf_test::kSoftphone + " true"},
        {"ReqPresentingStatus",
         {{"PresentingStatus", "true"}},
         "AckPresenting",
         "SendPresentingStatus",
         vsf_test::kSoftphone + " false"},
        {"ReqDNDStatus", {{"DNDStatus", "1"}}, "AckDNDStatus", "SendDNDStatus", vsf_test::kSoftphone + " true"},
        {"ReqEnableLogging", {}, "AckEnableLogging", "", ""},
        {"ReqDisableLogging", {}, "AckDisableLogging", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Needed for the exact comparison below: the two PresentingStatus cases share an
        // operation, and the second would otherwise find both entries.
        GetDeviceSimulator().ClearRecorded();
        auto answer = Ask(c.request, c.parts, c.acknowledgement);
        EXPECT_EQ(answer.Part("ReturnCode"), "0");
        EXPECT_FALSE(answer.Has("CallID"));
        if (!c.operation.empty()) {
            EXPECT_EQ(Recorded(c.operation), std::vector<std::string>{c.recorded});
        }
    }
}

TEST_F(VsfEventsTest, SystemInformationOutsideABundleCarriesNoProduct) {
    auto answer = Ask("ReqSystemInformation", {}, "AckSystemInformation");
    EXPECT_EQ(answer.Part("ReturnCode"), "0");
    // The fields are left out altogether, not sent empty.
    EXPECT_FALSE(answer.Has("ProductName"));
    EXPECT_FALSE(answer.Has("ProductVersion"));
    EXPECT_FALSE(answer.Has("FileVersion"));
}

TEST_F(VsfBridgeTest, CallRequestsBeforeLoginAreOnlyAcknowledged) {
    // Built on the plain fixture, since the events fixture would already have logged the softphone
    // in.
    auto peer = Greeted();
    peer->SendRequest("ReqEstablishConnection", {{"SFName", vsf_test::kSoftphone}});
    Expect(*peer, "AckEstablishConnection");
    peer->SendRequest("ReqIncomingCall", {{"CallID", "3"}});
    auto answer = Expect(*peer, "AckIncomingCall");
    // The return code is 0 although nothing is passed on, so the acknowledgement alone does not
    // tell whether the library heard of the call.
    EXPECT_EQ(answer.Part("ReturnCode"), "0");
    peer->SendRequest("ReqMuteHeadset");
    Expect(*peer, "AckMuteHeadset");
    GetDeviceSimulator().WaitUntilIdle();
    EXPECT_TRUE(GetDeviceSimulator().Recorded().size() <= 1u); // at most the platform's own creation
    EXPECT_TRUE(Recorded("SendIncomingCallEvent").empty());
    EXPECT_TRUE(Recorded("SendMuteStatus").empty());
}

} // namespace
