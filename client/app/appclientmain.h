#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/app/launcher_api_handler.h"
#include "client/app/update_service.h"
#include "client/app/url_handler.h"
#include "client/appplatform/api_relay.h"
#include "client/appplatform/appproxy.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/webserver/webserver.h"

class IIoMux;
class IDns;
class ClientUDPSocketProvider;
class ClientTCPSocketProvider;
class ClientUDSocketProvider;
class TLSSocketProvider;
class IWebserverPluginProvider;
class Client;
class Browser;
class InstanceLogFlags;

// The start-up object of the client core: creates the resolver and the socket providers, the
// passwords, the local certificate and the local webserver, starts the services on it and
// publishes the start page. Lives on the core thread from start to the end of the event loop.
class AppClientMain : public IInstanceLog, public UWebserver, public IShutdownHandler {
public:
    AppClientMain(IIoMux* iomux, int argc, char** argv);
    ~AppClientMain() override;
    AppClientMain(const AppClientMain&) = delete;
    AppClientMain& operator=(const AppClientMain&) = delete;

    const char* GetAppName() const override { return "tabulo"; }
    const char* GetAppDomain() const override { return ""; }

    // False when start-up failed and the event loop need not run.
    bool Running() const { return running; }
    // 0 after an orderly run; not 0 when the client could not serve.
    int ExitStatus() const { return exitStatus; }

    // UWebserver: the listeners are up (with their ports), or the webserver has closed (0, 0).
    void WebserverPorts(uint16_t httpPort, uint16_t httpsPort) override;

    // IShutdownHandler: only notes that the program is stopping (a webserver that closes before it
    // served is then no failure); the services close themselves.
    void Shutdown() override;
    void ShutdownTimeout() override {}

private:
    void ReadOptions(int argc, char** argv);
    // Starts the services on the running webserver and publishes the start page.
    void WebserverInitDone();
    // The launcher API instance, with the URL handler and the start settings.
    void StartLauncherApi();
    // The update service, unless "--no-update-service".
    void StartUpdateService();

    IIoMux* iomux;
    bool running = true;
    int exitStatus = 0;

    std::unique_ptr<IDns> dns;
    std::unique_ptr<ClientUDPSocketProvider> udpProvider;
    std::unique_ptr<ClientTCPSocketProvider> tcpProvider;
    std::unique_ptr<TLSSocketProvider> tlsProvider;
    std::unique_ptr<ClientUDSocketProvider> udProvider;

    std::string plainAppPassword; // 32 characters; the webserver gets its transport form
    std::string servicePassword;  // 32 characters
    std::string dataDir;
    std::string certificate;

    // Options of the command line.
    std::string apiRelay; // the relay's local socket; empty: "a" in the data folder
    bool noPlainHttp = false;
    bool noAppProxy = false;
    bool noUpdateService = false;
    std::string httpHostname = "localhost";
    std::string httpsCert;
    std::string server;
    std::vector<std::string> passOn; // the arguments for the common service options
    AppServiceArgs args;

    std::unique_ptr<InstanceLogFlags> logFlagRegistry;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    std::unique_ptr<Client> client;
    std::unique_ptr<AppProxyService> appProxyService;
    std::unique_ptr<ApiRelayService> apiRelayService;
    std::unique_ptr<UrlHandler> urlHandler;
    std::unique_ptr<LauncherApiHandlerService> launcherService;
    // Takes the launcher API from the URL handler when the instance goes.
    struct LauncherLink : ULauncherApi {
        UrlHandler* urlHandler = nullptr;
        void LauncherApiClosed(ILauncherApi*) override {
            if (urlHandler) urlHandler->SetLauncherApi(nullptr);
        }
    } launcherLink;
    std::unique_ptr<UpdateServiceHandlerService> updateService;
    uint16_t httpPort = 0;
    uint16_t httpsPort = 0;
    bool servicesStarted = false;
    bool stopping = false;
    bool shutdownRegistered = false;
};
