// REST requests from the listener's HTTP(S) servers to a softphone's tree: the path grammar, the
// softphone path, the hand-off to the executor with its bounded wait, and the requests refused before it.

#include <gtest/gtest.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/callcontrol/callcontrol_sdk.h"
#include "sdk/browsercalllistener/call_events.h"
#include "sdk/browsercalllistener/in_memory_http.h"
#include "sdk/browsercalllistener/wbcc_manager.h"
#include "sdk/browsercalllistener/wbcc_manager_impl.h"
#include "sdk/common/common_utilities.h"
#include "sdk/common/task_executor.h"
#include "tests/support/keeping_log.h"
#include "tests/support/quiet_platform.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"
#include "tests/support/wbcc_fakes.h"

namespace {

using BrowserCallListener::InMemoryRequest;
using kolt_sdk::common_utils::CKOLTTaskExecutor;
using Poco::Net::HTTPResponse;

constexpr int kHTTP = 41085;
constexpr int kHTTPS = 41082;

// Every event queued for a softphone the factory made, as text, oldest first.
std::vector<std::string> Queued(wbcc_test::FakeWBCCFactory& factory, const std::string& name) {
    std::vector<std::string> texts;
    // The flag is false where a test looks up a softphone that should exist and true where it
    // wants one made. An unknown name therefore gives an empty list here instead of creating the
    // softphone.
    auto root = factory.GetRESTSFHandler(false, name);
    if (!root) return texts;
    auto queue = std::dynamic_pointer_cast<kolt_sdk::restadapter::CCallEvents>(root->GetCallEvents());
    for (const auto& event : queue->TakeEvents()) {
        std::ostringstream out;
        event.stringify(out);
        texts.push_back(out.str());
    }
    return texts;
}

// Each test builds its router on the log and factory held here and then asks the factory what
// arrived. gtest makes a new fixture for each test, so softphones of one test are unknown to the
// next.
class RestRouterTest : public ::testing::Test {
protected:
    // Routes one in-memory request on this thread: the status sent, 0 for none.
    int Route(BrowserCallListener::WBCCManagerImpl& router, const std::string& method, const std::string& target,
              const std::string& body = "", std::string* reply = nullptr) {
        // The request carries its own response, so both live until the result has been read. Zero
        // can stand for an unanswered request because it is no HTTP status.
        InMemoryRequest request(method, target, body);
        router.handleRequest(request, request.Response());
        EXPECT_LE(request.Response().Sends(), 1);
        if (reply) *reply = request.Response().Body();
        return request.Response().sent() ? request.Response().getStatus() : 0;
    }

    kolt_test::TempRoot root;
    std::shared_ptr<kolt_test::KeepingLog> log = std::make_shared<kolt_test::KeepingLog>();
    // Routers and the manager get this by address and must not outlive it. The routers are locals
    // of the test bodies, and the derived fixture resets its manager in TearDown, before the
    // members go.
    wbcc_test::FakeWBCCFactory factory;
};

TEST_F(RestRouterTest, PathsRouteToTheSoftphoneOrAreLeftUnanswered) {
    BrowserCallListener::WBCCManagerImpl router(&factory, log);
    const std::string login = R"({"SPName":"x"})";
    struct Case {
        const char* method;
        const char* target;
        int status;
        // A null here checks nothing by itself; the names that must not appear are listed after
        // the loop.
        const char* created; // the softphone that exists afterwards, or null
    };
    // The two leading words match in either case and with repeated slashes between them, while the
    // softphone's name is taken as written. The query is cut off first, so "Phone3?x=1" makes
    // Phone3. A slash after the name makes the rest a resource path: "Phone1/" names an empty
    // resource and stays unanswered although Phone1 exists. The last row needs the first, which
    // made Phone1.
    const Case cases[] = {
        {"POST", "/HOLMGARDIA/CallController/Phone1", 200, "Phone1"},
        {"POST", "//holmgardia///callcontroller//Phone2", 200, "Phone2"},
        {"POST", "/holmgardia/callcontroller/Phone3?x=1", 200, "Phone3"},
        {"GET", "/", 503, nullptr},
        {"PUT", "/Other/x", 503, nullptr},
        {"GET", "/other", 0, nullptr},
        {"GET", "/favicon.ico", 0, nullptr},
        {"POST", "/holmgardia/other/Phone4", 0, nullptr},
        {"POST", "/holmgardia/callcontroller", 0, nullptr},
        {"POST", "/holmgardia/callcontroller/", 0, nullptr},
        {"post", "/holmgardia/callcontroller/Phone5", 0, nullptr},
        {"GET", "/holmgardia/callcontroller/Phone6", 0, nullptr},
        {"DELETE", "/holmgardia/callcontroller/Phone7", 0, nullptr},
        {"POST", "/holmgardia/callcontroller/Phone8/Login-Logout", 200, "Phone8"},
        {"POST", "/holmgardia/callcontroller/Phone9/login-logout/", 0, nullptr},
        {"PUT", "/holmgardia/callcontroller/Phone10/call", 0, nullptr},
        {"POST", "/holmgardia/callcontroller/Phone1/", 0, "Phone1"},
    };
    // One router serves all rows, so softphones made by earlier rows are still there for later
    // ones.
    for (const Case& c : cases) {
        EXPECT_EQ(Route(router, c.method, c.target, login), c.status) << c.method << " " << c.target;
        if (c.created) {
            EXPECT_NE(factory.Owner(c.created), nullptr) << c.target;
        }
    }
    // "phone1" shows that the name is not lower-cased as the words before it are, and "Phone3?x=1"
    // that the query never becomes part of a name. The others belong to rows with a wrong word,
    // method or ending.
    for (const char* never : {"Phone4", "Phone5", "Phone6", "Phone7", "Phone9", "Phone10", "phone1", "Phone3?x=1"}) {
        EXPECT_EQ(factory.Owner(never), nullptr) << never;
    }
    EXPECT_EQ(factory.Owner("Phone8")->Calls().size(), 2u); // registered and connected

    // A second POST finds the softphone the first made; a resource path of a known one reaches its tree,
    // its query text with it.
    const auto made = factory.GetRESTSFHandler(false, "Phone1");
    EXPECT_EQ(Route(router, "POST", "/holmgardia/callcontroller/Phone1"), 200);
    // Comparing the pointers shows that the second POST left the same object in place, which equal
    // names alone would not prove.
    EXPECT_EQ(factory.GetRESTSFHandler(false, "Phone1"), made);
    std::string reply;
    EXPECT_EQ(Route(router, "GET", "/holmgardia/callcontroller/Phone1/CallEvents?since=1", "", &reply), 200);
    // The list is present but empty, since nothing has been queued for Phone1. The path wrote the
    // resource as "CallEvents", so its word is matched without regard to case too.
    EXPECT_EQ(reply, R"({"CallEvents":[]})");
}

TEST_F(RestRouterTest, DeleteEndsASoftphoneTheRouterObtainedOnce) {
    BrowserCallListener::WBCCManagerImpl router(&factory, log);
    EXPECT_EQ(Route(router, "POST", "/holmgardia/callcontroller/Phone1"), 200);
    EXPECT_EQ(Route(router, "DELETE", "/holmgardia/callcontroller/Phone1"), 200);
    // The factory still knows the owner after the DELETE, so its calls can be read. The single
    // entry also shows that the plain POST, which carried no login, had called nothing on it.
    EXPECT_EQ(factory.Owner("Phone1")->Calls(),
              (std::vector<wbcc_test::OwnerCall>{{"RESTSoftPhoneUnRegister", {"false"}}}));
    // A browser that still polls learns of the end from this event, which the DELETE leaves in the
    // softphone's queue.
    EXPECT_EQ(Queued(factory, "Phone1"),
              std::vector<std::string>{R"({"Event":"ListenerClosed","Reason":"REASON FOR SHUTDOWN"})"});
    // The factory still has Phone1 at this point, so the missing answer comes from the router's
    // own record of the softphones it obtained.
    EXPECT_EQ(Route(router, "DELETE", "/holmgardia/callcontroller/Phone1"), 0); // forgotten
    // A softphone that logged in through its resource is kept as well.
    EXPECT_EQ(Route(router, "POST", "/holmgardia/callcontroller/Phone2/login-logout", R"({"SPName":"x"})"), 200);
    // The doubled slash before the name is skipped for DELETE as it is for POST.
    EXPECT_EQ(Route(router, "DELETE", "/holmgardia/callcontroller//Phone2"), 200);
}

// The bridge fails while a request runs: the request is refused, the service goes on.
class ThrowingFactory : public wbcc_test::FakeWBCCFactory {
public:
    // Overriding the lookup puts the exception in the middle of the router's work, at the point
    // where it asks for the softphone.
    std::shared_ptr<kolt_sdk::restadapter::CRestHandler> GetRESTSFHandler(bool, const std::string&) override {
        throw std::runtime_error("bridge gone");
    }
};

TEST_F(RestRouterTest, AnExceptionInARoutingTaskIsLoggedAndRefusedWithCodeOne) {
    ThrowingFactory throwing;
    BrowserCallListener::WBCCManagerImpl router(&throwing, log);
    std::string reply;
    // Route returns normally here, so the exception does not leave handleRequest. Its text comes
    // back in the error body and also goes to the log.
    EXPECT_EQ(Route(router, "POST", "/holmgardia/callcontroller/Phone1", "", &reply), 400);
    EXPECT_EQ(reply, R"({"ErrorID":1,"ErrorString":"bridge gone"})");
    EXPECT_TRUE(log->Has("exception occured: bridge gone")) << log->Dump();
}

// ---- over the listener's servers ----

class RestOverHttpTest : public RestRouterTest {
protected:
    // The order matters: the executor is built on the platform's task executor, and the manager's
    // servers hand their requests to that executor. A failed ASSERT here makes gtest skip the test
    // body, so no test talks to servers that did not start.
    void SetUp() override {
        // The executor is one static instance for the process, so one left by an earlier test has
        // to go before a new one is made on this platform.
        CKOLTTaskExecutor::DestroyExecutorInstance();
        platform = kolt::callcontrol::sdk::CreatePlatformInterface(logger, listener, true);
        ASSERT_NE(platform, nullptr);
        CKOLTTaskExecutor::CreateExecutorInstance(platform->GetTaskExecutor());
        manager = std::make_unique<BrowserCallListener::CWBCCManager>(log, &factory, 1, 2, 3, 4);
        ASSERT_TRUE(manager->StartServices());
    }
    // Takes down in the reverse order of SetUp. The servers stop first, so no request can post to
    // an executor that is gone, and the platform goes last because the executor was built on its
    // task executor.
    void TearDown() override {
        manager.reset();
        CKOLTTaskExecutor::DestroyExecutorInstance();
        platform.reset();
    }
    // Waits until every task posted before has run.
    static void Drain() {
        // The task shares ownership of the promise. If the wait below runs out, this function
        // returns while the task is still queued, and a promise on the stack would be gone when it
        // runs.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        // This marks the end of the earlier tasks only because the executor runs tasks one after
        // the other in the order they were posted.
        CKOLTTaskExecutor::AddTask([done] { done->set_value(); });
        ASSERT_EQ(future.wait_for(kolt_test::kWaitLimit), std::future_status::ready);
    }

    // One request on session: the status, with the body in reply; throws what the client throws.
    static int Exchange(Poco::Net::HTTPClientSession& session, const std::string& method, const std::string& target,
                        const std::string& body = "", std::string* reply = nullptr, const std::string& fetchSite = "") {
        Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
        // An empty value leaves the header out altogether, as a client that is not a browser does.
        // The tests that pass no site rely on such requests being accepted.
        if (!fetchSite.empty()) request.set("Sec-Fetch-Site", fetchSite);
        // The length is set even for an empty body. It tells the server where the request ends, so
        // that the connection can carry another one.
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        std::string text;
        // Reads the body to its end even when the caller does not want it, because unread bytes
        // would stand in front of the next response on the same session.
        Poco::StreamCopier::copyToString(in, text);
        if (reply) *reply = text;
        return response.getStatus();
    }

    // The platform is created with these two, so they are declared before it and destroyed after
    // it.
    kolt_test::QuietLogger logger;
    kolt_test::QuietListener listener;
    std::unique_ptr<kolt::callcontrol::sdk::IPlatformInterface> platform;
    std::unique_ptr<BrowserCallListener::CWBCCManager> manager;
};

TEST_F(RestOverHttpTest, ASoftphoneLogsInReportsAndPollsOverOneConnection) {
    Poco::Net::HTTPClientSession session("127.0.0.1", kHTTP);
    // Ten seconds and no microseconds. A request that is never answered then fails the test
    // instead of hanging it.
    session.setTimeout(Poco::Timespan(10, 0));
    const std::string base = "/holmgardia/callcontroller/Web";
    EXPECT_EQ(Exchange(session, "POST", base + "/login-logout", R"({"SPName":"Web"})"), 200);
    EXPECT_EQ(Exchange(session, "PUT", base + "/holdcall", R"({"CallID":"4"})"), 200);
    std::string reply;
    EXPECT_EQ(Exchange(session, "PUT", base + "/holdcall", R"({})", &reply), 400);
    EXPECT_EQ(reply,
              R"({"ErrorID":11,"ErrorString":"Invalid Json Message. Json Message doesn't contain call id field."})");
    // The event is queued from the test's thread and fetched by the poll over the connection.
    // These arguments give an InCallRejected event for call 7.
    factory.GetRESTSFHandler(false, "Web")->SendCallEndEvent("7", true, false);
    EXPECT_EQ(Exchange(session, "GET", base + "/callevents", "", &reply), 200);
    EXPECT_EQ(reply, R"({"CallEvents":[{"CallID":"7","CallType":"Normal","Event":"InCallRejected"}]})");
    // CallHeld for call 4 is still the last call, although a second holdcall followed. The request
    // without a CallID was thus turned down before it reached the owner.
    EXPECT_EQ(factory.Owner("Web")->Calls().back(), (wbcc_test::OwnerCall{"CallHeld", {"4"}}));
}

TEST_F(RestOverHttpTest, HttpsServesTheSameRoutes) {
    // The listener's own certificate serves as the trusted authority. The client does check what
    // the server presents, so the handshake fails if it is not signed by that file's certificate.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_CLIENT_USE, "", "",
        kolt_sdk::common_utils::CCommonUtilities::getSDKPath() + "cert/local.crt", Poco::Net::Context::VERIFY_RELAXED);
    Poco::Net::HTTPSClientSession session("127.0.0.1", kHTTPS, context);
    session.setTimeout(Poco::Timespan(10, 0));
    EXPECT_EQ(Exchange(session, "POST", "/holmgardia/callcontroller/Secure"), 200);
    EXPECT_NE(factory.Owner("Secure"), nullptr);
}

TEST_F(RestOverHttpTest, PagesOfOtherSitesAndOversizedBodiesAreRefusedBeforeTheExecutor) {
    // Each value gets a session of its own, so what the server does with the connection after a
    // refusal cannot disturb the next request.
    for (const char* site : {"cross-site", "same-site"}) {
        Poco::Net::HTTPClientSession session("127.0.0.1", kHTTP);
        session.setTimeout(Poco::Timespan(10, 0));
        EXPECT_EQ(Exchange(session, "POST", "/holmgardia/callcontroller/Page", "", nullptr, site), 403) << site;
    }
    // A plain POST of this path would have made the softphone, so its absence shows that the
    // refusal came before any routing.
    EXPECT_EQ(factory.Owner("Page"), nullptr);
    Poco::Net::HTTPClientSession session("127.0.0.1", kHTTP);
    session.setTimeout(Poco::Timespan(10, 0));
    // The same header with another value passes, so the refusal depends on what the header says
    // and not on its presence.
    EXPECT_EQ(Exchange(session, "POST", "/holmgardia/callcontroller/Own", "", nullptr, "same-origin"), 200);

    // Announced over 1 MiB: refused without a byte of it read.
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", kHTTP));
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    // 1048577 is 1024 * 1024 + 1, one byte over 1 MiB. A raw socket sends the head alone, and the
    // answer has to come while the announced body is still outstanding.
    const std::string head = "PUT /holmgardia/callcontroller/Own/holdcall HTTP/1.1\r\nHost: x\r\n"
                             "Content-Length: 1048577\r\n\r\n";
    socket.sendBytes(head.data(), static_cast<int>(head.size()));
    char buffer[64] = {};
    const int got = socket.receiveBytes(buffer, sizeof buffer - 1);
    // Twelve characters are the length of "HTTP/1.1 413". A closed connection or a shorter read
    // gives an empty string, so the comparison fails without looking at bytes that never came.
    EXPECT_EQ(std::string(buffer, got > 12 ? 12 : 0), "HTTP/1.1 413");
}

TEST_F(RestOverHttpTest, AnUnansweredRequestClosesAtOnceWithoutAStatusLine) {
    Poco::Net::HTTPClientSession session("127.0.0.1", kHTTP);
    // Longer than the keep-alive wait would be: a held connection times out instead of closing.
    session.setTimeout(Poco::Timespan(10, 0));
    // Poco throws this type when the connection ends before any response arrives. A timeout throws
    // another type and would fail the check.
    EXPECT_THROW(Exchange(session, "GET", "/other"), Poco::Net::NoMessageException);
}

TEST_F(RestOverHttpTest, ALateTaskWorksOnItsOwnCopyAfterTheRequestWasGivenUp) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Blocks the executor until the promise is set, so the login's task waits in line behind it.
    // The shared future is copied into the task and does not depend on this scope.
    CKOLTTaskExecutor::AddTask([gate] { gate.wait(); });
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", kHTTP);
        session.setTimeout(Poco::Timespan(10, 0));
        // The pool thread gives up after its 3 s wait and closes the connection unanswered.
        EXPECT_THROW(Exchange(session, "POST", "/holmgardia/callcontroller/Late/login-logout", R"({"SPName":"Late"})"),
                     Poco::Net::NoMessageException);
    }
    // Released only after the client has seen its connection close and its session is gone, so the
    // login's task can start no earlier than that.
    release.set_value();
    Drain();
    // The task ran after its request and response were gone, on the copy it shares.
    ASSERT_NE(factory.Owner("Late"), nullptr);
    // Two calls are what an ordinary login makes on the owner, so the path and the body were both
    // still readable in the late task.
    EXPECT_EQ(factory.Owner("Late")->Calls().size(), 2u);
    Poco::Net::HTTPClientSession session("127.0.0.1", kHTTP);
    session.setTimeout(Poco::Timespan(10, 0));
    // One request given up does not block the next: the executor is free again and the softphone
    // is found.
    EXPECT_EQ(Exchange(session, "POST", "/holmgardia/callcontroller/Late"), 200);
}

// Debian's python3 plays a softphone over each secure and plain server; its own checks must all pass.
TEST_F(RestOverHttpTest, APythonSoftphoneWorksOverHttpAndHttps) {
    const std::string ca = kolt_sdk::common_utils::CCommonUtilities::getSDKPath() + "cert/local.crt";
    const std::pair<const char*, int> servers[] = {{"http", kHTTP}, {"https", kHTTPS}};
    for (const auto& [scheme, port] : servers) {
        // The names become "Pyhttp" and "Pyhttps". Both runs share one factory, so a common name
        // would mix their calls and events.
        const std::string name = std::string("Py") + scheme;
        // Queued before the softphone logs in: its first poll still gets it.
        factory.GetRESTSFHandler(true, name)->SendCallHoldEvent("3");
        // REST_SOFTPHONE_PY has to be a string literal defined by the build. The script's error
        // output is joined to its standard output, so a failed check is printed with the exit
        // status below.
        const std::string command = std::string("/usr/bin/python3 ") + REST_SOFTPHONE_PY + " " + scheme + " " +
                                    std::to_string(port) + " " + name + " '" + ca +
                                    "' 2>&1"; // the folder may hold blanks
        // The deleter closes the pipe and reaps the child if the test leaves early.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, got);
        // The pointer is released because the test needs the exit status pclose returns, and the
        // deleter must not close the stream a second time.
        EXPECT_EQ(::pclose(pipe.release()), 0) << scheme << ": " << output;
        const auto calls = factory.Owner(name)->Calls();
        // Fatal, because the entries are indexed next. The login makes the first two calls and the
        // script's new call the third.
        ASSERT_EQ(calls.size(), 3u) << scheme;
        EXPECT_EQ(calls[0].arguments[0], name); // the marker cut off the name
        EXPECT_EQ(calls[2], (wbcc_test::OwnerCall{"CallCreated", {"2", "c1"}}));
    }
}

// A peer process with its standard output on a pipe, ended and reaped by the destructor.
class Peer {
public:
    explicit Peer(std::vector<std::string> argv) {
        int fds[2];
        // O_CLOEXEC keeps both ends out of child processes, except for the copy made on descriptor
        // 1 below, which does not carry the flag. A second Peer thus never holds the first one's
        // pipe open. If the pipe cannot be made, the object stays empty and Line returns nothing.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // the browser's chatter
        // posix_spawn wants an array of writable strings ended by a null pointer. The pointers
        // refer into argv, which lives until the constructor returns.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The program needs its full path, as posix_spawn does not search PATH. After a failure
        // the id is set back to -1, since the call may leave it undefined.
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The stream takes over the read end, so fclose closes both. The parent's write end is
        // already closed; with it open, reading would never reach the end of the output.
        m_out = ::fdopen(fds[0], "r");
    }
    ~Peer() {
        // The test for a positive id matters: kill with -1 would signal every process this user
        // may signal. Waiting after the signal leaves no zombie behind.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out) std::fclose(m_out);
    }
    std::string Line() {
        char line[256] = {};
        // An empty result means end of output or no stream at all, since a blank line still comes
        // back as its newline. Lines over 255 characters arrive in pieces, which the caller joins
        // again.
        return m_out && std::fgets(line, sizeof line, m_out) ? std::string(line) : std::string();
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

// A page of another site, in a real browser, fires at a logged-in softphone what any page can: an image
// GET with no Origin and text/plain POSTs. The browser marks them cross-site; each is refused.
TEST_F(RestOverHttpTest, AnotherSitesPageInChromiumIsRefusedAndTheSoftphoneKeepsItsEvents) {
    // The browser itself: the packaged launcher is a shell script that would outlive its own end.
    const std::string chromium = "/usr/lib/chromium/chromium-headless-shell";
    if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "no chromium-headless-shell";
    const std::string name = "Web";
    auto phone = factory.GetRESTSFHandler(true, name);
    {
        // Logs in directly at the softphone's tree, without the servers. The path is handed over
        // separately, so the request's own target plays no part.
        InMemoryRequest login("POST", "/x", R"({"SPName":"Web"})");
        std::string path = "login-logout", query;
        phone->HandleRequest(path, query, login, login.Response());
        ASSERT_EQ(login.Response().getStatus(), 200);
    }
    phone->SendCallHoldEvent("3");
    // Forgets the calls of the login, so that an entry found later can only come from the page.
    factory.Owner(name)->Clear();

    const std::string target = "http://127.0.0.1:" + std::to_string(kHTTP) + "/holmgardia/callcontroller/Web/";
    // text/plain with no-cors needs no preflight, so the browser really sends both POSTs.
    // allSettled sets the title whether they succeed or fail. An accepted login would rename the
    // softphone to Evil.
    const std::string page = "<html><body><img src='" + target +
                             "callevents'><script>\n"
                             "const post = (r, b) => fetch('" +
                             target +
                             "' + r, {method: 'POST', mode: 'no-cors',\n"
                             "  headers: {'Content-Type': 'text/plain'}, body: b});\n"
                             "Promise.allSettled([post('login-logout', '{\"SPName\":\"Evil\"}'),\n"
                             "  post('call', '{\"CallID\":\"x\",\"CallDirection\":\"Incoming\"}')])\n"
                             "  .then(() => { document.title = 'done'; });\n"
                             "</script></body></html>";
    const std::string pageFile = root.path() + "/page.html";
    { std::ofstream(pageFile) << page; }
    Peer server({"/usr/bin/python3", PAGE_SERVER_PY, pageFile});
    // The server prints the port it listens on as its first line, so reading it also waits until
    // the server has started.
    const std::string port = server.Line();
    ASSERT_FALSE(port.empty());
    Peer browser({chromium, "--no-sandbox", "--disable-gpu", "--user-data-dir=" + root.path() + "/chromium",
                  "--virtual-time-budget=5000", "--dump-dom",
                  "http://localhost:" + port.substr(0, port.find('\n')) + "/"});
    std::string dom, line;
    while (!(line = browser.Line()).empty()) dom += line;
    EXPECT_NE(dom.find("<title>done</title>"), std::string::npos) << dom;

    // One image and two POSTs make three.
    EXPECT_EQ(log->CountPrefix("Refused a request of another site: "), 3) << log->Dump();
    EXPECT_TRUE(factory.Owner(name)->Calls().empty());
    EXPECT_EQ(phone->GetSoftphoneID(), "Web");
    Poco::Net::HTTPClientSession session("127.0.0.1", kHTTP);
    session.setTimeout(Poco::Timespan(10, 0));
    std::string reply;
    // Sent without the browser's header, this poll is served. It still finds the event queued
    // before the page ran, so the image's GET did not take it away.
    EXPECT_EQ(Exchange(session, "GET", "/holmgardia/callcontroller/Web/callevents", "", &reply), 200);
    EXPECT_EQ(reply, R"({"CallEvents":[{"CallID":"3","CallType":"Normal","Event":"CallHold"}]})");
}

} // namespace
