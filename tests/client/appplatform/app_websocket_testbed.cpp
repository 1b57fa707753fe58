// A test service behind the real webserver whose websocket sessions are app websockets: a Python
// client (app_websocket_testbed_test.py) logs in and drives them.
//
// app_websocket_testbed <folder>: prints "PORT <http>" when it serves; SIGTERM ends it.
//
// After the login a session answers "Echo" with the length of "data" and how many messages it was
// handed, "Encrypt" with the cipher and hash of "data" under its session key, and "Stats" with the
// number of its own send results.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/appplatform/app_websocket.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/iomux.h"
#include "client/core/json.h"
#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"

namespace {

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "app_websocket_testbed"; }
    const char* GetAppDomain() const override { return ""; }
};

class Session : public AppWebsocket {
public:
    Session(IWebserverPlugin* plugin, IInstanceLog* log) : AppWebsocket(plugin, log, nullptr) {}

    const char* AppWebsocketPassword() override { return "secret"; }
    void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) override {
        handled++;
        const char* data = json.get_string(root, "data");
        std::unique_ptr<char[]> buffer(new char[APP_WEBSOCKET_MESSAGE_SIZE]);
        auto reply = std::make_unique<json_io>(buffer.get());
        char scratch[256];
        char* tmp = scratch;
        uint16_t r = reply->add_object(JSON_ID_NONE, nullptr);
        std::string type = std::string(mt) + "Result";
        reply->add_string(r, "mt", type.c_str());
        reply->add_string(r, "src", src);
        std::string hex, hash(65, '\0');
        if (!std::strcmp(mt, "Echo")) {
            reply->add_unsigned(r, "length", data ? static_cast<uint32_t>(std::strlen(data)) : 0, tmp);
            reply->add_unsigned(r, "count", handled, tmp);
        } else if (!std::strcmp(mt, "Encrypt") && data) {
            const char* seed = json.get_string(root, "seed");
            hex.assign(2 * std::strlen(data) + 1, '\0');
            AppWebsocketEncrypt(seed, data, hex.data(), hex.size());
            AppWebsocketHash(seed, data, hash.data(), hash.size());
            reply->add_string(r, "hex", hex.c_str());
            reply->add_string(r, "hash", hash.c_str());
        } else if (!std::strcmp(mt, "Stats")) {
            reply->add_unsigned(r, "sendResults", sendResults, tmp);
        }
        AppWebsocketMessageSend(*reply, buffer.get());
        AppWebsocketMessageComplete();
    }
    void AppWebsocketSendResult() override { sendResults++; }
    void AppWebsocketClosed() override { delete this; }

private:
    unsigned handled = 0;
    unsigned sendResults = 0;
};

class Testbed : public UWebserver, public UWebserverPlugin, public IShutdownHandler {
public:
    explicit Testbed(const std::string& folder)
        : iomux(IIoMux::Create(0)), tcp(CreateTCPSocketProvider()), ud(CreateUDSocketProvider()),
          tls(CreateTLSSocketProvider(tcp.get())) {
        std::string socketOption = "--webserver=" + folder + "/w";
        const char* argv[] = {"testbed", socketOption.c_str(), "--http=0", "--https=0"};
        args.Parse(4, argv);
        if (getenv("APP_WEBSOCKET_TRACE")) log.logFlags = ~0ull;
        webserver = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), ud.get(), &args);
        webserver->SetLocalOnly(true);
        iomux->RegisterShutdownHandler(this);
    }

    int Run() {
        webserver->Start(this);
        iomux->Run();
        webserver.reset();
        return failed ? 1 : 0;
    }

    void WebserverPorts(uint16_t http, uint16_t) override {
        if (!http) {
            failed = true;
            iomux->Shutdown();
            return;
        }
        httpPort = http;
        provider.reset(CreateWebserverPluginProvider());
        plugin =
            provider->CreateWebserverPlugin(iomux.get(), ud.get(), this, args.webserver->c_str(), "/apptest", &log);
        plugin->WebsocketListen("ws", this);
    }

    void WebserverPluginPathRegistered(IWebserverPlugin*, const char*, int32_t) override {
        std::printf("PORT %u\n", httpPort);
        std::fflush(stdout);
    }

    void WebserverPluginWebsocketListenResult(IWebserverPlugin* p, const char*, const char*, const char*) override {
        new Session(p, &log); // accepts at once; deletes itself once closed
    }

    void WebserverPluginClose(IWebserverPlugin* closed, uint32_t, bool lastUser) override {
        if (!lastUser) return;
        delete closed;
        plugin = nullptr;
        iomux->UnregisterShutdownHandler(this);
    }

    void Shutdown() override {
        if (plugin)
            plugin->Close();
        else
            iomux->UnregisterShutdownHandler(this);
    }
    void ShutdownTimeout() override {}

private:
    Log log;
    std::unique_ptr<IIoMux> iomux;
    std::unique_ptr<ISocketProvider> tcp, ud, tls;
    AppServiceArgs args;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> provider;
    IWebserverPlugin* plugin = nullptr;
    bool failed = false;
    uint16_t httpPort = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_websocket_testbed <folder>\n");
        return 2;
    }
    Testbed testbed(argv[1]);
    return testbed.Run();
}
