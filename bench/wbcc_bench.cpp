// The browser call listener beside bare servers of the same libraries, in one run:
// - REST: PUT "holdcall" round trips per second of 1 and 8 keep-alive clients against the listener's
//   plain HTTP server (through the executor to a logged-in softphone's tree), beside a bare Poco
//   HTTPServer with the same pool that answers the same status on its pool thread;
// - websocket: "CallHold" request-to-acknowledgement round trips per second on 1 and 10 ws connections
//   of logged-in softphones, beside the bare websocketpp echo server of the websocket benchmarks.
// Clients are the same for both sides. The listener's log drops every line, so the figures are the
// listener's own work, not a log sink's. A table of the pairs closes the run.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/tally.h"
#include "bench/ws_echo_server.h"
#include "platform/callcontrol/callcontrol_sdk.h"
#include "platform/logkeeper/log_manager.h"
#include "sdk/browsercalllistener/in_memory_http.h"
#include "sdk/browsercalllistener/rest_handler.h"
#include "sdk/browsercalllistener/wbcc_factory.h"
#include "sdk/browsercalllistener/wbcc_manager.h"
#include "sdk/browsercalllistener/web_socket_sf_handler.h"
#include "sdk/common/task_executor.h"
#include "tests/support/quiet_platform.h"

namespace {

constexpr int kHttpPort = 41085;
constexpr int kWsPort = 41087;
const std::string kHoldBody = R"({"CallID":"4"})";
const std::string kHoldRequest = R"({"CallID":"4","Event":"CallHold","EventType":"Request"})";

// ---- the listener as the bridge meets it ----

class DroppingLog : public kolt_sdk::logmanager::ILogManager {
public:
    void Log(int, const std::string&, int, const std::string&) override {}
    void Log(int, const std::string&) override {}
    void CloseLogManager() override {}
};

// The bridge's side of a REST softphone: every report succeeds.
class AcceptingOwner : public kolt_sdk::restadapter::IRESTSFHandler {
public:
    int RESTSoftPhoneRegister(const std::string&, const std::string&, bool, bool, bool, std::string&) override {
        return 0;
    }
    int RESTSoftPhoneUnRegister(bool, std::string&) override { return 0; }
    int RESTSoftPhoneConnectionChanged(bool, std::string&) override { return 0; }
    int CallCreated(WBCC::CallDirection, const std::string&, std::string&) override { return 0; }
    int CallRejected(const std::string&, std::string&) override { return 0; }
    int CallHeld(const std::string&, std::string&) override { return 0; }
    int CallResumed(const std::string&, std::string&) override { return 0; }
    int CallAccepted(const std::string&, WBCC::CallDirection, std::string&) override { return 0; }
    int CallEnded(const std::string&, std::string&) override { return 0; }
    int CallMuted(bool, std::string&) override { return 0; }
    int CallFailed(const std::string&, std::string&) override { return 0; }
    int ConfCallCreated(const std::string&, std::string&) override { return 0; }
    int ConfCallEnded(const std::string&, std::string&) override { return 0; }
    int ConfCallOnHold(const std::string&, std::string&) override { return 0; }
    int ConfCallResumed(const std::string&, std::string&) override { return 0; }
    int OffHookResponse(int, std::string&) override { return 0; }
    int EnableLogging(const std::string&, std::string&) override { return 0; }
    int DisableLogging(std::string&) override { return 0; }
    int ActiveDeviceChanged(int, const std::string&, std::string&) override { return 0; }
    int RedialLastUserResponse(int, const char*, std::string&) override { return 0; }
    int DNDCallAccepted(const std::string&, WBCC::CallDirection, std::string&) override { return 0; }
    int SetPresenceRequest(std::string&, std::string&) override { return 0; }
    int SetIMNotification() override { return 0; }
    int SetPresentingStatus(bool) override { return 0; }
    int GetSystemInformation(std::string&, std::string&, std::string&) override { return 0; }
    int SetDNDStatus(bool) override { return 0; }
};

// The bridge's factory: websocket connections get the listener's own handler (every bridge callback
// succeeds), REST softphones a root over the accepting owner, each kept until the end.
class Factory : public BrowserCallListener::IWBCCFactory {
public:
    explicit Factory(std::shared_ptr<kolt_sdk::logmanager::ILogManager> log) : m_log(std::move(log)) {}

    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>
    GetWebSocketSFHandler(bool, std::shared_ptr<BrowserCallListener::WSServer> server,
                          BrowserCallListener::WSConnectionHandle handle, const std::string& name) override {
        auto made = std::make_shared<kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>(
            server, handle, name, m_log);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plain.push_back(made);
        return made;
    }
    std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>
    GetWebSocketSFHandler(bool, std::shared_ptr<BrowserCallListener::WSSServer> server,
                          BrowserCallListener::WSConnectionHandle handle, const std::string& name) override {
        auto made = std::make_shared<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>(
            server, handle, name, m_log);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_secure.push_back(made);
        return made;
    }
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSServer>,
                            BrowserCallListener::WSConnectionHandle) override {}
    void WSConnectionClosed(std::shared_ptr<BrowserCallListener::WSSServer>,
                            BrowserCallListener::WSConnectionHandle) override {}
    std::shared_ptr<kolt_sdk::restadapter::CRestHandler> GetRESTSFHandler(bool create,
                                                                          const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_rest.find(name);
        if (found != m_rest.end()) return found->second;
        if (!create) return nullptr;
        auto made = std::make_shared<kolt_sdk::restadapter::CRestHandler>(name, name, m_owner, m_log);
        m_rest[name] = made;
        return made;
    }

private:
    std::shared_ptr<kolt_sdk::logmanager::ILogManager> m_log;
    AcceptingOwner m_owner; // outlives the roots that refer to it
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<kolt_sdk::restadapter::CRestHandler>> m_rest;
    std::vector<std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<BrowserCallListener::PlainWSConfig>>> m_plain;
    std::vector<std::shared_ptr<kolt_sdk::wsadapter::CWebSocketSFHandler<websocketpp::config::asio_tls>>> m_secure;
};

// The listener on its fixed ports under a temporary service root, over the device library's executor,
// with one REST softphone "Bench" logged in. Once per process.
struct Listener {
    Listener() {
        char pattern[] = "/tmp/wbcc-bench-XXXXXX";
        root = ::mkdtemp(pattern) ? pattern : "/tmp";
        ::setenv("KOLTSDK_ROOT", root.c_str(), 1);
        platform = kolt::callcontrol::sdk::CreatePlatformInterface(logger, listener, true);
        kolt_sdk::common_utils::CKOLTTaskExecutor::CreateExecutorInstance(platform->GetTaskExecutor());
        manager = std::make_unique<BrowserCallListener::CWBCCManager>(log, &factory, 0, 0, 0, 0);
        running = manager->StartServices();
        BrowserCallListener::InMemoryRequest login("POST", "/login-logout", R"({"SPName":"Bench"})");
        std::string path = "login-logout", query;
        factory.GetRESTSFHandler(true, "Bench")->HandleRequest(path, query, login, login.Response());
        running = running && login.Response().getStatus() == 200;
    }
    ~Listener() {
        manager->StopServices();
        manager.reset();
        kolt_sdk::common_utils::CKOLTTaskExecutor::DestroyExecutorInstance();
        platform.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    kolt_test::QuietLogger logger;
    kolt_test::QuietListener listener;
    std::shared_ptr<DroppingLog> log = std::make_shared<DroppingLog>();
    Factory factory{log};
    std::unique_ptr<kolt::callcontrol::sdk::IPlatformInterface> platform;
    std::unique_ptr<BrowserCallListener::CWBCCManager> manager;
    bool running = false;
};

// Made and ended by main, around the runs: the listener's end must come before the libraries' own.
std::unique_ptr<Listener> g_listener;

Listener& TheListener() {
    return *g_listener;
}

// ---- the REST anchor: Poco's server answering on its pool thread ----

class HoldAnswer : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        Poco::NullOutputStream sink;
        Poco::StreamCopier::copyStream(request.stream(), sink);
        response.setContentLength(0);
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
        response.send();
    }
};

class HoldAnswers : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new HoldAnswer;
    }
};

// The same pool and parameters as the listener's servers.
struct BareHttp {
    BareHttp()
        : pool("BareHttp", 2, 16, 60), socket(Poco::Net::SocketAddress("127.0.0.1", 0)),
          server(new HoldAnswers, pool, socket, new Poco::Net::HTTPServerParams) {
        server.start();
    }
    ~BareHttp() { server.stopAll(true); }
    int Port() const { return socket.address().port(); }
    Poco::ThreadPool pool;
    Poco::Net::ServerSocket socket;
    Poco::Net::HTTPServer server;
};

std::unique_ptr<BareHttp> g_bareHttp;

BareHttp& TheBareHttp() {
    return *g_bareHttp;
}

// One keep-alive connection sending the same PUT and reading whole answers.
class KeepAliveClient {
public:
    KeepAliveClient(int port, const std::string& target) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        timeval limit{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        m_request = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(kHoldBody.size()) + "\r\n\r\n" + kHoldBody;
    }
    ~KeepAliveClient() { ::close(m_fd); }
    KeepAliveClient(const KeepAliveClient&) = delete;
    KeepAliveClient& operator=(const KeepAliveClient&) = delete;

    // One request and its whole answer; false unless it was a 200 on a connection kept open.
    bool RoundTrip() {
        if (!m_connected) return false;
        if (::send(m_fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m_request.size()))
            return false;
        size_t headEnd;
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return false;
        }
        const std::string head = m_buffer.substr(0, headEnd);
        size_t length = 0;
        const size_t field = head.find("\r\nContent-Length: ");
        if (field != std::string::npos) length = std::stoul(head.substr(field + 18));
        while (m_buffer.size() < headEnd + 4 + length) {
            if (!Fill()) return false;
        }
        m_buffer.erase(0, headEnd + 4 + length);
        return head.compare(0, 12, "HTTP/1.1 200") == 0 && head.find("Connection: Close") == std::string::npos;
    }

private:
    bool Fill() {
        char chunk[4096];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        m_buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int m_fd;
    bool m_connected = false;
    std::string m_request;
    std::string m_buffer;
};

void HoldRoundTrips(benchmark::State& state, int port, const std::string& target) {
    KeepAliveClient client(port, target);
    for (auto _ : state) {
        if (!client.RoundTrip()) {
            state.SkipWithError("a holdcall was not answered 200 on a kept connection");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void Ours_RestHoldcall(benchmark::State& state) {
    if (!TheListener().running) {
        state.SkipWithError("the listener's ports are taken");
        return;
    }
    HoldRoundTrips(state, kHttpPort, "/holmgardia/callcontroller/Bench/holdcall");
}

void Anchor_RestHoldcall(benchmark::State& state) {
    HoldRoundTrips(state, TheBareHttp().Port(), "/holmgardia/callcontroller/Bench/holdcall");
}

// ---- websocket: N connections on one client thread, one request on each per iteration ----

using Client = websocketpp::client<websocketpp::config::asio_client>;

using bench::Tally;

class Softphones {
public:
    // greeted: the server greets every connection with one frame first.
    Softphones(int port, int count, bool greeted) {
        m_client.clear_access_channels(websocketpp::log::alevel::all);
        m_client.clear_error_channels(websocketpp::log::elevel::all);
        m_client.init_asio();
        // Requests go out at once, not held for an acknowledgement of the last one.
        m_client.set_tcp_post_init_handler([this](websocketpp::connection_hdl handle) {
            asio::error_code ignored;
            m_client.get_con_from_hdl(handle)->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
        });
        m_client.set_open_handler([this](websocketpp::connection_hdl) { m_tally.Arrived(); });
        m_client.set_close_handler([this](websocketpp::connection_hdl) { m_tally.Arrived(); });
        m_client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            if (message->get_payload().find(R"("ReturnCode":0)") == std::string::npos &&
                message->get_payload() != kHoldRequest)
                m_failed = true;
            m_tally.Arrived();
        });
        m_tally.Expect(greeted ? 2 * count : count);
        for (int i = 0; i < count; ++i) {
            websocketpp::lib::error_code error;
            auto connection = m_client.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", error);
            if (error) return;
            m_client.connect(connection);
            m_handles.push_back(connection->get_handle());
        }
        m_thread = std::thread([this] { m_client.run(); });
        m_ready = m_tally.Wait();
    }
    ~Softphones() {
        // Closed properly, so the servers see a close handshake and not a dropped connection.
        m_tally.Expect(static_cast<int>(m_handles.size()));
        for (auto& handle : m_handles) {
            websocketpp::lib::error_code ignored;
            m_client.close(handle, websocketpp::close::status::normal, "", ignored);
        }
        m_tally.Wait();
        m_client.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    // One text on every connection; true once every answer is in and none failed.
    bool RoundTrip(const std::string& text) {
        m_tally.Expect(static_cast<int>(m_handles.size()));
        for (auto& handle : m_handles) {
            websocketpp::lib::error_code ignored;
            m_client.send(handle, text, websocketpp::frame::opcode::text, ignored);
        }
        return m_tally.Wait() && !m_failed;
    }
    bool Ready() const { return m_ready; }

private:
    Client m_client;
    std::vector<websocketpp::connection_hdl> m_handles;
    std::thread m_thread;
    Tally m_tally;
    std::atomic<bool> m_failed{false};
    bool m_ready = false;
};

void AckRoundTrips(benchmark::State& state, Softphones& phones) {
    if (!phones.Ready()) {
        state.SkipWithError("softphones did not connect");
        return;
    }
    for (auto _ : state) {
        if (!phones.RoundTrip(kHoldRequest)) {
            state.SkipWithError("an answer did not come or was not 0");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Ours_WsAcknowledgement(benchmark::State& state) {
    if (!TheListener().running) {
        state.SkipWithError("the listener's ports are taken");
        return;
    }
    Softphones phones(kWsPort, static_cast<int>(state.range(0)), true);
    // Each says its version and logs in before its requests are served.
    if (phones.Ready() &&
        !(phones.RoundTrip(R"({"Event":"EstablishConnection","EventType":"Request","ProtocolVersion":"2.0"})") &&
          phones.RoundTrip(R"({"Event":"SPLoggedIn","EventType":"Request"})"))) {
        state.SkipWithError("softphones did not log in");
        return;
    }
    AckRoundTrips(state, phones);
}

void Anchor_WsEcho(benchmark::State& state) {
    const uint16_t port = ws_echo_server_start();
    {
        Softphones phones(port, static_cast<int>(state.range(0)), false);
        AckRoundTrips(state, phones);
    }
    ws_echo_server_stop();
}

BENCHMARK(Ours_RestHoldcall)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Anchor_RestHoldcall)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Ours_WsAcknowledgement)->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(Anchor_WsEcho)->Arg(1)->Arg(10)->UseRealTime();

// The console's lines, then one table of round trips per second: ours, the anchor, and their ratio.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the median of each figure; without, its one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || !(median || run.run_type == Run::RT_Iteration)) continue;
            auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end()) continue;
            const std::string name = run.run_name.str();
            if (median || m_medians.count(name) == 0) m_rates[name] = rate->second.value;
            if (median) m_medians.insert(name);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        struct Row {
            const char* figure;
            const char* ours;
            const char* anchor;
        };
        const Row rows[] = {
            {"REST holdcall, 1 keep-alive client", "Ours_RestHoldcall/real_time/threads:1",
             "Anchor_RestHoldcall/real_time/threads:1"},
            {"REST holdcall, 8 keep-alive clients", "Ours_RestHoldcall/real_time/threads:8",
             "Anchor_RestHoldcall/real_time/threads:8"},
            {"ws acknowledgement, 1 connection", "Ours_WsAcknowledgement/1/real_time", "Anchor_WsEcho/1/real_time"},
            {"ws acknowledgement, 10 connections", "Ours_WsAcknowledgement/10/real_time", "Anchor_WsEcho/10/real_time"},
        };
        std::ostream& out = GetOutputStream();
        char line[128];
        std::snprintf(line, sizeof line, "\n%-38s %10s %10s %7s\n", "round trips/s", "ours", "anchor", "ratio");
        out << line;
        for (const Row& row : rows) {
            auto ours = m_rates.find(row.ours);
            auto anchor = m_rates.find(row.anchor);
            if (ours == m_rates.end() || anchor == m_rates.end() || anchor->second <= 0) {
                std::snprintf(line, sizeof line, "%-38s %10s %10s %7s\n", row.figure, "-", "-", "-");
            } else {
                std::snprintf(line, sizeof line, "%-38s %10.0f %10.0f %7.2f\n", row.figure, ours->second,
                              anchor->second, ours->second / anchor->second);
            }
            out << line;
        }
        out.flush();
    }

private:
    std::map<std::string, double> m_rates;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The listener's websocket servers write an access line per frame to standard output, as the
    // service has them: that writing stays part of the listener's work, but goes to /dev/null, and the
    // results to the original standard output.
    std::cout.flush();
    const int results = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (results < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 1;
    ::close(null);
    __gnu_cxx::stdio_filebuf<char> resultBuffer(results, std::ios::out);
    std::ostream resultStream(&resultBuffer);

    g_listener = std::make_unique<Listener>();
    g_bareHttp = std::make_unique<BareHttp>();
    TableReporter reporter;
    reporter.SetOutputStream(&resultStream);
    reporter.SetErrorStream(&resultStream);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    resultStream.flush();
    g_bareHttp.reset();
    g_listener.reset();
    benchmark::Shutdown();
    return 0;
}
