// Websocket echo round trips (messages per second) of our websocket client through the webserver
// and a plug-in whose service echoes, beside the same client against a bare websocketpp echo
// server: what the webserver and the plug-in hop add to a websocket message. 64 B, 4 KiB and the
// largest plug-in message (65535 B).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/websocket_echo_user.h"
#include "bench/ws_echo_server.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/service/websocketclient.h"
#include "client/webserver/webserver.h"
#include "client/webserver/webserver_plugin.h"

namespace {

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return ""; }
};

using bench::EchoUser;

// The service behind the plug-in: echoes every message, put together from its fragments.
class WebsocketEcho : public UWebsocket {
public:
    // Recv is called without a buffer here; the memory comes from WebsocketRecvBuffer once the
    // length is known.
    void WebsocketAcceptComplete(IWebsocket* websocket) override { websocket->Recv(nullptr, 0); }
    void* WebsocketRecvBuffer(size_t length) override {
        piece.resize(length);
        return piece.data();
    }
    // Each fragment is appended from piece, and only the last one triggers the echo: fragments of
    // 40000 and 25535 bytes go back as one message of 65535. No Recv follows the Send here;
    // WebsocketSendResult issues it, so a new message is not gathered while the echo is still
    // going out.
    void WebsocketRecvResult(IWebsocket* websocket, void*, size_t length, bool text, bool isFragment) override {
        message.insert(message.end(), piece.begin(), piece.begin() + static_cast<long>(length));
        if (isFragment) {
            websocket->Recv(nullptr, 0);
            return;
        }
        websocket->Send(message.data(), message.size(), text);
        message.clear();
    }
    std::vector<uint8_t> piece;
    void WebsocketSendResult(IWebsocket* websocket) override { websocket->Recv(nullptr, 0); }
    void WebsocketRecvCanceled(IWebsocket*, void*) override {}
    // The object was made with a bare new for this one connection and frees itself along with its
    // websocket. No member may be touched after the last line.
    void WebsocketCloseComplete(IWebsocket* websocket, uint16_t) override {
        delete websocket;
        delete this;
    }
    std::vector<uint8_t> message;
};

// The webserver with one plug-in on the loop; the client connects once the path is registered.
class Bed : public UWebserver, public UWebserverPlugin {
public:
    Bed(benchmark::State& state, size_t size)
        : iomux(IIoMux::Create(0)), tcp(CreateTCPSocketProvider()), ud(CreateUDSocketProvider()),
          tls(CreateTLSSocketProvider(tcp.get())), user(state, iomux.get(), size) {
        char pattern[] = "/tmp/bench_ws_XXXXXX";
        folder = mkdtemp(pattern);
        std::string socketOption = "--webserver=" + folder + "/w";
        const char* argv[] = {"bench", socketOption.c_str(), "--http=0", "--https=0"};
        args.Parse(4, argv);
        webserver = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), ud.get(), &args);
        webserver->SetLocalOnly(true);
    }
    ~Bed() override { std::filesystem::remove_all(folder); }

    // The loop runs twice. EchoUser shuts down the first run when its connection closes; the
    // second lets the plug-in finish closing, which leads through WebserverPluginClose to the
    // shutdown of the webserver.
    void Run() {
        webserver->Start(this);
        iomux->Run();
        // The loop ended with the client's close: the plug-in and the webserver close in turn.
        client.reset();
        if (plugin) plugin->Close();
        iomux->Run();
    }

    void WebserverPorts(uint16_t http, uint16_t) override {
        if (!http) {
            iomux->Shutdown();
            return;
        }
        // Kept for WebserverPluginPathRegistered, which builds the client's address from it. The
        // options ask for port 0, so the number is known only from this call.
        port = http;
        provider.reset(CreateWebserverPluginProvider());
        plugin = provider->CreateWebserverPlugin(iomux.get(), ud.get(), this, args.webserver->c_str(), "/bench", &log);
        plugin->WebsocketListen("ws", this);
    }
    void WebserverPluginPathRegistered(IWebserverPlugin*, const char*, int32_t) override {
        client.reset(IWebsocketClient::Create(iomux.get(), &user, tcp.get(), nullptr, nullptr, nullptr, 0));
        std::string uri = "ws://127.0.0.1:" + std::to_string(port) + "/bench/ws";
        client->Connect(uri.c_str());
    }
    // One client connects per run, so one accept is enough and listening is not renewed. The new
    // WebsocketEcho deletes itself when its connection closes.
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* p, const char*, const char*, const char*) override {
        p->WebsocketAccept(new WebsocketEcho());
    }
    // The plug-in may be deleted only on the call that reports its last user gone; earlier calls
    // leave it alone. The webserver is shut down after it.
    void WebserverPluginClose(IWebserverPlugin* closed, uint32_t, bool lastUser) override {
        if (!lastUser) return;
        delete closed;
        plugin = nullptr;
        webserver->AppServiceShutdown();
    }

    Log log;
    std::string folder;
    std::unique_ptr<IIoMux> iomux;
    // The tls provider is built on tcp, so tcp has to be declared before it. Members are destroyed
    // in reverse order, which also removes client before the user, the provider and the loop it
    // was given.
    std::unique_ptr<ISocketProvider> tcp, ud, tls;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> provider;
    IWebserverPlugin* plugin = nullptr;
    EchoUser user;
    std::unique_ptr<IWebsocketClient> client;
    uint16_t port = 0;
};

// Building the bed and connecting are not timed, because the clock starts with the first
// KeepRunning, which EchoUser calls once connected. Bytes count one direction: 1000 round trips of
// 4096 bytes report 4096000.
void BM_EchoThroughWebserverAndPlugin(benchmark::State& state) {
    Bed bed(state, static_cast<size_t>(state.range(0)));
    bed.Run();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Rates are taken from wall-clock time. The bare echo server works on a thread of its own, whose
// processor time the benchmark's main thread would not show, so both benchmarks here need the same
// setting to be comparable.
BENCHMARK(BM_EchoThroughWebserverAndPlugin)->Arg(64)->Arg(4096)->Arg(65535)->UseRealTime();

void BM_EchoBareWebsocketpp(benchmark::State& state) {
    // The server is started before the inner block and stopped after it, so the client and its
    // loop are gone by the time the server's thread is joined.
    uint16_t port = ws_echo_server_start();
    {
        std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
        std::unique_ptr<ClientTCPSocketProvider> tcp(CreateTCPSocketProvider());
        EchoUser user(state, iomux.get(), static_cast<size_t>(state.range(0)));
        std::unique_ptr<IWebsocketClient> client(
            IWebsocketClient::Create(iomux.get(), &user, tcp.get(), nullptr, nullptr, nullptr, 0));
        std::string uri = "ws://127.0.0.1:" + std::to_string(port) + "/";
        client->Connect(uri.c_str());
        iomux->Run();
    }
    ws_echo_server_stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EchoBareWebsocketpp)->Arg(64)->Arg(4096)->Arg(65535)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
