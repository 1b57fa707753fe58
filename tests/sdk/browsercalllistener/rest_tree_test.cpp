// The REST resource tree: string helpers, resource values, the walk, the body reader, the reply writer
// and the resources' request numbers.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/browsercalllistener/rest_api.h"
#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/browsercalllistener/rest_resources.h"
#include "sdk/browsercalllistener/wbcc.h"
#include "sdk/browsercalllistener/wbcc_string_utilities.h"
#include "sdk/browsercalllistener/in_memory_http.h"
#include "tests/support/wbcc_fakes.h"

namespace {

using kolt_sdk::restadapter::RestMessageHandler;
using BrowserCallListener::InMemoryRequest;
using Body = Poco::SharedPtr<Poco::JSON::Object>;

// A null pointer gives "null" and an object without fields "{}", so the tests can tell a body that
// was not read from one that held no object.
std::string Json(const Body& body) {
    if (!body) return "null";
    std::ostringstream out;
    body->stringify(out);
    return out.str();
}

TEST(WBCCVocabularyTest, FixedTextsHaveTheirLengths) {
    // The lengths pin the texts without repeating them. A lost or added character fails here,
    // while another text of equal length would pass.
    EXPECT_EQ(std::strlen(WBCC::SOFTPHONE_STR), 11u);
    EXPECT_EQ(std::strlen(WBCC::SOFTPHONE_NOT_LOGGEDIN), 27u);
    EXPECT_EQ(std::strlen(WBCC::INVALID_JSON_IM_NOTIFICATION), 74u);
    EXPECT_EQ(std::strlen(WBCC::INVALID_JSON_IM_NOTIFICATION_DATA), 82u);
    EXPECT_EQ(std::strlen(WBCC::INVALID_JSON_PRESENTING), 77u);
    EXPECT_EQ(std::strlen(WBCC::INVALID_JSON_PRESENTING_DATA), 85u);
    EXPECT_EQ(std::strlen(WBCC::SZ_INVALID_DND_OPTION), 77u);
    // Fatal, because the two elements are indexed next.
    ASSERT_EQ(WBCC::VALID_WEBSOCKET_VERSIONS.size(), 2u);
    EXPECT_STREQ(WBCC::VALID_WEBSOCKET_VERSIONS[0], "1.0");
    EXPECT_STREQ(WBCC::VALID_WEBSOCKET_VERSIONS[1], "2.0");
}

TEST(WBCCStringUtilitiesTest, LeadingRunsSplitsLowerCaseAndIntegers) {
    // Only the run at the beginning goes, so "/a/" keeps its last slash. A text made of nothing
    // but the character has no end to that run and stays as it is.
    struct {
        std::string in, out;
    } leading[] = {{"//call", "call"}, {"call", "call"}, {"///", "///"}, {"", ""}, {"/a/", "a/"}};
    for (auto& c : leading) {
        std::string text = c.in;
        WBCCStringUtilities::RemoveCharectersAtBegining(text, '/');
        EXPECT_EQ(text, c.out) << c.in;
    }

    std::string text = "a=1?b?c";
    // Filled beforehand to show that the split replaces what the second string held.
    std::string tail = "stale";
    // Cuts at the first delimiter and drops it: "a=1?b?c" becomes "a=1" and "b?c", and the second
    // question mark stays in the tail.
    WBCCStringUtilities::SplitStringFromDelimiter(text, tail, '?');
    EXPECT_EQ(text, "a=1");
    EXPECT_EQ(tail, "b?c");
    text = "whole";
    // Without a delimiter the text stays whole and the tail is emptied, so "b?c" from the split
    // before does not linger.
    WBCCStringUtilities::SplitStringFromDelimiter(text, tail, '?');
    EXPECT_EQ(text, "whole");
    EXPECT_EQ(tail, "");

    std::string lower;
    WBCCStringUtilities::ConvertToLowerString("LoGiN-\xC4Z", lower);
    EXPECT_EQ(lower, "login-\xC4z"); // bytes above 0x7F stay

    // Leading blanks are skipped and reading stops at the first character that is no digit. A text
    // without a number gives 0, which a caller cannot tell from a real zero.
    EXPECT_EQ(WBCCStringUtilities::ConvertStringToInteger(" 42a"), 42);
    EXPECT_EQ(WBCCStringUtilities::ConvertStringToInteger("abc"), 0);
    EXPECT_EQ(WBCCStringUtilities::ConvertStringToInteger("-7"), -7);
}

TEST(RestTreeTest, ResourceValuesAreSignedByteSumsOfTheLowerCasedName) {
    // c, a, l and l are 99 + 97 + 108 + 108 = 412. The capital spelling gives the same sum because
    // the name is lower-cased first.
    EXPECT_EQ(CRestAPI::GetLoweStringValue("call"), 412);
    EXPECT_EQ(CRestAPI::GetLoweStringValue("CALL"), 412);
    EXPECT_EQ(CRestAPI::GetLoweStringValue("login-logout"), 1248);
    EXPECT_EQ(CRestAPI::GetLoweStringValue(""), 0);
    // The byte 0xFF counts as -1, not 255, so the sum is 96. Unsigned bytes would give 352.
    EXPECT_EQ(CRestAPI::GetLoweStringValue("a\xFF"), 97 - 1);
    CRestAPI node("Logging");
    // The node keeps its name as written as well as lower-cased.
    EXPECT_EQ(node.GetRestAPI(), "Logging");
    EXPECT_EQ(node.GetRestAPIL(), "logging");
    EXPECT_EQ(node.GetRestAPIValue(), CRestAPI::GetLoweStringValue("logging"));
}

// A node that records which of its method handlers ran, with the query it was given.
class RecordingNode : public CRestAPI {
public:
    explicit RecordingNode(const std::string& name) : CRestAPI(name) {}
    bool HandlePOST(std::string& query, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) override {
        return Record("POST", query);
    }
    bool HandlePUT(std::string& query, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) override {
        return Record("PUT", query);
    }
    bool HandleDELETE(std::string& query, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) override {
        return Record("DELETE", query);
    }
    bool HandleGET(std::string& query, Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&) override {
        return Record("GET", query);
    }
    // One entry for each call, such as "PUT", or "PUT?a=1&b" when a query came with it.
    std::vector<std::string> calls;

private:
    bool Record(const char* method, const std::string& query) {
        calls.push_back(std::string(method) + (query.empty() ? "" : "?" + query));
        return true;
    }
};

struct WalkFixture {
    WalkFixture() {
        // The order of adding decides which of two nodes with the same word is reached, so call
        // has to come before twin.
        root.AddChildAPI(call);
        root.AddChildAPI(call); // the same object once only
        root.AddChildAPI(twin); // same word, another object: never reached
        root.AddChildAPI(other);
    }
    // Path and query are copies, because HandleRequest takes both by reference and needs variables
    // it may change.
    std::vector<std::string> Walk(const std::string& method, std::string path, std::string query = "") {
        // Cleared first, so the result holds this walk alone. One entry also proves that adding
        // the same node twice did not register it twice.
        call->calls.clear();
        InMemoryRequest request(method, "/x");
        root.HandleRequest(path, query, request, request.Response());
        EXPECT_TRUE(twin->calls.empty());
        EXPECT_FALSE(request.Response().sent()); // the recording nodes write nothing
        return call->calls;
    }
    CRestAPI root{"Phone1"};
    std::shared_ptr<RecordingNode> call = std::make_shared<RecordingNode>("call");
    std::shared_ptr<RecordingNode> twin = std::make_shared<RecordingNode>("Call");
    // The same four letters in another order also sum to 412. A walk that compared only the values
    // would reach this node.
    std::shared_ptr<RecordingNode> other = std::make_shared<RecordingNode>("lalc"); // same value as "call"
};

TEST(RestTreeTest, TheWalkMatchesWordsCaseInsensitivelyAndStopsAtDoubledSlashes) {
    WalkFixture tree;
    using Calls = std::vector<std::string>;
    // One slash after the word is allowed, while a slash before it or a second one behind it
    // leaves no match. Methods count only in capitals, and PATCH and HEAD have no handler.
    // "call/more" finds nothing because call has no children.
    struct {
        const char* method;
        const char* path;
        Calls expected;
    } cases[] = {
        {"PUT", "call", {"PUT"}},
        {"PUT", "CALL", {"PUT"}},
        {"GET", "call/", {"GET"}},
        {"DELETE", "Call/", {"DELETE"}},
        {"POST", "call", {"POST"}},
        {"PUT", "call//", {}},
        {"PUT", "/call", {}},
        {"PATCH", "call", {}},
        {"HEAD", "call", {}},
        {"put", "call", {}},
        {"PUT", "call/more", {}},
        {"PUT", "calls", {}},
        {"PUT", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tree.Walk(c.method, c.path), c.expected) << c.method << " " << c.path;
    EXPECT_TRUE(tree.other->calls.empty()); // equal value, other word
    // The query arrives unchanged, with neither its "=" nor its "&" interpreted.
    EXPECT_EQ(tree.Walk("PUT", "call", "a=1&b"), Calls{"PUT?a=1&b"});

    // The fixture still holds the node after its removal, so its record can be used further on.
    tree.root.RemoveChildAPI(tree.call);
    tree.root.RemoveChildAPI(tree.call); // no longer a child: nothing changes
    tree.call->calls.clear();
    std::string path = "call";
    std::string query;
    InMemoryRequest request("PUT", "/x");
    // Called directly instead of through Walk, which expects that twin is never reached.
    tree.root.HandleRequest(path, query, request, request.Response());
    EXPECT_EQ(tree.twin->calls, Calls{"PUT"}); // now the first with that word
}

TEST(RestTreeTest, ChildrenGoLastAddedFirstAndSharedOnesSurvive) {
    std::vector<std::string> ended;
    struct Noting : CRestAPI {
        Noting(const std::string& name, std::vector<std::string>& ended) : CRestAPI(name), m_ended(ended) {}
        // Writes the name down as the node is destroyed. The vector is held by reference and has
        // to outlive each node, which its place at the top of the test ensures.
        ~Noting() override { m_ended.push_back(GetRestAPI()); }
        std::vector<std::string>& m_ended;
    };
    auto kept = std::make_shared<Noting>("kept", ended);
    {
        CRestAPI root("root");
        root.AddChildAPI(std::make_shared<Noting>("first", ended));
        root.AddChildAPI(kept);
        root.AddChildAPI(std::make_shared<Noting>("last", ended));
    }
    // The names appear in the reverse of the order in which they were added. "kept" is missing
    // because the test's own pointer still holds it when the root goes.
    EXPECT_EQ(ended, (std::vector<std::string>{"last", "first"}));
}

// The body reader, each case a request as a client sends it.
TEST(RestTreeTest, BodiesAreReadWholeReducedOrNotAtAll) {
    // "null" stands for a body that yields no object at all and "{}" for valid JSON of another
    // kind. A body with comments goes through a second reader that copies known fields only:
    // Unknown is dropped, CallID "12" becomes the number 12 and true the text "true". The
    // direction "incoming" is left out, whereas "Outgoing" is kept.
    struct {
        const char* name;
        std::string body;
        bool withLength;
        std::string expected;
    } cases[] = {
        {"object", R"({"CallID":"7","Other":{"x":[1]}})", true, R"({"CallID":"7","Other":{"x":[1]}})"},
        {"chunked", R"({"CallID":"7"})", false, "null"},
        {"empty", "", true, "null"},
        {"array", "[1,2]", true, "{}"},
        {"boolean", "true", true, "{}"},
        {"neither reader", "abc", true, "null"},
        {"commented",
         "/* softphone */ {\"Unknown\":1, \"CallID\":\"12\", \"Event\":\"CallHold\", \"HSSTATUS\":3,"
         " \"RedialSupport\":true, \"CallDirection\":\"incoming\"} // end",
         true, R"({"CallID":12,"Event":"CallHold","HSSTATUS":3,"RedialSupport":"true"})"},
        {"commented, outgoing", "{\"CallDirection\":\"Outgoing\"}//", true, R"({"CallDirection":"Outgoing"})"},
        // "CallID" comes 12th in the copy: what comes before it stays, what comes after it is missing.
        {"letters as CallID",
         "{\"Event\":\"E\", \"SPName\":\"P\", \"CallID\":\"abc\", \"Mute\":\"Yes\", \"ConfID\":4}/**/", true,
         R"({"Event":"E","SPName":"P"})"},
        {"nested too deep", "//\n" + std::string(1025, '[') + std::string(1025, ']'), true, "null"},
    };
    for (const auto& c : cases) {
        // Without the length header the reader does not learn how much to take, so the chunked
        // case gives "null" although its JSON is valid.
        InMemoryRequest request("PUT", "/x", c.body, c.withLength);
        EXPECT_EQ(Json(CRestAPI::_GetRequestJsonData(request)), c.expected) << c.name;
    }
}

TEST(RestTreeTest, TheBodyEndsAtAZeroByteOrWhereItStoppedArriving) {
    // The zero byte is added as a single character, since a literal with the byte inside would be
    // cut off there when made into a string. What follows it is no JSON, so the result shows that
    // parsing stopped before "tail".
    const std::string text = std::string(R"({"CallID":"1"})") + '\0' + "tail";
    InMemoryRequest zero("PUT", "/x", text);
    EXPECT_EQ(Json(CRestAPI::_GetRequestJsonData(zero)), R"({"CallID":"1"})");

    InMemoryRequest shorter("PUT", "/x", R"({"CallID":"2"})");
    // Announces 100 bytes where only 14 come. The reader uses what arrived and does not reject the
    // body for being short.
    shorter.setContentLength(100);
    EXPECT_EQ(Json(CRestAPI::_GetRequestJsonData(shorter)), R"({"CallID":"2"})");

    // More than the reader takes: nothing is read.
    InMemoryRequest huge("PUT", "/x", R"({"CallID":"3"})");
    // The body itself is small and valid, so the announced length alone, one byte over the limit,
    // makes the reader refuse.
    huge.setContentLength(CRestAPI::kMaxBodyBytes + 1);
    EXPECT_EQ(Json(CRestAPI::_GetRequestJsonData(huge)), "null");
    // The stream still stands at its beginning, so the length was checked before the first read.
    EXPECT_EQ(huge.stream().tellg(), 0);
}

TEST(RestTreeTest, RepliesAreAnEmptySuccessOrAChunkedErrorBody) {
    CRestAPI node("call");
    InMemoryRequest failed("PUT", "/x");
    // The text goes out twice, as the reason phrase of the status line and as ErrorString. ErrorID
    // is the numeric value of the code, here 12.
    EXPECT_TRUE(node.SendResponse(failed.Response(), Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
                                  WBCC::WBCC_NO_CALL_HANDLER, "Call handler is not set."));
    auto& response = failed.Response();
    EXPECT_EQ(response.Sends(), 1);
    EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
    EXPECT_EQ(response.getReason(), "Call handler is not set.");
    EXPECT_TRUE(response.getChunkedTransferEncoding());
    EXPECT_EQ(response.getContentType(), "application/json");
    EXPECT_EQ(response.Body(), R"({"ErrorID":12,"ErrorString":"Call handler is not set."})");

    InMemoryRequest done("PUT", "/x");
    EXPECT_TRUE(node.SendResponse(done.Response(), Poco::Net::HTTPResponse::HTTP_OK, WBCC::WBCC_SUCCESS, ""));
    EXPECT_EQ(done.Response().getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
    // The empty text replaces the standard phrase, so the status line carries no "OK".
    EXPECT_EQ(done.Response().getReason(), "");
    EXPECT_FALSE(done.Response().getChunkedTransferEncoding());
    // A success announces neither a length nor chunks, in contrast to the error reply above.
    EXPECT_FALSE(done.Response().hasContentLength());
    EXPECT_EQ(done.Response().Body(), "");
}

// Records the request numbers the resources hand over, and answers with result and text.
class RecordingMessageHandler : public RestMessageHandler {
public:
    // The return value decides the reply: 0 becomes status 200 and another code, such as 5,
    // becomes 400 with an error body. The text is passed back through the reference.
    int HandleMessage(WBCC::WBCCEvents event, Body data, std::string& text) override {
        events.push_back(event);
        // Turned into text at once, so the record does not depend on what happens to the object
        // afterwards.
        bodies.push_back(Json(data));
        text = resultText;
        return result;
    }
    std::vector<int> events;
    std::vector<std::string> bodies;
    int result = 0;
    std::string resultText;
};

// Every resource, under a root, in the order the softphone's root adds them.
template <class Handler>
std::unique_ptr<CRestAPI> ResourceTree(Handler* handler) {
    using namespace kolt_sdk::restadapter;
    // Each resource gets the same handler pointer and does not own it, so the handler must outlive
    // the returned tree. The tests declare it first for that reason.
    auto root = std::make_unique<CRestAPI>("root");
    root->AddChildAPI(std::make_shared<SFLoginLogOutAPI>(handler));
    root->AddChildAPI(std::make_shared<CallAPI>(handler));
    root->AddChildAPI(std::make_shared<ConferenceCallAPI>(handler));
    root->AddChildAPI(std::make_shared<ConferenceCallHoldAPI>(handler));
    root->AddChildAPI(std::make_shared<ConferenceCallResumeAPI>(handler));
    root->AddChildAPI(std::make_shared<HoldCallAPI>(handler));
    root->AddChildAPI(std::make_shared<ResumeCallAPI>(handler));
    root->AddChildAPI(std::make_shared<MuteAPI>(handler));
    root->AddChildAPI(std::make_shared<CallRejectedAPI>(handler));
    root->AddChildAPI(std::make_shared<CallFailedAPI>(handler));
    root->AddChildAPI(std::make_shared<RedialAPI>(handler));
    root->AddChildAPI(std::make_shared<MuteStatusAPI>(handler));
    root->AddChildAPI(std::make_shared<DeviceChangeAPI>(handler));
    root->AddChildAPI(std::make_shared<EnableDisableLoggingAPI>(handler));
    root->AddChildAPI(std::make_shared<CDNDStatusAPI>(handler));
    root->AddChildAPI(std::make_shared<DNDIncomingCallAcceptAPI>(handler));
    root->AddChildAPI(std::make_shared<SystemInformationAPI>(handler));
    root->AddChildAPI(std::make_shared<OffhookAPI>(handler));
    root->AddChildAPI(std::make_shared<SetPresenceAPI>(handler));
    root->AddChildAPI(std::make_shared<CPresentingAPI>(handler));
    root->AddChildAPI(std::make_shared<CIMNotificationAPI>(handler));
    return root;
}

// The number a word and method must hand to the message handler, kept as an int so that it
// compares directly with the recorded events.
struct Route {
    const char* method;
    const char* word;
    int event;
};

// Three tests walk this table. A word may serve several methods, each with its own number: call
// has 2, 3 and 4. Some words are written in mixed case or capitals and must match all the same.
// The numbers 15, 16, 18 and 24 have no row.
const Route kRoutes[] = {
    {"POST", "login-logout", 0}, {"DELETE", "login-logout", 1},
    {"POST", "call", 2},         {"PUT", "call", 3},
    {"DELETE", "call", 4},       {"POST", "confcall", 5},
    {"DELETE", "confcall", 6},   {"PUT", "confhold", 7},
    {"PUT", "confresume", 8},    {"PUT", "holdcall", 9},
    {"PUT", "resumecall", 10},   {"DELETE", "callrejected", 11},
    {"PUT", "mute", 12},         {"PUT", "callfailed", 13},
    {"PUT", "redial", 14},       {"PUT", "mutestatus", 17},
    {"PUT", "offhook", 19},      {"POST", "LOGGING", 20},
    {"DELETE", "logging", 21},   {"POST", "DNDIncomingCallAccepted", 22},
    {"PUT", "devicechange", 23}, {"PUT", "SystemInformation", 25},
    {"PUT", "SetPresence", 26},  {"PUT", "IMNotification", 27},
    {"PUT", "Presenting", 28},   {"PUT", "DNDStatus", 29},
};

TEST(RestResourcesTest, EachWordAndMethodHandsItsRequestNumberOn) {
    RecordingMessageHandler handler;
    auto root = ResourceTree(&handler);
    for (const Route& route : kRoutes) {
        handler.events.clear();
        handler.bodies.clear();
        InMemoryRequest request(route.method, "/x", R"({"CallID":"9"})");
        // Path and query are made anew for each row, because HandleRequest takes them by
        // reference.
        std::string path = route.word;
        std::string query = "q=1";
        root->HandleRequest(path, query, request, request.Response());
        // Fatal, because front() below needs an entry. Comparing the whole list also shows that
        // one request reaches the handler exactly once.
        ASSERT_EQ(handler.events, std::vector<int>{route.event}) << route.method << " " << route.word;
        // Logging out reads no body.
        EXPECT_EQ(handler.bodies.front(), route.event == 1 ? "null" : R"({"CallID":"9"})") << route.word;
        // The handler's result is still 0 here, which gives an empty success for each row.
        EXPECT_EQ(request.Response().getStatus(), Poco::Net::HTTPResponse::HTTP_OK) << route.word;
        EXPECT_EQ(request.Response().Body(), "") << route.word;
    }
    // Methods a resource does not serve write nothing and reach no handler.
    handler.events.clear();
    // The first element names std::pair and sets the type of the list; the braces after it are
    // converted to that type. The words are all known, but with methods they have no handler for.
    for (auto [method, word] : {std::pair{"GET", "call"},
                                {"POST", "mute"},
                                {"PUT", "confcall"},
                                {"GET", "redial"},
                                {"PUT", "login-logout"},
                                {"PATCH", "holdcall"}}) {
        InMemoryRequest request(method, "/x");
        std::string path = word;
        std::string query;
        root->HandleRequest(path, query, request, request.Response());
        EXPECT_FALSE(request.Response().sent()) << method << " " << word;
    }
    EXPECT_TRUE(handler.events.empty());
}

TEST(RestResourcesTest, AFailedRequestAnswersItsCodeAndTextAsAnErrorBody) {
    RecordingMessageHandler handler;
    // The code appears only in the body as ErrorID, while the HTTP status is 400.
    handler.result = 5;
    handler.resultText = "Softphone is not Logged In.";
    auto root = ResourceTree(&handler);
    InMemoryRequest request("PUT", "/x");
    std::string path = "holdcall";
    std::string query;
    root->HandleRequest(path, query, request, request.Response());
    EXPECT_EQ(handler.bodies, std::vector<std::string>{"null"}); // no body: an empty pointer
    EXPECT_EQ(request.Response().getStatus(), Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
    EXPECT_EQ(request.Response().getReason(), "Softphone is not Logged In.");
    EXPECT_EQ(request.Response().Body(), R"({"ErrorID":5,"ErrorString":"Softphone is not Logged In."})");

    // A success keeps the handler's text as reason phrase.
    handler.result = 0;
    handler.resultText = "done";
    InMemoryRequest ok("PUT", "/x");
    // Set again because the first walk had the variable by reference and may have shortened it.
    path = "holdcall";
    root->HandleRequest(path, query, ok, ok.Response());
    EXPECT_EQ(ok.Response().getReason(), "done");
}

TEST(RestResourcesTest, WithoutAHandlerEveryServedMethodAnswersCode12) {
    // The handler type is written out because a null pointer gives the template nothing to deduce
    // it from.
    auto root = ResourceTree<RestMessageHandler>(nullptr);
    for (const Route& route : kRoutes) {
        InMemoryRequest request(route.method, "/x", "{}");
        std::string path = route.word;
        std::string query;
        root->HandleRequest(path, query, request, request.Response());
        // The answer is an error reply and not silence, so a client can tell a served word without
        // a handler from a word or method that does not exist.
        EXPECT_EQ(request.Response().getStatus(), Poco::Net::HTTPResponse::HTTP_BAD_REQUEST) << route.word;
        EXPECT_EQ(request.Response().getReason(), "Call handler is not set.") << route.word;
        EXPECT_EQ(request.Response().Body(), R"({"ErrorID":12,"ErrorString":"Call handler is not set."})");
    }
}

TEST(RestResourcesTest, WordTests) {
    using namespace kolt_sdk::restadapter;
    EXPECT_TRUE(SFLoginLogOutAPI::IsSFLoginLogoutAPI("LOGIN-Logout"));
    // These tests compare the whole word, ignoring case only. A slash at the end counts as a
    // difference here, whereas the walk through the tree accepts one, as in "call/".
    EXPECT_FALSE(SFLoginLogOutAPI::IsSFLoginLogoutAPI("login-logout/"));
    EXPECT_FALSE(SFLoginLogOutAPI::IsSFLoginLogoutAPI("login"));
    EXPECT_TRUE(ConferenceCallAPI::IsConferenceCAllAPI("ConfCall"));
    EXPECT_TRUE(ConferenceCallHoldAPI::IsConferenceCallHoldAPI("CONFHOLD"));
    EXPECT_TRUE(ConferenceCallResumeAPI::IsConferenceCallResumeAPI("confresume"));
    EXPECT_FALSE(ConferenceCallResumeAPI::IsConferenceCallResumeAPI("confhold"));
}

// The softphone's own root holds every resource word: each served method gets a reply.
TEST(RestResourcesTest, TheSoftphoneRootServesEveryWord) {
    // The root gets the owner by reference, so the owner is declared first and destroyed last.
    wbcc_test::RecordingSFHandler owner;
    kolt_sdk::restadapter::CRestHandler root("Phone1", "Phone1", owner, nullptr);
    for (const Route& route : kRoutes) {
        if (route.event <= 1) continue; // logging in and out are the handler's own tests
        InMemoryRequest request(route.method, "/x", "{}");
        std::string path = route.word;
        std::string query;
        root.HandleRequest(path, query, request, request.Response());
        // Exactly one send proves that the word is present and its method served. The status is
        // left open, as a request with an empty object may well be answered with an error.
        EXPECT_EQ(request.Response().Sends(), 1) << route.method << " " << route.word;
    }
}

} // namespace
