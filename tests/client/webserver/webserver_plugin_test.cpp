// The plug-in side against a stand-in webserver on a Unix-domain socket: connection, web root,
// registrations and their results, reconnection with growing waits, requests for embedded files
// and for a service, and the close.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/iomux.h"
#include "client/service/clientsockets.h"
#include "client/webserver/httpfile.h"
#include "client/webserver/webserver_plugin_internal.h"
#include "tests/client/webserver/fake_webserver.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_instance_log.h"

namespace {

using fake_webserver::Clock;
using fake_webserver::Frame;
using fake_webserver::Items;

constexpr uint32_t PLUGIN_ID = 0xFFFFFF00;
// Message types of the plug-in protocol.
constexpr uint16_t REGISTER = 1, REGISTER_RESULT = 2, GET_REQUEST = 5, POST_REQUEST = 6, SEND = 9, SEND_RESULT = 10,
                   SEND_META_DATA = 11, RECV = 12, RECV_RESULT = 13, SHUTDOWN_COMPLETE = 15,
                   MESSAGE_HANDLER_CLOSED = 18, OPTIONS_REQUEST = 24, SET_WEB_ROOT = 31, SET_WEB_ROOT_RESULT = 34;
// Items.
constexpr uint8_t REQUEST_PATH = 0, REGISTERED_PATH = 1, ETAG = 2, REQUEST_RANGE = 3, CONNECTION_FLAGS = 4,
                  HEADER_FIELDS = 5, PATH_TO_REGISTER = 7, REDIRECT_PATH = 15, DATA_SIZE = 17, CHUNKED = 18,
                  STATUS_CODE = 19, STATUS_DESCRIPTION = 20, TRANSFER_INFO = 11;

// Once the peer's script is done and a condition on the loop's side holds (both looked at on the
// loop thread), closes the plug-in the way a service does and ends the loop when it is gone.
class LoopStopper : public UTimer {
public:
    LoopStopper(IIoMux* mux, std::function<bool()> until, std::function<bool()> closeDone)
        : mux(mux), timer(mux, this), until(std::move(until)), closeDone(std::move(closeDone)) {
        timer.Start(5);
    }
    ~LoopStopper() override { timer.Cancel(); }
    void TimerOnTimeout(ITimer*) override {
        if (peerDone && until() && closeDone())
            mux->Shutdown();
        else
            timer.Start(5);
    }
    IIoMux* mux;
    ITimer timer;
    std::function<bool()> until;
    std::function<bool()> closeDone;
    std::atomic<bool> peerDone{false};
};

// Runs a function on the loop thread.
class OnLoop : public UIoExec {
public:
    explicit OnLoop(IIoMux* mux) : mux(mux) {}
    void Post(std::function<void()> f) {
        fn = std::move(f);
        mux->SetExecLocked(this, nullptr);
    }
    void IoExec(void*) override { fn(); }
    IIoMux* mux;
    std::function<void()> fn;
};

// Counts the connection attempts of the plug-in and when they happen.
class RecordingProvider : public ISocketProvider {
public:
    explicit RecordingProvider(ISocketProvider* real) : real(real) {}
    ISocketContext* CreateSocketContext(IInstanceLog* log) override { return real->CreateSocketContext(log); }
    ISocket* CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool v6, ISocketContext* c) override {
        std::lock_guard<std::mutex> lock(mutex);
        attempts.push_back(Clock::now());
        return real->CreateSocket(iomux, user, log, v6, c);
    }
    ISocket* AllocateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) override {
        return real->AllocateSocket(iomux, user, log);
    }
    std::vector<Clock::time_point> Attempts() {
        std::lock_guard<std::mutex> lock(mutex);
        return attempts;
    }

private:
    ISocketProvider* real;
    std::mutex mutex;
    std::vector<Clock::time_point> attempts;
};

// A service that records what the plug-in tells it and answers requests as the test says.
class Service : public UWebserverPlugin {
public:
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override {
        closes.push_back({reason, lastUser});
        if (lastUser) {
            delete plugin;
            deleted = true;
        }
    }
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType, const char* resourceName,
                                         const char* registeredPathForRequest, uint64_t dataSize) override {
        offered.push_back(std::string(resourceName) + "|" + registeredPathForRequest);
        offeredType = requestType;
        offeredSize = dataSize;
        if (onRequest)
            onRequest(plugin);
        else
            UWebserverPlugin::WebserverPluginHttpListenResult(plugin, requestType, resourceName,
                                                              registeredPathForRequest, dataSize);
    }
    void WebserverPluginWebRootSet(IWebserverPlugin* plugin) override {
        webRootSet++;
        version = plugin->GetProtocolVersion();
        readyAtWebRoot = plugin->IsReady();
    }
    void WebserverPluginPathRegistered(IWebserverPlugin*, const char* path, int32_t) override {
        registered.push_back(path);
    }

    std::vector<std::pair<uint32_t, bool>> closes;
    std::vector<std::string> offered;
    std::vector<std::string> registered;
    uint32_t offeredType = 0;
    uint64_t offeredSize = 0;
    int webRootSet = 0;
    bool readyAtWebRoot = false;
    uint16_t version = 0;
    bool deleted = false;
    std::function<void(IWebserverPlugin*)> onRequest;
};

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override { socketPath = temp / "w"; }

    // Runs the loop while the peer thread plays the webserver; the peer's script ends the loop.
    void Play(
        std::function<void()> script, std::function<bool()> until = [] { return true; }) {
        bool closeAsked = false;
        LoopStopper stopper(loop.get(), std::move(until), [&] {
            if (service.deleted || !plugin) return true;
            if (!closeAsked) plugin->Close();
            closeAsked = true;
            return false;
        });
        std::thread peer([&] {
            script();
            stopper.peerDone = true;
        });
        loop.Run();
        peer.join();
    }

    TempFolder temp;
    std::string socketPath;
    TaskLoop loop;
    // Every trace line of the plug-in, without hex dumps of the bodies (the LDS flag keeps them out).
    TestInstanceLog log{"plugintest", LOG_WEBSERVER_TRAFFIC | LOG_WEBSOCKET_CLIENT | LOG_LDS};
    std::unique_ptr<ClientUDSocketProvider> ud{CreateUDSocketProvider()};
    Service service;
    IWebserverPlugin* plugin = nullptr; // closed at the end of Play
};

std::string text_of(const std::vector<uint8_t>& body) {
    return std::string(body.begin(), body.end());
}

TEST_F(PluginTest, SendsWebRootThenRegistrationsInCallOrderAndMatchesTheirResults) {
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider;
    plugin = provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "client/", &log);
    plugin->HttpListen(nullptr);
    plugin->HttpListen("//x");
    std::vector<Frame> frames;
    Play(
        [&] {
            ASSERT_TRUE(server.Accept(5000));
            for (int i = 0; i < 3; i++) {
                Frame f;
                ASSERT_TRUE(server.Read(&f));
                frames.push_back(f);
            }
            server.Write(0, REGISTER_RESULT, 0);
            server.Write(0, REGISTER_RESULT, 0);
            server.Write(PLUGIN_ID, SET_WEB_ROOT_RESULT, 2);
        },
        [&] { return service.webRootSet == 1; });
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].connectionId, PLUGIN_ID);
    EXPECT_EQ(frames[0].type, SET_WEB_ROOT);
    EXPECT_EQ(frames[0].flags, 2u);
    EXPECT_EQ(text_of(frames[0].body), std::string("/client\0", 8));
    EXPECT_EQ(frames[1].type, REGISTER);
    EXPECT_EQ(fake_webserver::ItemText(fake_webserver::ParseItems(frames[1].body), PATH_TO_REGISTER), "/client");
    EXPECT_EQ(frames[2].type, REGISTER);
    EXPECT_EQ(fake_webserver::ItemText(fake_webserver::ParseItems(frames[2].body), PATH_TO_REGISTER), "/client/x");
    EXPECT_EQ(service.registered, (std::vector<std::string>{"/client", "/client/x"}));
    EXPECT_EQ(service.webRootSet, 1);
    EXPECT_TRUE(service.readyAtWebRoot);
    EXPECT_EQ(service.version, 2);
}

TEST_F(PluginTest, ReconnectsAfterGrowingWaitsAndAfterALossWaitsTheFirstOneAgain) {
    constexpr int BASE = 60; // ms; the program waits 1000
    RecordingProvider recording(ud.get());
    WebserverPluginProvider provider(BASE);
    fake_webserver::Server server(socketPath);
    plugin = provider.CreateWebserverPlugin(loop.get(), &recording, &service, socketPath.c_str(), "/client", &log);
    plugin->PassthroughListen("p");
    plugin->HttpListen("h");
    Clock::time_point dropped;
    std::vector<Frame> again;
    Play([&] {
        // No webserver for the first four attempts (waits of 1, 2 and 4 units between them).
        while (recording.Attempts().size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // An attempt is recorded before its connect: listening at once could let the fourth one in.
        // Its connect has failed well within two units of the eight-unit wait before the fifth.
        const Clock::time_point listenAt = recording.Attempts()[3] + std::chrono::milliseconds(2 * BASE);
        while (Clock::now() < listenAt) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(server.Listen());
        ASSERT_TRUE(server.Accept(5000)); // attempt 5, after a wait of 8 units
        Frame f;
        ASSERT_TRUE(server.Read(&f));
        EXPECT_EQ(f.type, SET_WEB_ROOT);
        dropped = Clock::now();
        server.Drop();
        ASSERT_TRUE(server.Accept(5000)); // after the loss: 1 unit again
        // The web root and every registration again: HTTP paths first, then passthrough.
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(server.Read(&f));
            again.push_back(f);
        }
    });
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].type, SET_WEB_ROOT);
    EXPECT_EQ(again[1].type, REGISTER);
    EXPECT_EQ(fake_webserver::ItemText(fake_webserver::ParseItems(again[1].body), PATH_TO_REGISTER), "/client/h");
    EXPECT_EQ(again[2].type, 3); // WSM_REGISTER_PASSTHROUGH
    EXPECT_EQ(fake_webserver::ItemText(fake_webserver::ParseItems(again[2].body), PATH_TO_REGISTER), "/client/p");
    std::vector<Clock::time_point> attempts = recording.Attempts();
    ASSERT_GE(attempts.size(), 6u);
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // Timers never fire early; under load they may fire late, so the upper bounds are loose.
    for (int i = 0; i < 4; i++) {
        long gap = ms(attempts[i + 1] - attempts[i]);
        long expected = BASE << i;
        EXPECT_GE(gap, expected - 2) << "wait " << i;
        EXPECT_LT(gap, 2 * expected + 300) << "wait " << i;
    }
    long first = ms(server.acceptedAt - dropped);
    EXPECT_GE(first, BASE - 2);
    EXPECT_LT(first, 8 * BASE);
    // Nobody heard of the losses; only the close at the end is reported.
    EXPECT_EQ(service.closes, (std::vector<std::pair<uint32_t, bool>>{{0u, true}}));
}

TEST_F(PluginTest, CloseWhileWaitingForARetryReportsFromTheLoopAndStopsTrying) {
    RecordingProvider recording(ud.get());
    WebserverPluginProvider provider(20);
    plugin = provider.CreateWebserverPlugin(loop.get(), &recording, &service, socketPath.c_str(), "/client", &log);
    OnLoop closer(loop.get());
    size_t closesRightAfter = 99, attemptsAtClose = 0;
    Play(
        [&] {
            while (recording.Attempts().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            closer.Post([&] {
                attemptsAtClose = recording.Attempts().size();
                plugin->Close();
                closesRightAfter = service.closes.size();
            });
        },
        [&] { return !service.closes.empty(); });
    EXPECT_EQ(closesRightAfter, 0u); // reported from the loop, not from inside Close
    ASSERT_EQ(service.closes.size(), 1u);
    EXPECT_EQ(service.closes[0].first, 0u); // WSP_NORMAL_CLOSE
    EXPECT_TRUE(service.closes[0].second);
    EXPECT_TRUE(service.deleted);
    EXPECT_EQ(recording.Attempts().size(), attemptsAtClose);
}

TEST_F(PluginTest, ARefusedRegistrationClosesForGoodAndTellsEveryUserOnce) {
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    RecordingProvider recording(ud.get());
    WebserverPluginProvider provider(20);
    Service other;
    plugin = provider.CreateWebserverPlugin(loop.get(), &recording, &service, socketPath.c_str(), "/client", &log);
    plugin->HttpListen("a", &other);
    plugin->HttpListen("b", &other);
    plugin->HttpListen("c");
    Play([&] {
        ASSERT_TRUE(server.Accept(5000));
        Frame f;
        for (int i = 0; i < 4; i++) ASSERT_TRUE(server.Read(&f));
        server.Write(0, REGISTER_RESULT, 2); // already registered
        EXPECT_TRUE(server.PeerClosed(5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // longer than several retry waits
    });
    EXPECT_EQ(recording.Attempts().size(), 1u);
    ASSERT_EQ(other.closes.size(), 1u);
    EXPECT_EQ(other.closes[0], std::make_pair(4u, false)); // WSP_PATH_ALREADY_REGISTERD
    ASSERT_EQ(service.closes.size(), 1u);
    EXPECT_EQ(service.closes[0], std::make_pair(4u, true));
    EXPECT_TRUE(service.deleted);
}

// One GET played by the stand-in: the request, then the plug-in's answer frame by frame, each
// send acknowledged, until the handler reports its close.
struct Answer {
    std::vector<Frame> frames;
    std::vector<uint8_t> data;
    bool closed = false;
};

Answer play_request(fake_webserver::Server& server, uint32_t id, uint16_t type, const std::vector<uint8_t>& items) {
    Answer answer;
    server.Write(id, type, 0, items);
    for (;;) {
        Frame f;
        if (!server.Read(&f)) break;
        answer.frames.push_back(f);
        if (f.type == SEND) {
            answer.data.insert(answer.data.end(), f.body.begin(), f.body.end());
            server.Write(id, SEND_RESULT, 0);
        } else if (f.type == MESSAGE_HANDLER_CLOSED) {
            answer.closed = true;
            server.Write(id, SHUTDOWN_COMPLETE, 0);
            break;
        } else if (f.type == SEND_META_DATA && f.flags != 0) {
            break; // a cancel or a redirect ends the request
        }
    }
    return answer;
}

void connect_and_register(fake_webserver::Server& server, int registrations) {
    ASSERT_TRUE(server.Accept(5000));
    Frame f;
    for (int i = 0; i < 1 + registrations; i++) ASSERT_TRUE(server.Read(&f));
    for (int i = 0; i < registrations; i++) server.Write(0, REGISTER_RESULT, 0);
    server.Write(PLUGIN_ID, SET_WEB_ROOT_RESULT, 2);
}

TEST_F(PluginTest, EmbeddedFilesBehindThePrefixAreAnsweredWithoutTheService) {
    static const uint8_t data[] = "<html>embedded</html>";
    httpfile file("ptest/app.htm", 0, 0, data, sizeof(data) - 1);
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider;
    plugin = provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "/client", &log);
    plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, "/9999/");
    Answer found, notFound;
    Play([&] {
        connect_and_register(server, 1);
        found = play_request(server, 7, GET_REQUEST,
                             Items()
                                 .Text(REQUEST_PATH, "/9999/ptest/app.htm?x=1")
                                 .Text(REGISTERED_PATH, "/client")
                                 .U32(CONNECTION_FLAGS, 0x08)
                                 .Block());
        notFound =
            play_request(server, 8, GET_REQUEST,
                         Items().Text(REQUEST_PATH, "/9999/ptest/none.htm").Text(REGISTERED_PATH, "/client").Block());
    });
    EXPECT_TRUE(found.closed);
    EXPECT_EQ(text_of(found.data), "<html>embedded</html>");
    ASSERT_FALSE(found.frames.empty());
    EXPECT_EQ(found.frames[0].type, SEND_META_DATA);
    auto meta = fake_webserver::ParseItems(found.frames[0].body);
    EXPECT_EQ(fake_webserver::ItemText(meta, ETAG), file.etag);
    const std::vector<uint8_t>* info = fake_webserver::FindItem(meta, TRANSFER_INFO);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->size(), 4u);
    EXPECT_EQ(fake_webserver::get_be(info->data(), 2), 274u); // html
    EXPECT_EQ(fake_webserver::get_be(info->data() + 2, 2), 0u);
    const std::vector<uint8_t>* size = fake_webserver::FindItem(meta, DATA_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(fake_webserver::get_be(size->data(), 8), sizeof(data) - 1);
    // Only the file that does not exist reached the service (whose default answer is 404).
    EXPECT_EQ(service.offered, (std::vector<std::string>{"/9999/ptest/none.htm|"}));
    ASSERT_EQ(notFound.frames.size(), 1u);
    EXPECT_EQ(notFound.frames[0].flags, 16u);
}

TEST_F(PluginTest, RequestsForPathsNotRegisteredOrWithoutResourceAreBadRequests) {
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider;
    plugin = provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "/client", &log);
    plugin->HttpListen("x");
    Answer other, empty;
    Play([&] {
        connect_and_register(server, 1);
        other = play_request(server, 3, POST_REQUEST,
                             Items().Text(REQUEST_PATH, "/a").Text(REGISTERED_PATH, "/client/y").Block());
        empty = play_request(server, 4, GET_REQUEST, Items().Text(REGISTERED_PATH, "/client/x").Block());
    });
    ASSERT_EQ(other.frames.size(), 1u);
    EXPECT_EQ(other.frames[0].connectionId, 3u);
    EXPECT_EQ(other.frames[0].flags, 17u); // WSP_CANCEL_BAD_REQUEST
    ASSERT_EQ(empty.frames.size(), 1u);
    EXPECT_EQ(empty.frames[0].flags, 17u);
    EXPECT_TRUE(service.offered.empty());
}

// A POST user that reads the whole body in pieces of its own buffers and echoes it.
class Echo : public UWebserverPost {
public:
    void WebserverPostAcceptComplete(IWebserverPost* post) override {
        chunked = post->IsChunked();
        size = post->GetDataSize();
        post->Recv(nullptr, 0);
    }
    void* WebserverPostRecvBuffer(size_t length) override {
        buffers.emplace_back(new uint8_t[length]);
        return buffers.back().get();
    }
    void WebserverPostRecvResult(IWebserverPost* post, void*, size_t length) override {
        if (!length) {
            post->SetStatusCode(299);
            post->SetTransferInfo(257, body.size());
            SendNext(post);
            return;
        }
        const uint8_t* data = buffers.back().get();
        body.insert(body.end(), data, data + length);
        post->Recv(nullptr, 0);
    }
    void WebserverPostSendResult(IWebserverPost* post) override { SendNext(post); }
    void WebserverPostRecvCanceled(IWebserverPost*, void*) override { canceled++; }
    void WebserverPostCloseComplete(IWebserverPost* post) override {
        completed = true;
        delete post;
    }
    void SendNext(IWebserverPost* post) {
        if (sent == body.size()) {
            post->Close();
            return;
        }
        size_t n = std::min<size_t>(body.size() - sent, 65535);
        post->Send(body.data() + sent, n);
        sent += n;
    }

    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<uint8_t> body;
    size_t sent = 0;
    bool chunked = false;
    uint64_t size = 0;
    int canceled = 0;
    bool completed = false;
};

TEST_F(PluginTest, PostBodyArrivesInTheUsersBuffersAndTheAnswerCarriesItsStatus) {
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider;
    plugin = provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "/client", &log);
    plugin->HttpListen(nullptr);
    Echo echo;
    service.onRequest = [&](IWebserverPlugin* p) { p->Accept(&echo); };
    std::vector<uint8_t> body(70000);
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<uint8_t>(i * 7);
    Answer answer;
    Play(
        [&] {
            connect_and_register(server, 1);
            server.Write(9, POST_REQUEST, 0,
                         Items().Text(REQUEST_PATH, "/p").Text(REGISTERED_PATH, "/client").Flag(CHUNKED).Block());
            // The webserver's side of the body: each WSM_RECV answered with at most what it asks for.
            size_t given = 0;
            for (;;) {
                Frame f;
                ASSERT_TRUE(server.Read(&f));
                ASSERT_EQ(f.type, RECV);
                size_t want = f.flags ? f.flags : 65535;
                size_t n = std::min(want, body.size() - given);
                server.Write(9, RECV_RESULT, 0, std::vector<uint8_t>(body.begin() + given, body.begin() + given + n));
                given += n;
                if (n == 0) break;
            }
            for (;;) {
                Frame f;
                ASSERT_TRUE(server.Read(&f));
                answer.frames.push_back(f);
                if (f.type == SEND) {
                    answer.data.insert(answer.data.end(), f.body.begin(), f.body.end());
                    server.Write(9, SEND_RESULT, 0);
                } else if (f.type == MESSAGE_HANDLER_CLOSED) {
                    server.Write(9, SHUTDOWN_COMPLETE, 0);
                    break;
                }
            }
        },
        [&] { return echo.completed; });
    EXPECT_EQ(service.offeredType, WS_REQUEST_POST);
    EXPECT_EQ(service.offeredSize, WS_UNKNOWN_LENGTH);
    EXPECT_TRUE(echo.chunked);
    EXPECT_EQ(echo.size, 0u);
    EXPECT_EQ(echo.body, body);
    EXPECT_EQ(answer.data, body);
    ASSERT_FALSE(answer.frames.empty());
    auto meta = fake_webserver::ParseItems(answer.frames[0].body);
    const std::vector<uint8_t>* status = fake_webserver::FindItem(meta, STATUS_CODE);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(fake_webserver::get_be(status->data(), 4), 299u);
    EXPECT_EQ(fake_webserver::ItemText(meta, STATUS_DESCRIPTION), "User defined");
    EXPECT_TRUE(echo.completed);
    EXPECT_EQ(echo.canceled, 0);
}

// A POST user that waits for the body in a buffer of its own.
class Waiting : public UWebserverPost {
public:
    void WebserverPostAcceptComplete(IWebserverPost* post) override {
        size = post->GetDataSize();
        post->Recv(buffer, sizeof(buffer));
    }
    void* WebserverPostRecvBuffer(size_t) override { return nullptr; }
    void WebserverPostRecvResult(IWebserverPost*, void*, size_t) override { results++; }
    void WebserverPostSendResult(IWebserverPost*) override {}
    void WebserverPostRecvCanceled(IWebserverPost*, void* b) override { canceled = b; }
    void WebserverPostCloseComplete(IWebserverPost* post) override {
        completedAfterCancel = canceled != nullptr;
        completed = true;
        delete post;
    }
    uint8_t buffer[100];
    uint64_t size = 0;
    int results = 0;
    void* canceled = nullptr;
    bool completed = false;
    bool completedAfterCancel = false;
};

TEST_F(PluginTest, ALostConnectionEndsAcceptedRequestsAndGivesBackTheirBuffers) {
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider(5000); // no reconnection within the test
    plugin = provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "/client", &log);
    plugin->HttpListen(nullptr);
    Waiting waiting;
    service.onRequest = [&](IWebserverPlugin* p) { p->Accept(&waiting); };
    Play(
        [&] {
            connect_and_register(server, 1);
            server.Write(9, POST_REQUEST, 0,
                         Items().Text(REQUEST_PATH, "/p").Text(REGISTERED_PATH, "/client").U64(DATA_SIZE, 10).Block());
            Frame f;
            ASSERT_TRUE(server.Read(&f));
            EXPECT_EQ(f.type, RECV);
            server.Drop(); // while the user waits for the body
        },
        [&] { return waiting.completed; });
    EXPECT_EQ(waiting.size, 10u);
    EXPECT_EQ(waiting.results, 0);
    EXPECT_EQ(waiting.canceled, waiting.buffer); // the buffer back first, then the close
    EXPECT_TRUE(waiting.completedAfterCancel);
    // The service heard nothing of the loss itself; the plug-in would reconnect.
    EXPECT_EQ(service.closes, (std::vector<std::pair<uint32_t, bool>>{{0u, true}}));
}

// A MKCOL user that answers as a WebDAV service does for an old webserver.
class MkColUser : public UWebserverMkCol {
public:
    void WebserverMkColAcceptComplete(IWebserverMkCol* m) override {
        m->SetStatusCode(418); // no WebDAV result for it: stays OK, and is not sent by itself
        m->SetResultCode(WEBDAV_RESULT_CREATED, 0);
        m->SetLocation("/client/new");
        m->Close();
    }
    void WebserverMkColSendResult(IWebserverMkCol*) override {}
    void WebserverMkColCloseComplete(IWebserverMkCol* m) override { delete m; }
};

// A GET user that reads the second requested range.
class SecondRange : public UWebserverGet {
public:
    void WebserverGetAcceptComplete(IWebserverGet* get) override {
        count = get->GetRangeCount();
        IWebserverGetRange* r = get->GetRange(1);
        type = r->type;
        first = r->first;
        last = r->last;
        get->Cancel(WSP_CANCEL_BAD_REQUEST);
    }
    void WebserverGetSendResult(IWebserverGet*) override {}
    void WebserverGetCloseComplete(IWebserverGet* get) override { delete get; }
    uint32_t count = 0;
    int32_t type = 0;
    uint64_t first = 0, last = 0;
};

TEST_F(PluginTest, AWebserverOfProtocolVersionOneGetsWebdavResultsInTheTransferInformation) {
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider;
    plugin = provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "/client", &log);
    plugin->HttpListen(nullptr);
    MkColUser mkcol;
    SecondRange ranges;
    service.onRequest = [&](IWebserverPlugin* p) {
        if (service.offeredType == WS_REQUEST_MKCOL)
            p->Accept(&mkcol);
        else
            p->Accept(&ranges);
    };
    Answer answer, get;
    Play([&] {
        ASSERT_TRUE(server.Accept(5000));
        Frame f;
        ASSERT_TRUE(server.Read(&f));
        ASSERT_TRUE(server.Read(&f));
        server.Write(0, REGISTER_RESULT, 0);
        server.Write(PLUGIN_ID, SET_WEB_ROOT_RESULT, 1);
        answer = play_request(server, 4, 22 /* WSM_MKCOL_REQUEST */,
                              Items().Text(REQUEST_PATH, "/new").Text(REGISTERED_PATH, "/client").Block());
        get = play_request(server, 5, GET_REQUEST,
                           Items()
                               .Text(REQUEST_PATH, "/f")
                               .Text(REGISTERED_PATH, "/client")
                               .Ranges({{1, 0, 99}, {3, 500, 0}})
                               .Block());
    });
    EXPECT_EQ(service.version, 1);
    ASSERT_EQ(answer.frames.size(), 2u);
    auto meta = fake_webserver::ParseItems(answer.frames[0].body);
    EXPECT_EQ(fake_webserver::FindItem(meta, STATUS_CODE), nullptr);
    const std::vector<uint8_t>* info = fake_webserver::FindItem(meta, TRANSFER_INFO);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->size(), 4u);                                  // version 1: type and flags only
    EXPECT_EQ(fake_webserver::get_be(info->data(), 2), 256u);     // WSP_RESPONSE_NO_TYPE
    EXPECT_EQ(fake_webserver::get_be(info->data() + 2, 2), 257u); // WEBDAV_RESULT_CREATED
    const std::vector<uint8_t>* fields = fake_webserver::FindItem(meta, HEADER_FIELDS);
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(text_of(*fields), std::string("Location\0/client/new\0", 21));
    EXPECT_EQ(answer.frames[1].type, MESSAGE_HANDLER_CLOSED);
    // The second range record lies 17 bytes after the first (version 1 and above).
    EXPECT_EQ(ranges.count, 2u);
    EXPECT_EQ(ranges.type, 3);
    EXPECT_EQ(ranges.first, 500u);
    ASSERT_FALSE(get.frames.empty());
    EXPECT_EQ(get.frames[0].flags, 17u);
}

// A service that accepts OPTIONS and answers with its methods, without any Send.
class Options : public UWebserverOptions {
public:
    void WebserverOptionsAcceptComplete(IWebserverOptions* o) override {
        o->SetSupportedRequests(WS_REQUEST_GET | WS_REQUEST_PASSTHROUGH | WS_REQUEST_OPTIONS | 0x10000);
        o->Close();
    }
    void WebserverOptionsSendResult(IWebserverOptions*) override {}
    void WebserverOptionsCloseComplete(IWebserverOptions* o) override { delete o; }
};

TEST_F(PluginTest, OptionsAnswerCarriesAllowInTheMetaDataOfTheClose) {
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider;
    plugin = provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "/", &log);
    plugin->HttpListen("o");
    Options options;
    service.onRequest = [&](IWebserverPlugin* p) { p->Accept(&options); };
    Answer answer;
    Play([&] {
        connect_and_register(server, 1);
        answer = play_request(server, 5, OPTIONS_REQUEST,
                              Items().Text(REQUEST_PATH, "/").Text(REGISTERED_PATH, "/o").Block());
    });
    ASSERT_EQ(answer.frames.size(), 2u);
    EXPECT_EQ(answer.frames[0].type, SEND_META_DATA);
    EXPECT_EQ(answer.frames[0].flags, 0u);
    auto meta = fake_webserver::ParseItems(answer.frames[0].body);
    const std::vector<uint8_t>* fields = fake_webserver::FindItem(meta, HEADER_FIELDS);
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(text_of(*fields), std::string("Allow\0GET,OPTIONS\0", 18));
    EXPECT_EQ(answer.frames[1].type, MESSAGE_HANDLER_CLOSED);
}

// A service that hands two certificates over as soon as the webserver took the web root.
class CertificateService : public Service {
public:
    void WebserverPluginWebRootSet(IWebserverPlugin* plugin) override {
        Service::WebserverPluginWebRootSet(plugin);
        std::vector<uint8_t> big(150000);
        for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
        plugin->SendCertificate("pw", big.data(), big.size(), "host.example", nullptr);
        const uint8_t small[] = "0123456789";
        plugin->SendCertificate("pw", small, 10, nullptr, &second);
    }
    void WebserverPluginSendCertificateResult(IWebserverPlugin*, const uint8_t*, size_t length) override {
        results.push_back(length);
    }
    class Second : public UWebserverPlugin {
    public:
        void WebserverPluginSendCertificateResult(IWebserverPlugin*, const uint8_t*, size_t length) override {
            results.push_back(length);
        }
        std::vector<size_t> results;
    } second;
    std::vector<size_t> results;
};

TEST(PluginCertificateTest, QueuedCertificatesGoInPiecesOneAtATimeAndEachUserHearsOfItsOwn) {
    TempFolder temp;
    std::string socketPath = temp / "w";
    TaskLoop loop;
    // Every trace line of the plug-in, without hex dumps of the bodies (the LDS flag keeps them out).
    TestInstanceLog log{"plugintest", LOG_WEBSERVER_TRAFFIC | LOG_WEBSOCKET_CLIENT | LOG_LDS};
    std::unique_ptr<ClientUDSocketProvider> ud{CreateUDSocketProvider()};
    CertificateService service;
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider;
    IWebserverPlugin* plugin =
        provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "client/", &log);
    constexpr uint32_t CERT_ID = 0xFFFFFF01;
    constexpr uint16_t SET_CERTIFICATE = 28;
    std::vector<Frame> frames;
    std::atomic<bool> done{false};
    LoopStopper stopper(
        loop.get(), [&] { return done.load(); },
        [&] {
            if (!service.deleted) plugin->Close();
            return service.deleted;
        });
    auto script = [&] {
        Frame f;
        ASSERT_TRUE(server.Accept(5000));
        ASSERT_TRUE(server.Read(&f));
        server.Write(PLUGIN_ID, SET_WEB_ROOT_RESULT, 2);
        for (;;) {
            ASSERT_TRUE(server.Read(&f));
            frames.push_back(f);
            if (f.type != SET_CERTIFICATE || f.flags == 2) break;
            server.Write(CERT_ID, SEND_RESULT, 0);
        }
        ASSERT_TRUE(server.Read(&f));
        frames.push_back(f);
    };
    std::thread peer([&] {
        script();
        done = true;
        stopper.peerDone = true;
    });
    loop.Run();
    peer.join();
    ASSERT_EQ(frames.size(), 8u);
    std::vector<std::pair<uint32_t, size_t>> shape;
    for (const Frame& f : frames) {
        EXPECT_EQ(f.connectionId, CERT_ID);
        shape.emplace_back(f.flags, f.body.size());
    }
    auto header1 = fake_webserver::ParseItems(frames[0].body);
    EXPECT_EQ(fake_webserver::ItemText(header1, 12), "host.example");
    EXPECT_EQ(fake_webserver::ItemText(header1, 13), "pw");
    ASSERT_NE(fake_webserver::FindItem(header1, 14), nullptr);
    EXPECT_EQ(fake_webserver::get_be(fake_webserver::FindItem(header1, 14)->data(), 4), 150000u);
    EXPECT_EQ(frames[1].body[1], 7u);
    EXPECT_EQ(shape[1], std::make_pair(1u, size_t{65535}));
    EXPECT_EQ(shape[2], std::make_pair(1u, size_t{65535}));
    EXPECT_EQ(shape[3], std::make_pair(1u, size_t{18930}));
    auto header2 = fake_webserver::ParseItems(frames[4].body);
    EXPECT_EQ(frames[4].flags, 0u);
    EXPECT_EQ(fake_webserver::FindItem(header2, 12), nullptr) << "no host item without a host name";
    EXPECT_EQ(shape[5], std::make_pair(1u, size_t{10}));
    EXPECT_EQ(shape[6], std::make_pair(2u, size_t{0}));
    EXPECT_EQ(frames[7].type, MESSAGE_HANDLER_CLOSED);
    // Each user heard of its own certificate.
    EXPECT_EQ(service.results, std::vector<size_t>{150000});
    EXPECT_EQ(service.second.results, std::vector<size_t>{10});
}

// A websocket service that sends two messages and closes at once; it records what it hears.
class WebsocketService : public Service {
public:
    void WebserverPluginWebRootSet(IWebserverPlugin* plugin) override {
        Service::WebserverPluginWebRootSet(plugin);
        plugin->WebsocketListen("ws", nullptr);
    }
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resource, const char* registered,
                                              const char* host) override {
        offered.push_back(std::string(resource) + "|" + registered + "|" + host);
        plugin->WebsocketAccept(&socket);
    }
    class Socket : public UWebsocket {
    public:
        void WebsocketAcceptComplete(IWebsocket* websocket) override {
            accepted = true;
            websocket->Send("one", 3, true);
            websocket->Send("two", 3, false);
            websocket->Close();
        }
        void WebsocketSendResult(IWebsocket*) override { sendResults++; }
        void WebsocketRecvResult(IWebsocket*, void*, size_t, bool, bool) override {}
        void* WebsocketRecvBuffer(size_t) override { return nullptr; }
        void WebsocketRecvCanceled(IWebsocket*, void*) override {}
        void WebsocketCloseComplete(IWebsocket* websocket, uint16_t c) override {
            code = c;
            delete websocket;
        }
        bool accepted = false;
        int sendResults = 0;
        int code = -1;
    } socket;
};

TEST(PluginWebsocketTest, CloseWaitsForTheOutstandingSendsAndTheCloseCodeReachesTheService) {
    TempFolder temp;
    std::string socketPath = temp / "w";
    TaskLoop loop;
    // Every trace line of the plug-in, without hex dumps of the bodies (the LDS flag keeps them out).
    TestInstanceLog log{"plugintest", LOG_WEBSERVER_TRAFFIC | LOG_WEBSOCKET_CLIENT | LOG_LDS};
    std::unique_ptr<ClientUDSocketProvider> ud{CreateUDSocketProvider()};
    WebsocketService service;
    fake_webserver::Server server(socketPath);
    ASSERT_TRUE(server.Listen());
    WebserverPluginProvider provider;
    IWebserverPlugin* plugin =
        provider.CreateWebserverPlugin(loop.get(), ud.get(), &service, socketPath.c_str(), "client/", &log);
    constexpr uint16_t WEBSOCKET_LISTEN = 4, LISTEN_RESULT = 16, MESSAGE = 17;
    constexpr uint32_t ID = 7;
    std::vector<Frame> frames;
    bool earlyClose = true;
    std::atomic<bool> done{false};
    LoopStopper stopper(
        loop.get(), [&] { return done.load(); },
        [&] {
            if (!service.deleted) plugin->Close();
            return service.deleted;
        });
    auto script = [&] {
        Frame f;
        ASSERT_TRUE(server.Accept(5000));
        ASSERT_TRUE(server.Read(&f));
        server.Write(PLUGIN_ID, SET_WEB_ROOT_RESULT, 2);
        ASSERT_TRUE(server.Read(&f));
        ASSERT_EQ(f.type, WEBSOCKET_LISTEN);
        server.Write(0, REGISTER_RESULT, 0);
        server.Write(ID, LISTEN_RESULT, 0,
                     Items().Text(REQUEST_PATH, "/chat").Text(REGISTERED_PATH, "/client/ws").Text(6, "h:1").Block());
        ASSERT_TRUE(server.Read(&f)); // the accept
        frames.push_back(f);
        server.Write(ID, MESSAGE, 2); // connect complete
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(server.Read(&f));
            frames.push_back(f);
        }
        server.Write(ID, MESSAGE, 4); // the first send result
        earlyClose = server.Read(&f, 300);
        server.Write(ID, MESSAGE, 4);
        ASSERT_TRUE(server.Read(&f));
        frames.push_back(f);
        server.Write(ID, MESSAGE, 8, {0, 0});
    };
    std::thread peer([&] {
        script();
        done = true;
        stopper.peerDone = true;
    });
    loop.Run();
    peer.join();
    EXPECT_EQ(service.offered, std::vector<std::string>{"/chat|/ws|h:1"});
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].flags, 0u) << "connect accept";
    EXPECT_EQ(frames[1].flags, (0x8000u << 16) | 3u) << "a text send";
    EXPECT_EQ(text_of(frames[1].body), "one");
    EXPECT_EQ(frames[2].flags, 3u) << "a binary send";
    EXPECT_FALSE(earlyClose) << "the close went out with a send still outstanding";
    EXPECT_EQ(frames[3].flags & 0xFFFF, 7u) << "the close after the last send result";
    EXPECT_TRUE(service.socket.accepted);
    EXPECT_EQ(service.socket.sendResults, 2);
    EXPECT_EQ(service.socket.code, 0);
}

} // namespace
