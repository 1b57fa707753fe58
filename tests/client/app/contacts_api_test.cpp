// Contact search and lookup from a web application to the address book of this platform and
// back: the providers on the launcher API's bus client (against a scripted relay end), the platform
// adapter's messages, the shell answering from "contacts.json" and the core's result entry points.
#include "client/app/contacts_api_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/app/launcher_api_handler.h"
#include "client/core/debug.h"
#include "client/service/clientsockets.h"
#include "client/shell/headless_shell.h"
#include "client/shell/ios_main.h"
#include "platform/contacts/address_book.h"
#include "tests/support/api_relay_end.h"
#include "tests/support/loop_driver.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace {

// Each part that is present gets a leading space and the parts are joined by newlines. That keeps
// an empty source (a lone space) apart from a missing one (nothing at all), so splitting can
// restore null and "" correctly.
TEST(ContactsKeyTest, KeyNamesTheRequesterAndSplitsBack) {
    const struct {
        const char *client, *consumer, *src;
        const char* key;
    } cases[] = {
        {"@web-1", "c7", "q1", " @web-1\n c7\n q1"},
        {"@web-1", "c7", nullptr, " @web-1\n c7\n"},
        {nullptr, "c7", "", "\n c7\n "},
        {nullptr, nullptr, nullptr, "\n\n"},
        {"a b", " c", "\n", " a b\n  c\n \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contacts_requester_key(c.client, c.consumer, c.src), c.key);
        std::optional<std::string> client, consumer, src;
        if (std::string(c.src ? c.src : "").find('\n') != std::string::npos) continue; // not ours to split
        ASSERT_TRUE(contacts_split_key(c.key, &client, &consumer, &src)) << c.key;
        EXPECT_EQ(client, c.client ? std::optional<std::string>(c.client) : std::nullopt);
        EXPECT_EQ(consumer, c.consumer ? std::optional<std::string>(c.consumer) : std::nullopt);
        EXPECT_EQ(src, c.src ? std::optional<std::string>(c.src) : std::nullopt);
    }
    std::optional<std::string> a, b, c;
    // A key needs all three parts: one newline yields only two, and an empty or null key is
    // refused as well.
    EXPECT_FALSE(contacts_split_key(" x\n y", &a, &b, &c));
    EXPECT_FALSE(contacts_split_key("", &a, &b, &c));
    EXPECT_FALSE(contacts_split_key(nullptr, &a, &b, &c));
}

// A null src leaves the member out entirely. The arguments are pasted in without escaping, so msg
// must be finished JSON and the other texts must not contain quotes.
std::string request(const char* api, const char* src, const std::string& msg) {
    return std::string(R"({"mt":"ApiRequest","apiId":")") + api + R"(","client":"@web-1","consumer":"c7",)" +
           (src ? std::string(R"("src":")") + src + "\"," : std::string()) + R"("msg":)" + msg + "}";
}

// Compared as plain text, so the member order here has to match the provider's output exactly. The
// "@local-1" in it is the name the relay hands out on connecting.
std::string result(const char* api, const char* src, const std::string& msg) {
    return std::string(R"({"mt":"ApiResult",)") + (src ? std::string(R"("src":")") + src + "\"," : std::string()) +
           R"("apiId":")" + api + R"(","provider":"@local-1","consumer":"c7","client":"@web-1","msg":)" + msg + "}";
}

// The relay end plays the web side. A request passes from it through the launcher API's providers
// to the platform, which posts a message for the shell; the shell answers from the book, and the
// core events carry the answer back the same way. Relay, service and core work belong on the loop
// thread, which the helpers take care of.
class ContactsApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::GetInstance();
        // The ring is shared by the tests, so messages left over from an earlier one must not
        // reach this shell.
        forms_ring().Drain();
        // A search for "an" finds Anna by her name, but the second entry only by the company
        // "Anvil".
        std::ofstream(folder / "contacts.json")
            << R"({"contacts":[{"id":"7","givenname":"Anna","sn":"Berg","phones":[{"label":"work","number":"+49 89 123"}]},)"
               R"({"id":"8","givenname":"Bert","sn":"Ernst","company":"Anvil"}]})";
        path = folder / "a";
        // Relay and service are given the same local path, so the relay is created before the
        // service that connects there.
        relay = std::make_unique<RelayEnd>(loop.get(), ud.get(), &log, path);
        relay->onAccept = [this] { relay->Send(R"({"mt":"Info","name":"@local-1"})"); };
        LauncherApiHandlerService::Settings settings;
        settings.password = "pw";
        settings.title = "tabulo test";
        settings.localPath = path.c_str();
        service = std::make_unique<LauncherApiHandlerService>(loop.get(), ud.get(), &args, settings);
        AppStartInfo info;
        info.appName = "launcherapi";
        info.appDomain = "";
        service->AppStart(info);
        // contacts_start needs the handler that AppStart creates, so a missing one has to end the
        // setup here.
        ASSERT_NE(service->Handler(), nullptr);
        contacts_start(service->Handler(), &platform);
    }

    void TearDown() override {
        // This also runs after a failed setup, when the service may not exist yet. By now its
        // instances must be gone, and it is released before the relay it talked to.
        if (service) {
            EXPECT_FALSE(service->HasInstances());
        }
        service.reset();
        relay.reset();
    }

    void Play(std::function<void()> script) { play_then_close_relay(driver, *relay, script); }
    // The shell answers what the core asked, the core runs the answers; on the loop thread.
    void Pump() {
        shell.DrainMessages();
        // Dispatches until the position stops moving: returned positions 1, 2, 2 run two events
        // and end. The position is kept in the fixture, so the next call carries on from there.
        for (uint32_t next = platform.CoreEventDispatch(readPosition); next != readPosition;
             next = platform.CoreEventDispatch(readPosition))
            readPosition = next;
    }
    bool AwaitRelay(const std::string& what) {
        // Nothing else drives the shell and the core events, so each check pumps first; without
        // that a request would never be answered.
        return driver.Await([&] {
            Pump();
            return relay->Saw(what);
        });
    }
    void FromWeb(const std::string& text) {
        driver.OnLoop([&] { relay->Send(text); });
    }
    std::string Received() {
        // The relay adds to its text on the loop thread, so the copy is made there rather than
        // read from the test thread.
        std::string copy;
        driver.OnLoop([&] { copy = relay->received; });
        return copy;
    }

    // Declared first and so destroyed last, because the members below are built on this loop. The
    // service stands at the end and goes first.
    TaskLoop loop;
    LoopDriver driver{loop.get()};
    TestInstanceLog log{"contacts_api_test"};
    TempFolder folder;
    ios_main platform{loop.get(), folder.path};
    HeadlessShell shell{folder.path};
    uint32_t readPosition = 0;
    std::unique_ptr<ISocketProvider> ud{CreateUDSocketProvider()};
    std::string path;
    std::unique_ptr<RelayEnd> relay;
    AppServiceStartArgs args;
    std::unique_ptr<LauncherApiHandlerService> service;
};

const char SEARCH[] = "com.quorvalinde.search";
const char LOOKUP[] = "com.quorvalinde.phonelookup";

TEST_F(ContactsApiTest, SearchAndLookupAnswersReturnToTheirClientConsumerAndSource) {
    Play([&] {
        ASSERT_TRUE(AwaitRelay(
            R"({"mt":"RegisterApi","apiId":"com.quorvalinde.search","provider":"@local-1","title":"Local Contacts"})"));
        // Both registrations are awaited before any request, so that a provider is there to
        // receive it.
        ASSERT_TRUE(AwaitRelay(
            R"({"mt":"RegisterApi","apiId":"com.quorvalinde.phonelookup","provider":"@local-1","title":"Local Contacts"})"));
        FromWeb(request(SEARCH, "q1", R"({"mt":"Search","search":"an"})"));
        // SearchResult closes an answer, so once it has arrived all the hits can be checked in a
        // single copy.
        ASSERT_TRUE(AwaitRelay(result(SEARCH, "q1", R"({"mt":"SearchResult"})")));
        const std::string got = Received();
        const size_t anna =
            got.find(result(SEARCH, "q1",
                            R"({"mt":"SearchInfo","dn":"Anna Berg","relevance":2000,"type":"contact","adjust":true,)"
                            R"("contact":{"givenname":"Anna","sn":"Berg","telephonenumber":["+49 89 123"]}})"));
        ASSERT_NE(anna, std::string::npos) << got;
        // "Bert Ernst" by his company; both before the end, in the book's order
        const size_t bert = got.find(R"("dn":"Bert Ernst")");
        EXPECT_LT(anna, bert);
        // A missing hit would be npos, the largest size, and so fail this comparison instead of
        // passing unnoticed.
        EXPECT_LT(bert, got.find(R"({"mt":"SearchResult"})"));

        // no source: the answer goes to client and consumer without one
        FromWeb(request(SEARCH, nullptr, R"({"mt":"Search","search":"nobody"})"));
        ASSERT_TRUE(AwaitRelay(result(SEARCH, nullptr, R"({"mt":"SearchResult"})")));

        // The number is dialled in national form: without the prefix 0 and with country 49, 089123
        // becomes +4989123, which equals the stored "+49 89 123" once the spaces are dropped.
        FromWeb(request(LOOKUP, "l1",
                        R"({"mt":"Lookup","lookup":"089123","prefixIntl":"00","prefixNtl":"0","prefixExt":"0",)"
                        R"("area":"89","country":"49"})"));
        ASSERT_TRUE(AwaitRelay(result(LOOKUP, "l1", R"({"mt":"LookupResult"})")));
        EXPECT_EQ(occurrences(Received(),
                              R"("src":"l1","apiId":"com.quorvalinde.phonelookup","provider":"@local-1",)"
                              R"("consumer":"c7","client":"@web-1","msg":{"mt":"LookupInfo","dn":"Anna Berg")"),
                  1u)
            << Received();

        // requests that are not ours to answer: nothing; the barrier shows they were handled
        FromWeb(request(SEARCH, "bad1", R"({"mt":"Search"})"));
        FromWeb(request(SEARCH, "bad2", R"({"mt":"Find","search":"anna"})"));
        FromWeb(request(SEARCH, "bad3", R"({"search":"anna"})"));
        FromWeb(request(LOOKUP, "bad4", R"({"mt":"Lookup","prefixIntl":"00"})"));
        FromWeb(request(LOOKUP, "bad5", R"({"mt":"Search","search":"anna"})"));
        // A valid search that finds nobody, sent last: its closing message shows that the five
        // before it have been dealt with.
        FromWeb(request(SEARCH, "barrier", R"({"mt":"Search","search":"zzz"})"));
        ASSERT_TRUE(AwaitRelay(result(SEARCH, "barrier", R"({"mt":"SearchResult"})")));
        // The open-ended "bad prefix covers all five sources at once.
        EXPECT_EQ(occurrences(Received(), R"("src":"bad)"), 0u);
    });
}

TEST_F(ContactsApiTest, NoResultReachesTheWebOnceShutdownStarted) {
    Play([&] {
        ASSERT_TRUE(AwaitRelay(R"("apiId":"com.quorvalinde.phonelookup","provider":"@local-1","title")"));
        // the question is on its way to the shell when the launcher API stops
        FromWeb(request(SEARCH, "late", R"({"mt":"Search","search":"anna"})"));
        // Takes the question out of the ring without handing it to the shell, so the only answers
        // are those the test injects below.
        ASSERT_TRUE(driver.Await([&] {
            for (const FormsMessage& m : forms_ring().Drain())
                if (m.name == "forms_contacts_search") return true;
            return false;
        }));
        // All in one turn of the loop: directly after Stop the instances are unreachable, and a
        // result that arrives before they are deleted must be dropped.
        driver.OnLoop([&] {
            service->Handler()->Stop();
            EXPECT_EQ(ContactsSearchApiProvider::Instance(), nullptr);
            EXPECT_EQ(ContactsLookupApiProvider::Instance(), nullptr);
            contacts_search_result(" @web-1\n c7\n late", R"({"mt":"SearchResult"})");
        });
        // the providers are gone (deleted by their removal steps): results still find nothing
        ASSERT_TRUE(driver.Await([&] { return !service->HasInstances(); }));
        driver.OnLoop([&] {
            contacts_search_result(" @web-1\n c7\n late", R"({"mt":"SearchResult"})");
            contacts_lookup_result(" @web-1\n c7\n late", R"({"mt":"LookupResult"})");
        });
    });
    // Checked after Play has closed the relay, so an answer sent late would be included.
    EXPECT_EQ(occurrences(relay->received, "ApiResult"), 0u) << relay->received;
}

} // namespace

namespace {

TEST(ContactPhotoTest, TheShellReadsOnlyTheFileTheEntryNames) {
    TempFolder folder;
    std::ofstream(folder / "anna.png") << "anna-picture";
    std::ofstream(folder / "contacts.json")
        << R"({"contacts":[{"id":"7","givenname":"Anna","photo":"anna.png"},{"id":"8","givenname":"Bo"}]})";
    HeadlessShell shell(folder.path);
    // picture addresses carry the record id hex-encoded
    EXPECT_EQ(shell.ContactPhoto(contacts::photo_resource("file/7")), std::optional<std::string>("anna-picture"));
    // An entry without a photo gives nothing, although another entry's picture lies in the same
    // folder.
    EXPECT_FALSE(shell.ContactPhoto(contacts::photo_resource("file/8")));   // no picture of its own
    EXPECT_FALSE(shell.ContactPhoto("/contactsphoto../anna.png"));          // a path is no id
    EXPECT_FALSE(shell.ContactPhoto("/contactsphoto/../../contacts.json")); // nor is this
    // The picture file itself stays, so the empty answer below shows that a photo is reached
    // through the book as it is now, not through an earlier reading.
    std::filesystem::remove(folder / "contacts.json");
    EXPECT_FALSE(shell.ContactPhoto(contacts::photo_resource("file/7"))); // without a book there is none
}

} // namespace
