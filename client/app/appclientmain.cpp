#include "client/app/appclientmain.h"

#include <cstdio>
#include <cstring>

#include "client/app/browser.h"
#include "client/app/client.h"
#include "client/app/localcert.h"
#include "client/app/start_steps.h"
#include "client/app/startpage.h"
#include "client/core/base64.h"
#include "client/core/datadir.h"
#include "client/core/iomux.h"
#include "client/core/random.h"
#include "client/core/version.h"
#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "client/service/ssl.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver_plugin.h"

namespace {

constexpr size_t PASSWORD_LENGTH = 32;

std::string random_password() {
    char text[PASSWORD_LENGTH];
    random_string(text, sizeof(text), 0);
    return std::string(text, sizeof(text));
}

// The value of "--name=value" when the argument starts with the option text (which ends in "=").
bool option_value(const char* arg, const char* option, std::string* value) {
    size_t n = std::strlen(option);
    if (std::strncmp(arg, option, n) != 0) return false;
    *value = arg + n;
    return true;
}

} // namespace

AppClientMain::AppClientMain(IIoMux* iomux, int argc, char** argv) : iomux(iomux) {
    logFlags = LOG_APP;
    dns.reset(IDns::Create(iomux));
    udpProvider.reset(CreateUDPSocketProvider());
    tcpProvider.reset(CreateTCPSocketProvider());
    tlsProvider.reset(CreateTLSSocketProvider(tcpProvider.get()));
    udProvider.reset(CreateUDSocketProvider());

    // The webserver gets this password only in its transport form on its command line.
    plainAppPassword = random_password();

    ReadOptions(argc, argv);
    passOn.push_back("--app-password=" + Webserver::EncodeAppPassword(plainAppPassword));
    if (servicePassword.empty()) servicePassword = random_password();
    std::vector<const char*> argvPassOn;
    for (const std::string& a : passOn) argvPassOn.push_back(a.c_str());
    args.Parse(static_cast<int>(argvPassOn.size()), argvPassOn.data());

    dataDir = tabulo_data_dir();
    logFlagRegistry = std::make_unique<InstanceLogFlags>();
    debug->printf("start browser");
    browser = std::make_unique<Browser>(iomux, app_platform(), logFlagRegistry.get(), dataDir);
    logFlagRegistry->Add("browser", "", browser.get(), nullptr);
    // the platform learns every change of the log flags (and the current ones at once)
    if (app_platform()) logFlagRegistry->AddListener(app_platform());
    certificate = load_or_create_local_certificate(dataDir, current_utc_year(), GetSSLProvider(), this);
    if (certificate.empty()) debug->printf("no local certificate");

    debug->printf("start webserver");
    webserver = std::make_unique<Webserver>(iomux, tcpProvider.get(), tlsProvider.get(), udProvider.get(), &args);
    webserver->SetLocalOnly(true);
    const std::string& inUse = httpsCert.empty() ? certificate : httpsCert;
    if (httpsCert.empty() && app_platform()) {
        // only the certificate: its key stays in the core
        std::string cert = pem_certificates_only(inUse);
        app_platform()->SetCertificate(base64_encode(cert.data(), cert.size()).c_str());
    }
    browser->SetWebserver(webserver.get());
    if (!inUse.empty()) {
        webserver->SetServerCertificate(plainAppPassword.c_str(), reinterpret_cast<const uint8_t*>(inUse.data()),
                                        inUse.size(), nullptr);
        GetSSLProvider()->SetDefaultClientCertificate(webserver.get(), reinterpret_cast<const uint8_t*>(inUse.data()),
                                                      inUse.size());
    }
    iomux->RegisterShutdownHandler(this);
    shutdownRegistered = true;
    webserver->Start(this);
}

void AppClientMain::Shutdown() {
    stopping = true;
    if (shutdownRegistered) {
        shutdownRegistered = false;
        iomux->UnregisterShutdownHandler(this);
    }
}

void AppClientMain::WebserverPorts(uint16_t http, uint16_t https) {
    if (http || https) {
        httpPort = http;
        httpsPort = https;
        if (!servicesStarted) WebserverInitDone();
        return;
    }
    if (servicesStarted || stopping) return; // closed after a run, or stopped before it served
    // The listeners could not be opened (a port in use, the plug-in socket not possible): nothing
    // could be served, so the program ends and says so in its exit status.
    debug->printf("webserver could not start on ports %u,%u", unsigned(args.httpPort), unsigned(args.httpsPort));
    exitStatus = 1;
    iomux->Shutdown();
}

void AppClientMain::WebserverInitDone() {
    servicesStarted = true;
    debug->printf("InitWebserver::WebserverInitDone Ports %d,%d", httpPort, httpsPort);

    debug->printf("start client");
    pluginProvider.reset(CreateWebserverPluginProvider());
    const char* socketPath = args.webserver ? args.webserver->c_str() : nullptr;
    client = std::make_unique<Client>(iomux, pluginProvider.get(), udProvider.get(), socketPath, "/client",
                                      servicePassword.c_str());

    if (!noAppProxy) {
        debug->printf("start appproxy");
        AppServiceStartArgs proxyArgs;
        appProxyService =
            std::make_unique<AppProxyService>(iomux, udProvider.get(), pluginProvider.get(), tcpProvider.get(),
                                              tlsProvider.get(), &proxyArgs, browser.get(), !noPlainHttp);
        std::string cache = dataDir + "/appproxy";
        AppStartInfo proxyInfo;
        proxyInfo.appName = "appproxy";
        proxyInfo.appDomain = "";
        proxyInfo.appPassword = plainAppPassword.c_str();
        proxyInfo.webserver = socketPath;
        proxyInfo.webserverPath = "/appproxy";
        proxyInfo.workingPath = cache.c_str();
        appProxyService->AppStart(proxyInfo);
        const char* s = noPlainHttp ? "s" : "";
        const unsigned port = noPlainHttp ? httpsPort : httpPort;
        char externalBase[512];
        std::snprintf(externalBase, sizeof(externalBase), "http%s://%s:%u%s/%s/", s, httpHostname.c_str(), port,
                      "/appproxy", "ext");
        browser->SetAppProxy(appProxyService.get(), externalBase);
    }

    debug->printf("start apirelay");
    // the socket lives in the private data folder; the socket provider makes it owner-only
    if (apiRelay.empty()) apiRelay = dataDir + "/a";
    AppServiceStartArgs relayArgs;
    apiRelayService =
        std::make_unique<ApiRelayService>(iomux, pluginProvider.get(), udProvider.get(), apiRelay.c_str(), &relayArgs);
    AppStartInfo relayInfo;
    relayInfo.appName = "apirelay";
    relayInfo.appDomain = "";
    relayInfo.appPassword = plainAppPassword.c_str();
    relayInfo.webserver = socketPath;
    relayInfo.webserverPath = "/apirelay";
    apiRelayService->AppStart(relayInfo);

    debug->printf("start url handler");
    // no socket address: system URL events reach the web side another way
    urlHandler = std::make_unique<UrlHandler>(iomux, nullptr, nullptr);
    StartLauncherApi();
    StartUpdateService();

    start_steps_run({iomux, pluginProvider.get(), udProvider.get(), udpProvider.get(), tcpProvider.get(),
                     tlsProvider.get(), dns.get(), socketPath, servicePassword.c_str(), &args, passOn});

    StartPage page;
    page.https = noPlainHttp;
    page.host = httpHostname;
    page.port = noPlainHttp ? httpsPort : httpPort;
    page.servicePassword = servicePassword;
    page.server = server;
    debug->printf("set url: %s", page.AddressWithoutQuery().c_str());
    const std::string clientUrl = "http://" + httpHostname + ":" + std::to_string(httpPort) + "/client";
    const std::string& inUse = httpsCert.empty() ? certificate : httpsCert;
    browser->SetUrls(page.Address().c_str(), clientUrl.c_str(), plainAppPassword.c_str(),
                     (clientUrl + "/start.htm?action=fixcert&servicePwd=" + servicePassword).c_str(),
                     reinterpret_cast<const uint8_t*>(inUse.data()), inUse.size());
    if (app_platform()) {
        // The app proxy's readiness announces the client (the platform layer then publishes the
        // start page); without the proxy the client is ready now.
        if (!appProxyService) browser->AppProxyReady(nullptr, nullptr, 0);
        return;
    }
    std::string file = write_start_page_file(dataDir, page.Address());
    if (file.empty()) {
        debug->printf("the start page address could not be written to %s", dataDir.c_str());
        return;
    }
    // The address carries the service password: only the file that holds it is named.
    std::printf("tabulo: start page address in %s\n", file.c_str());
    std::fflush(stdout);
}

AppClientMain::~AppClientMain() {
    if (shutdownRegistered) iomux->UnregisterShutdownHandler(this);
    debug->printf("shutdown complete, deleting services");
    start_steps_end();
    urlHandler.reset();
    launcherService.reset();
    apiRelayService.reset();
    if (browser) browser->SetAppProxy(nullptr, nullptr);
    appProxyService.reset();
    updateService.reset();
    client.reset();
    if (app_platform()) logFlagRegistry->RemoveListener(app_platform());
    browser.reset();
    webserver.reset();
    pluginProvider.reset();
    debug->printf("deleting services complete");
}

void AppClientMain::StartLauncherApi() {
    debug->printf("start launcherapi");
    const char* s = noPlainHttp ? "s" : "";
    unsigned port = noPlainHttp ? httpsPort : httpPort;
    char relayAddress[512];
    std::snprintf(relayAddress, sizeof(relayAddress), "ws%s://%s:%u/apirelay/local", s, httpHostname.c_str(), port);
    LauncherApiHandlerService::Settings settings;
    settings.tcpProvider = tcpProvider.get();
    settings.tlsProvider = tlsProvider.get();
    settings.dns = dns.get();
    settings.relayAddress = relayAddress;
    settings.password = servicePassword.c_str();
    settings.title = CLIENT_PRODUCT;
    settings.localPath = apiRelay.c_str();
    AppServiceStartArgs launcherArgs;
    launcherService = std::make_unique<LauncherApiHandlerService>(iomux, udProvider.get(), &launcherArgs, settings);
    AppStartInfo info;
    info.appName = "launcherapi";
    info.appDomain = "";
    info.appPassword = plainAppPassword.c_str();
    info.webserver = args.webserver ? args.webserver->c_str() : nullptr;
    launcherService->AppStart(info);
    LauncherApiHandler* launcher = launcherService->Handler();
    if (!launcher) return;
    urlHandler->SetLauncherApi(launcher);
    launcherLink.urlHandler = urlHandler.get();
    launcher->AddUser(&launcherLink);
    launcher->SetClose(true);
    launcher->SetDetach(true);
    launcher->AddUser(browser.get());
    browser->AddLauncherApi(launcher);
    char configApp[512];
    std::snprintf(configApp, sizeof(configApp), "http%s://%s:%u/client/config.htm", s, httpHostname.c_str(), port);
    launcher->SetConfigApp(configApp);
    launcher->SetNoPushAutostart(true);
    launcher->SetAutoOffline(true, false);
    launcher->SetServicePwd(servicePassword.c_str());
}

void AppClientMain::StartUpdateService() {
    if (noUpdateService) {
        debug->printf("start updateService: Do not check for updates");
        return;
    }
    debug->printf("start updateService");
    const char* s = noPlainHttp ? "s" : "";
    unsigned port = noPlainHttp ? httpsPort : httpPort;
    char relayAddress[512];
    std::snprintf(relayAddress, sizeof(relayAddress), "ws%s://%s:%u/apirelay/local", s, httpHostname.c_str(), port);
    UpdateServiceHandlerService::Settings settings;
    settings.launcher = browser.get();
    settings.notifications = browser.get();
    settings.tcpProvider = tcpProvider.get();
    settings.tlsProvider = tlsProvider.get();
    settings.dns = dns.get();
    settings.nativeRelayAddress = relayAddress;
    settings.localPath = apiRelay.c_str();
    settings.password = servicePassword.c_str();
    settings.productKey = "tabulomacos";
    settings.installFileName = "tabulo.pkg";
    settings.downloadedBuild = browser->Config().downloadedBuild.Value();
    AppServiceStartArgs updateArgs;
    updateArgs.logFlags = args.logFlags;
    updateService = std::make_unique<UpdateServiceHandlerService>(iomux, udProvider.get(), &updateArgs, settings);
    const std::string working = dataDir + "/";
    AppStartInfo info;
    info.appName = "updateservicehandler";
    info.appDomain = "";
    info.appPassword = servicePassword.c_str();
    info.workingPath = working.c_str();
    info.logFlags = args.logFlags;
    updateService->AppStart(info);
}

void AppClientMain::ReadOptions(int argc, char** argv) {
    std::string value;
    for (int i = 0; i < argc; i++) {
        const char* arg = argv[i];
        if (option_value(arg, "--apirelay=", &apiRelay)) continue;
        if (option_value(arg, "--password=", &value)) {
            servicePassword = value;
            continue;
        }
        if (option_value(arg, "--http-hostname=", &httpHostname)) continue;
        if (option_value(arg, "--https-cert=", &httpsCert)) continue;
        if (option_value(arg, "--server=", &server)) continue;
        if (std::strcmp(arg, "--no-plain-http") == 0) {
            noPlainHttp = true;
            continue;
        }
        if (std::strcmp(arg, "--no-appproxy") == 0) {
            noAppProxy = true;
            continue;
        }
        if (std::strcmp(arg, "--no-update-service") == 0) {
            noUpdateService = true;
            continue;
        }
        passOn.push_back(arg);
    }
}
