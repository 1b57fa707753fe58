// The UI bridge beside a bare websocket server of the same library and TLS setup: getAppVersion round
// trips per second with 1 and 10 clients, and the time to fan one notification out to 1, 10 and 50
// clients. Clients are TLS 1.2 websocket clients of the same library on one thread of their own.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/tally.h"
#include "platform/callcontrol/callcontrol_sdk.h"
#include "sdk/common/local_certificate.h"
#include "sdk/common/task_executor.h"
#include "sdk/uibridge/ui_bridge_factory.h"
#include "sdk/uibridge/websocket_types.h"
#include "tests/support/quiet_platform.h"

namespace {

using Client = websocketpp::client<websocketpp::config::asio_tls_client>;
using kolt_sdk::uibridge::TlsContext;

const std::string REQUEST = R"({"cmd":"getAppVersion","data":{},"timestamp":"1","type":"request","version":"2.0"})";
const std::string ANSWER =
    R"({"cmd":"getAppVersion","data":{"version":"12.4.0"},"timestamp":"1","type":"response","version":"2.0"})";

using bench::Tally;

// N connected clients on one io thread; every message they receive after the first is tallied.
class Clients {
public:
    Clients(uint16_t port, int count) {
        m_client.clear_access_channels(websocketpp::log::alevel::all);
        m_client.clear_error_channels(websocketpp::log::elevel::all);
        m_client.init_asio();
        m_client.set_tls_init_handler([](websocketpp::connection_hdl) {
            auto context = std::make_shared<TlsContext>(TlsContext::tlsv12_client);
            context->set_verify_mode(websocketpp::lib::asio::ssl::verify_none);
            return context;
        });
        m_client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr) { m_tally.Arrived(); });
        m_tally.Expect(count); // the connection notification of each (the bare server sends one too)
        for (int i = 0; i < count; ++i) {
            websocketpp::lib::error_code error;
            auto connection = m_client.get_connection("wss://127.0.0.1:" + std::to_string(port) + "/", error);
            if (error) continue;
            m_client.connect(connection);
            m_handles.push_back(connection->get_handle());
        }
        m_thread = std::thread([this] { m_client.run(); });
        m_ready = m_tally.Wait();
    }
    ~Clients() {
        for (auto& handle : m_handles) {
            websocketpp::lib::error_code ignored;
            m_client.close(handle, websocketpp::close::status::normal, "", ignored);
        }
        m_client.stop();
        m_thread.join();
    }
    bool Ready() const { return m_ready; }
    // One request on every connection; returns once every answer is in.
    bool RoundTrip() {
        m_tally.Expect(static_cast<int>(m_handles.size()));
        for (auto& handle : m_handles) {
            websocketpp::lib::error_code ignored;
            m_client.send(handle, REQUEST, websocketpp::frame::opcode::text, ignored);
        }
        return m_tally.Wait();
    }
    void ExpectEach() { m_tally.Expect(static_cast<int>(m_handles.size())); }
    bool Wait() { return m_tally.Wait(); }

private:
    Client m_client;
    std::vector<websocketpp::connection_hdl> m_handles;
    std::thread m_thread;
    Tally m_tally;
    bool m_ready = false;
};

using kolt_test::QuietListener;
using kolt_test::QuietLogger;

// The bridge as the service runs it, under a temporary service root, once per process.
struct Bridge {
    Bridge() {
        char pattern[] = "/tmp/uibridge-bench-XXXXXX";
        root = ::mkdtemp(pattern) ? pattern : "/tmp";
        ::setenv("KOLTSDK_ROOT", root.c_str(), 1);
        platform = kolt::callcontrol::sdk::CreatePlatformInterface(logger, listener, true);
        kolt_sdk::common_utils::CKOLTTaskExecutor::CreateExecutorInstance(platform->GetTaskExecutor());
        auto factory = kolt_sdk::uibridge::CUiBridgeFactory::CreateUiBridgeFactoryInstance(nullptr);
        factory->RegisterUIInterface(nullptr);
        native = factory->GetUINativeUIInstance();
        std::string error;
        listening = native->StartUIListener(error);
    }
    ~Bridge() {
        native->StopUIListener();
        kolt_sdk::common_utils::CKOLTTaskExecutor::DestroyExecutorInstance();
        platform.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    QuietLogger logger;
    QuietListener listener;
    std::unique_ptr<kolt::callcontrol::sdk::IPlatformInterface> platform;
    std::shared_ptr<kolt_sdk::uibridge::INativeUI> native;
    bool listening = false;
};

Bridge& TheBridge() {
    static Bridge bridge;
    return bridge;
}

// The anchor: the same library and TLS, answering every message at once on its io thread.
struct BareServer {
    BareServer() {
        std::string error;
        kolt_sdk::common_utils::EnsureLocalCertificate(TheBridge().root + "/bare", error);
        server.clear_access_channels(websocketpp::log::alevel::all);
        server.clear_error_channels(websocketpp::log::elevel::all);
        server.init_asio();
        server.set_tls_init_handler([this](websocketpp::connection_hdl) {
            auto context = std::make_shared<TlsContext>(TlsContext::tlsv12_server);
            context->use_certificate_chain_file(TheBridge().root + "/bare/local.crt");
            context->use_private_key_file(TheBridge().root + "/bare/local.key", TlsContext::pem);
            return context;
        });
        server.set_open_handler([this](websocketpp::connection_hdl handle) {
            server.send(handle, ANSWER, websocketpp::frame::opcode::text);
        });
        server.set_message_handler([this](websocketpp::connection_hdl handle, kolt_sdk::uibridge::WssMessagePtr) {
            server.send(handle, ANSWER, websocketpp::frame::opcode::text);
        });
        server.set_reuse_addr(true);
        server.listen(
            websocketpp::lib::asio::ip::tcp::endpoint(websocketpp::lib::asio::ip::make_address("127.0.0.1"), 0));
        websocketpp::lib::error_code error2;
        port = server.get_local_endpoint(error2).port();
        server.start_accept();
        thread = std::thread([this] { server.run(); });
    }
    ~BareServer() {
        server.stop();
        thread.join();
    }
    kolt_sdk::uibridge::WssServer server;
    uint16_t port = 0;
    std::thread thread;
};

void RoundTrips(benchmark::State& state, uint16_t port) {
    Clients clients(port, static_cast<int>(state.range(0)));
    if (!clients.Ready()) {
        state.SkipWithError("clients did not connect");
        return;
    }
    for (auto _ : state) {
        if (!clients.RoundTrip()) {
            state.SkipWithError("an answer did not come");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UiBridge_GetAppVersion(benchmark::State& state) {
    if (!TheBridge().listening) {
        state.SkipWithError("port 41090 is taken");
        return;
    }
    RoundTrips(state, 41090);
}

void BM_BareWebsocketpp_Answer(benchmark::State& state) {
    BareServer bare;
    RoundTrips(state, bare.port);
}

void BM_UiBridge_NotificationFanOut(benchmark::State& state) {
    Bridge& bridge = TheBridge();
    if (!bridge.listening) {
        state.SkipWithError("port 41090 is taken");
        return;
    }
    Clients clients(41090, static_cast<int>(state.range(0)));
    if (!clients.Ready()) {
        state.SkipWithError("clients did not connect");
        return;
    }
    for (auto _ : state) {
        clients.ExpectEach();
        bridge.native->DefaultSoftphoneChanged("Zoom");
        if (!clients.Wait()) {
            state.SkipWithError("a notification did not come");
            return;
        }
    }
}

BENCHMARK(BM_UiBridge_GetAppVersion)->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_BareWebsocketpp_Answer)->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_UiBridge_NotificationFanOut)->Arg(1)->Arg(10)->Arg(50)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
