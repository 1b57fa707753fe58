#include "client/app/appclientmain.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/app/browser.h"
#include "client/app/client.h"
#include "client/app/contacts_api_provider.h"
#include "client/app/external_apps.h"
#include "client/app/localcert.h"
#include "client/app/signaling_appwebsocket_client.h"
#include "client/app/start_steps.h"
#include "client/core/base64.h"
#include "client/core/datadir.h"
#include "client/core/fileio.h"
#include "client/core/iomux.h"
#include "client/core/random.h"
#include "client/core/str.h"
#include "client/core/version.h"
#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "client/service/ssl.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver_plugin.h"

namespace {

constexpr size_t PASSWORD_LENGTH = 32;
constexpr unsigned MAX_RESTARTS = 99;
constexpr size_t MAX_SECRET_FILE = 64 * 1024;

AppClientMain* instance = nullptr;
std::string fixCertificatePage;

std::string random_password() {
    char text[PASSWORD_LENGTH];
    random_string(text, sizeof(text), 0);
    return std::string(text, sizeof(text));
}

// The value of "--name=value" when the argument's part up to "=" is the option (which ends in "=").
bool option_value(const char* arg, const char* option, std::string* value) {
    const char* eq = std::strchr(arg, '=');
    if (!eq) return false;
    size_t n = std::strlen(option);
    if (size_t(eq - arg + 1) != n || std::strncmp(arg, option, n) != 0) return false;
    *value = eq + 1;
    return true;
}

// Why a Unix socket cannot be made at path: what the socket layer met, found again.
std::string local_socket_problem(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return "something that is not a socket is in the way";
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return "the system refused it";
}

} // namespace

// ---- options ------------------------------------------------------------------------------------

void AppClientOptions::Read(int argc, const char* const* argv) {
    struct Text {
        const char* option;
        std::optional<std::string>* value;
    };
    const Text texts[] = {
        {"--password=", &servicePassword},
        {"--https-cert=", &httpsCert},
        {"--password-file=", &passwordFile},
        {"--https-cert-file=", &httpsCertFile},
        {"--server=", &server},
        {"--autostart-settings-app=", &autostartSettingsApp},
    };
    struct Number {
        const char* option;
        int32_t* value;
    };
    const Number numbers[] = {
        {"--appsharing-num-updates=", &appSharingNumUpdates},
        {"--appsharing-jpeg-quality=", &appSharingJpegQuality},
        {"--appsharing-capture-timer=", &appSharingCaptureTimer},
        {"--appsharing-bitrate=", &appSharingBitrate},
        {"--appsharing-update-sum=", &appSharingUpdateSum},
        {"--appsharing-wait-milliseconds-ack=", &appSharingWaitAckMs},
        {"--media-drop-packets-tx=", &mediaDropPacketsTx},
        {"--media-drop-packets-rx=", &mediaDropPacketsRx},
        {"--exec-interval=", &execInterval},
    };
    struct Flag {
        const char* option;
        bool* value;
    };
    const Flag flags[] = {
        {"--no-plain-http", &noPlainHttp},
        {"--no-appproxy", &noAppProxy},
        {"--no-update-service", &noUpdateService},
        {"--turn-only", &turnOnly},
        {"--ice-no-host", &iceNoHost},
        {"--phoneload", &phoneLoad},
        {"--hd-video", &hdVideo},
        {"--record-rtp-stream", &recordRtpStream},
        {"--no-platform-audio", &noPlatformAudio},
    };
    for (int i = 0; i < argc; i++) {
        const char* arg = argv[i];
        std::string value;
        bool taken = false;
        if (option_value(arg, "--apirelay=", &apiRelay) || option_value(arg, "--http-hostname=", &httpHostname))
            continue;
        for (const Text& t : texts) {
            if (option_value(arg, t.option, &value)) {
                *t.value = value;
                taken = true;
                break;
            }
        }
        for (const Number& n : numbers) {
            if (!taken && option_value(arg, n.option, &value)) {
                *n.value = std::atoi(value.c_str());
                taken = true;
            }
        }
        for (const Flag& f : flags) {
            if (!taken && std::strcmp(arg, f.option) == 0) {
                *f.value = true;
                taken = true;
            }
        }
        if (!taken) passOn.push_back(arg);
    }
}

bool AppClientOptions::Known(const char* arg) {
    AppClientOptions options;
    options.Read(1, &arg);
    if (options.passOn.empty()) return true;
    AppServiceArgs service;
    return arg[0] == '-' && arg[1] == '-' && service.ParseOption(arg + 2);
}

ClientMediaOptions AppClientOptions::MediaOptions(const std::string& certificate) const {
    ClientMediaOptions m;
    m.turnOnly = turnOnly;
    m.noHostCandidates = iceNoHost;
    m.appSharingNumUpdates = appSharingNumUpdates;
    m.appSharingCaptureTimer = appSharingCaptureTimer;
    m.appSharingBitrate = appSharingBitrate;
    m.appSharingBitrate2 = appSharingBitrate;
    m.appSharingJpegQuality = appSharingJpegQuality;
    m.appSharingUpdateSum = appSharingUpdateSum;
    m.appSharingWaitAckMs = appSharingWaitAckMs;
    m.mediaDropPacketsTx = mediaDropPacketsTx;
    m.mediaDropPacketsRx = mediaDropPacketsRx;
    m.phoneLoad = phoneLoad;
    m.hdVideo = hdVideo;
    if (!certificate.empty()) {
        m.certificate = certificate;
        m.certificateLength = certificate.size();
    }
    m.execInterval = execInterval;
    m.recordRtpStream = recordRtpStream;
    m.noPlatformAudio = noPlatformAudio;
    return m;
}

bool read_secret_file(const std::string& path, bool oneLine, std::string* value, std::string* why) {
    fileio::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        *why = errno == ELOOP ? "a link" : std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *why = "owned by another user";
        return false;
    }
    if (st.st_mode & 077) {
        *why = "readable or writable by others (it must be 0600)";
        return false;
    }
    if (st.st_size > off_t(MAX_SECRET_FILE)) {
        *why = "too large";
        return false;
    }
    std::string text(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    text.resize(got);
    if (oneLine) text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty()) {
        *why = "empty";
        return false;
    }
    *value = std::move(text);
    return true;
}

void move_webserver_ports(uint16_t* http, uint16_t* https) {
    const bool adjacent = *http == uint16_t(*https + 1) || *https == uint16_t(*http + 1);
    const uint16_t step = adjacent ? 2 : 1;
    *http = uint16_t(*http + step);
    *https = uint16_t(*https + step);
}

std::string make_app_password() {
    return Webserver::EncodeAppPassword(random_password());
}

const std::string& app_fix_certificate_page() {
    return fixCertificatePage;
}

// ---- start-up -----------------------------------------------------------------------------------

AppClientMain* AppClientMain::Instance() {
    return instance;
}

AppClientMain::AppClientMain(IIoMux* iomux, int argc, char** argv) : iomux(iomux) {
    instance = this;
    logFlags = LOG_APP;
    dns.reset(IDns::Create(iomux));
    udpProvider.reset(CreateUDPSocketProvider());
    tcpProvider.reset(CreateTCPSocketProvider());
    tlsProvider.reset(CreateTLSSocketProvider(tcpProvider.get()));
    udProvider.reset(CreateUDSocketProvider());

    plainAppPassword = random_password();
    appPassword = Webserver::EncodeAppPassword(plainAppPassword);

    dataDir = tabulo_data_dir();
    options.Read(argc, argv);
    ReadSecretFiles();
    options.passOn.push_back("--app-password=" + appPassword);
    servicePassword = options.servicePassword ? *options.servicePassword : random_password();
    std::vector<const char*> argvPassOn;
    for (const std::string& a : options.passOn) argvPassOn.push_back(a.c_str());
    args.Parse(static_cast<int>(argvPassOn.size()), argvPassOn.data());
    if (options.apiRelay.empty()) options.apiRelay = dataDir + "/a";
    addresses.https = options.noPlainHttp;
    addresses.host = options.httpHostname;
    addresses.httpPort = args.httpPort;
    addresses.httpsPort = args.httpsPort;

    logFlagRegistry = std::make_unique<InstanceLogFlags>();
    logFlagRegistry->SetLogFlags(nullptr, nullptr, args.logFlags, args.disableHexdumps, this);

    debug->printf("start browser");
    browser = std::make_unique<Browser>(iomux, app_platform(), logFlagRegistry.get(), dataDir);
    args.logFlags = logFlagRegistry->CurrentFlags();
    logFlagRegistry->Add("browser", "", browser.get(), nullptr);

    certificate = load_or_create_local_certificate(dataDir, current_utc_year(), GetSSLProvider(), this,
                                                   options.httpHostname.c_str());
    if (certificate.empty()) debug->printf("no local certificate");
    mediaOptions = std::make_unique<ClientMediaOptions>(options.MediaOptions(certificate));

    debug->printf("start webserver");
    webserver = std::make_unique<Webserver>(iomux, tcpProvider.get(), tlsProvider.get(), udProvider.get(), &args);
    webserver->SetLocalOnly(true);
    certificateInUse = options.httpsCert ? *options.httpsCert : certificate;
    if (!options.httpsCert && app_platform()) {
        // only the certificate: its key stays in the core
        std::string cert = pem_certificates_only(certificateInUse);
        app_platform()->SetCertificate(base64_encode(cert.data(), cert.size()).c_str());
    }
    iomux->RegisterShutdownHandler(this);
    shutdownRegistered = true;
    CreateWebserver();
}

void AppClientMain::ReadSecretFiles() {
    std::string value, why;
    if (options.passwordFile) {
        if (read_secret_file(*options.passwordFile, true, &value, &why))
            options.servicePassword = value;
        else
            debug->printf("password file \"%s\" not used: %s", options.passwordFile->c_str(), why.c_str());
    }
    if (options.httpsCertFile) {
        if (read_secret_file(*options.httpsCertFile, false, &value, &why))
            options.httpsCert = value;
        else
            debug->printf("certificate file \"%s\" not used: %s", options.httpsCertFile->c_str(), why.c_str());
    }
}

// Constructor steps 10 and 11 (also for a restart, which made the webserver anew).
void AppClientMain::CreateWebserver() {
    if (!webserver) {
        webserver = std::make_unique<Webserver>(iomux, tcpProvider.get(), tlsProvider.get(), udProvider.get(), &args);
        webserver->SetLocalOnly(true);
    }
    browser->SetWebserver(webserver.get());
    if (!certificateInUse.empty()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(certificateInUse.data());
        webserver->SetServerCertificate(plainAppPassword.c_str(), bytes, certificateInUse.size(), nullptr);
        GetSSLProvider()->SetDefaultClientCertificate(webserver.get(), bytes, certificateInUse.size());
    }
    webserver->Start(this);
}

void AppClientMain::Shutdown() {
    stopping = true;
    iomux->CancelExec(static_cast<UIoExecSubclass<AppClientMainWebserverBindFailed>*>(this));
    if (shutdownRegistered) {
        shutdownRegistered = false;
        iomux->UnregisterShutdownHandler(this);
    }
}

void AppClientMain::LogFlagsChanged(InstanceLogFlags* registry, const char* name, const char* domain, uint64_t flags,
                                    bool hexdumpsDisabled, const void* owner) {
    if (UAppClientMain* platform = app_platform())
        platform->LogFlagsChanged(registry, name, domain, flags, hexdumpsDisabled, owner);
}

void AppClientMain::WebserverPorts(uint16_t http, uint16_t https) {
    if (servicesStarted || stopping) return; // closed after a run, or stopped before it served
    // The ports the webserver reports are the ones it got: a listener that failed reports 0.
    if (http && https) {
        addresses.httpPort = http;
        addresses.httpsPort = https;
        InitWebserverDone();
        return;
    }
    debug->printf("InitWebserver::WebserverInitDone Ports %d,%d", http, https);
    iomux->SetExec(static_cast<UIoExecSubclass<AppClientMainWebserverBindFailed>*>(this), nullptr);
}

void AppClientMain::IoExec(AppClientMainWebserverBindFailed*, void*) {
    if (stopping || servicesStarted) return;
    browser->SetWebserver(nullptr);
    const bool portTaken = webserver->PortTaken();
    const bool localFailed = webserver->LocalSocketFailed();
    webserver.reset();
    if (!portTaken) {
        // Other ports would fail alike: say why once and end.
        const std::string path = args.webserver.value_or("");
        const std::string why = localFailed ? "cannot make its socket " + path + ": " + local_socket_problem(path)
                                            : "cannot listen on its ports";
        // the trace is the program's standard error: said there once
        debug->printf("webserver could not start: %s", why.c_str());
        exitStatus = 1;
        iomux->Shutdown();
        return;
    }
    if (++restarts > MAX_RESTARTS) {
        // Nothing could be served: the program ends and says so in its exit status.
        debug->printf("webserver could not start, giving up after %u restarts", restarts - 1);
        exitStatus = 1;
        iomux->Shutdown();
        return;
    }
    move_webserver_ports(&addresses.httpPort, &addresses.httpsPort);
    args.httpPort = addresses.httpPort;
    args.httpsPort = addresses.httpsPort;
    // The webserver decoded the app password in place.
    args.appPassword = appPassword;
    debug->printf("start webserver again with ports %d,%d", addresses.httpPort, addresses.httpsPort);
    portsChanged = true;
    CreateWebserver();
}

AppStartInfo AppClientMain::StartInfo(const char* appName, const char* webserverPath, const char* workingPath) const {
    AppStartInfo info;
    info.appName = appName;
    info.appDomain = "";
    info.appPassword = servicePassword.c_str();
    info.webserver = args.webserver ? args.webserver->c_str() : nullptr;
    info.webserverPath = webserverPath;
    info.workingPath = workingPath;
    info.logFlags = args.logFlags;
    return info;
}

AppServiceStartArgs AppClientMain::ServiceArgs() const {
    AppServiceStartArgs a;
    a.logFlags = args.logFlags;
    a.disableHexdumps = args.disableHexdumps;
    a.logSize = args.logSize;
    a.httpPort = addresses.httpPort;
    a.httpsPort = addresses.httpsPort;
    a.tlsProfile = args.tlsProfile;
    return a;
}

std::string AppClientMain::Folder(const char* name) {
    std::string path = dataDir + "/" + name;
    if (!fileio::make_dirs(path.c_str(), 0700)) debug->printf("CreateDirectory failed \"%s\"", path.c_str());
    return path + "/";
}

void AppClientMain::InitWebserverDone() {
    servicesStarted = true;
    debug->printf("InitWebserver::WebserverInitDone Ports %d,%d", addresses.httpPort, addresses.httpsPort);
    // Registered only now: a restart deletes the webserver, and the registry keeps its holders.
    logFlagRegistry->Add("webserver", "", webserver.get(), nullptr);
    const char* socketPath = args.webserver ? args.webserver->c_str() : nullptr;

    // 1: the client service on "/client".
    debug->printf("start client");
    pluginProvider.reset(CreateWebserverPluginProvider());
    client = std::make_unique<Client>(iomux, pluginProvider.get(), udProvider.get(), socketPath, "/client",
                                      app_platform(), browser.get(), servicePassword.c_str());
    logFlagRegistry->Add("client", "", client.get(), nullptr);
    browser->SetClient(client.get());

    // 2: the app proxy on "/appproxy", its cache in the data folder.
    debug->printf("start appproxy");
    {
        AppServiceStartArgs a = ServiceArgs();
        appProxyService =
            std::make_unique<AppProxyService>(iomux, udProvider.get(), pluginProvider.get(), tcpProvider.get(),
                                              tlsProvider.get(), &a, browser.get(), !options.noPlainHttp);
        const std::string cache = Folder("appproxy");
        AppStartInfo info = StartInfo("appproxy", "/appproxy", cache.c_str());
        appProxyService->AppStart(info);
        logFlagRegistry->Add("appproxy", "", nullptr, appProxyService.get());
        appProxyExternal = addresses.Http("/appproxy/ext/");
        browser->SetAppProxy(appProxyService.get(), appProxyExternal.c_str());
    }

    // 3: the API relay on "/apirelay"; its local socket lives in the private data folder.
    debug->printf("start apirelay");
    {
        AppServiceStartArgs a = ServiceArgs();
        apiRelayService = std::make_unique<ApiRelayService>(iomux, pluginProvider.get(), udProvider.get(),
                                                            options.apiRelay.c_str(), &a);
        AppStartInfo info = StartInfo("apirelay", "/apirelay", nullptr);
        apiRelayService->AppStart(info);
        logFlagRegistry->Add("apirelay", "", nullptr, apiRelayService.get());
    }

    // 4: the URL handler, then the launcher API.
    StartLauncherApi();

    // 5, 6: contact search and lookup, on the launcher API handler's API client.
    contacts_start(launcherService ? launcherService->Handler() : nullptr, app_platform());

    // 7: the update service.
    StartUpdateService();

    StartStepContext step;
    step.iomux = iomux;
    step.pluginProvider = pluginProvider.get();
    step.udProvider = udProvider.get();
    step.udpProvider = udpProvider.get();
    step.tcpProvider = tcpProvider.get();
    step.tlsProvider = tlsProvider.get();
    step.dns = dns.get();
    step.webserver = socketPath;
    step.servicePassword = servicePassword.c_str();
    step.args = &args;
    step.addresses = &addresses;
    step.mediaOptions = mediaOptions.get();
    step.options = options.passOn;
    step.certificate = certificate; // the kept one: the media service takes its fingerprint

    // 8: the media library on "/medialib", from its start step.
    debug->printf("start medialib");
    step.mediaLib = start_steps_run(StartPlace::MediaLib, step);
    mediaLibStarted = step.mediaLib != nullptr;
    if (mediaLibStarted) browser->SetMediaService(step.mediaLib->MediaService());
    if (!mediaLibStarted) debug->printf("medialib not built: skipped");

    // 9: the ringer service on "/ringer", from its start step; signaling rings through its device.
    debug->printf("start ringer");
    if (const IStartStepServices* ringer = start_steps_run(StartPlace::Ringer, step)) {
        ringerStarted = true;
        ringerDevice = ringer->RingerDevice();
    } else {
        debug->printf("ringer not built: skipped");
    }

    // 10: signaling on "/signaling" and "/keys", from its start step, while the switch is on.
    if (browser->SignalingAppOn()) {
        debug->printf("start signaling");
        pbxClients = std::make_unique<SignalingAppWebsocketClientProvider>(iomux, tcpProvider.get(), tlsProvider.get(),
                                                                           dns.get());
        step.pbxClients = pbxClients.get();
        step.ringerDevice = ringerDevice;
        step.notificationsFolder = Folder("notifications");
        step.browser = browser.get();
        step.launcher = launcherService ? launcherService->Handler() : nullptr;
        step.apiRelayLocalPath = options.apiRelay;
        step.apiRelayAddress = addresses.Ws("/apirelay/local");
        signalingStarted = start_steps_run(StartPlace::Signaling, step) != nullptr;
        if (!signalingStarted) debug->printf("signaling not built: skipped");
    }

    // The launcher API learns the service password and the addresses of the services that run.
    if (LauncherApiHandler* launcher = launcherService ? launcherService->Handler() : nullptr) {
        launcher->SetServicePwd(servicePassword.c_str());
        if (mediaLibStarted) {
            launcher->SetAudioService(addresses.Ws("/medialib/audio").c_str());
            launcher->SetVideoService(addresses.Ws("/medialib/video").c_str());
            launcher->SetAppSharingService(addresses.Ws("/medialib/appsharing").c_str());
        }
        if (ringerStarted) launcher->SetRingerService(addresses.Ws("/ringer").c_str());
        if (signalingStarted) launcher->SetSignalingService(addresses.Ws("/signaling").c_str());
    }

    if (options.autostartSettingsApp) browser->SetAutostartSettingsApp(options.autostartSettingsApp->c_str());
    logFlagRegistry->AddListener(this);
    listening = true;

    PublishStartPage();

    browser->StartExternalApps(std::make_unique<ExternalApps>(iomux, udProvider.get(), browser.get(), browser.get(),
                                                              app_platform(), servicePassword.c_str(),
                                                              options.apiRelay.c_str()));
}

void AppClientMain::PublishStartPage() {
    StartPage page;
    page.addresses = addresses;
    if (!options.noAppProxy) page.appProxy = appProxyExternal;
    page.servicePassword = servicePassword;
    page.portsChanged = portsChanged;
    page.server = options.server;
    startPageAddress = page.Address();

    const std::string clientUrl = addresses.PlainHttp("/client");
    fixCertificatePage = addresses.PlainHttp("/client/fixcert.htm");
    char encoded[512];
    str::url_encode(servicePassword.c_str(), encoded, sizeof(encoded));
    std::string fixCertStart = addresses.PlainHttp("/client/start.htm?action=fixcert&servicePwd=") + encoded;
    if (fixCertStart.size() > 512) fixCertStart.resize(512);

    debug->printf("set url: %s", page.AddressWithoutQuery().c_str());
    browser->SetUrls(startPageAddress.c_str(), clientUrl.c_str(), plainAppPassword.c_str(), fixCertStart.c_str(),
                     reinterpret_cast<const uint8_t*>(certificateInUse.data()), certificateInUse.size());
    if (app_platform()) {
        // The app proxy's readiness announces the client (the platform layer then publishes the
        // start page).
        return;
    }
    std::string file = write_start_page_file(dataDir, startPageAddress);
    if (file.empty()) {
        debug->printf("the start page address could not be written to %s", dataDir.c_str());
        return;
    }
    // The address carries the service password: only the file that holds it is named.
    std::printf("tabulo: start page address in %s\n", file.c_str());
    std::fflush(stdout);
}

void AppClientMain::StartLauncherApi() {
    debug->printf("start launcherapi");
    // The URL handler, registered under its own name: no socket address here, system URL events
    // reach the web side another way.
    urlHandler = std::make_unique<UrlHandler>(iomux, nullptr, nullptr);
    logFlagRegistry->Add(urlHandler->GetAppName(), urlHandler->GetAppDomain(), urlHandler.get(), nullptr);
    const std::string relayAddress = addresses.Ws("/apirelay/local");
    LauncherApiHandlerService::Settings settings;
    settings.tcpProvider = tcpProvider.get();
    settings.tlsProvider = tlsProvider.get();
    settings.dns = dns.get();
    settings.relayAddress = relayAddress.c_str();
    settings.password = servicePassword.c_str();
    settings.title = CLIENT_PRODUCT;
    settings.localPath = options.apiRelay.c_str();
    AppServiceStartArgs a = ServiceArgs();
    launcherService = std::make_unique<LauncherApiHandlerService>(iomux, udProvider.get(), &a, settings);
    AppStartInfo info = StartInfo("launcherapi", nullptr, nullptr);
    launcherService->AppStart(info);
    logFlagRegistry->Add("launcherapi", "", nullptr, launcherService.get());
    LauncherApiHandler* launcher = launcherService->Handler();
    if (!launcher) return;
    urlHandler->SetLauncherApi(launcher);
    launcherLink.urlHandler = urlHandler.get();
    launcher->AddUser(&launcherLink);
    launcher->SetClose(true);
    launcher->SetDetach(true);
    launcher->AddUser(browser.get());
    launcher->SetConfigApp(addresses.Http("/client/config.htm").c_str());
    launcher->SetNoPushAutostart(true);
    launcher->SetAutoOffline(true, false);
    browser->AddLauncherApi(launcher);
}

void AppClientMain::StartUpdateService() {
    if (options.noUpdateService) {
        debug->printf("start updateService: Do not check for updates");
        return;
    }
    debug->printf("start updateService");
    const std::string relayAddress = addresses.Ws("/apirelay/local");
    UpdateServiceHandlerService::Settings settings;
    settings.launcher = browser.get();
    settings.notifications = browser.get();
    settings.tcpProvider = tcpProvider.get();
    settings.tlsProvider = tlsProvider.get();
    settings.dns = dns.get();
    settings.nativeRelayAddress = relayAddress.c_str();
    settings.localPath = options.apiRelay.c_str();
    settings.password = servicePassword.c_str();
    settings.productKey = "tabulomacos";
    settings.installFileName = "tabulo.pkg";
    settings.downloadedBuild = browser->Config().downloadedBuild.Value();
    AppServiceStartArgs a = ServiceArgs();
    updateService = std::make_unique<UpdateServiceHandlerService>(iomux, udProvider.get(), &a, settings);
    const std::string working = dataDir + "/";
    AppStartInfo info = StartInfo("updateservicehandler", nullptr, working.c_str());
    info.webserver = nullptr; // no plug-in: it talks to the API relay only
    updateService->AppStart(info);
    logFlagRegistry->Add("updateservicehandler", "", nullptr, updateService.get());
}

ISocketProvider* AppClientMain::TcpProvider() const {
    return tcpProvider.get();
}

// ---- platform requests --------------------------------------------------------------------------

void AppClientMain::RegistrationCheck() {
    tcpProvider->CheckInterfaces();
    browser->RegistrationCheck();
    if (pbxClients) pbxClients->CheckConnections();
    if (ISignalingApp* app = browser->SignalingAppApi()) app->RegistrationCheck();
}

void AppClientMain::AppActive() {
    debug->printf("network change: sockets reopened, PBX connections checked");
    // Connections whose local address is gone end now, so their owners connect again from the
    // address the machine has now; bound datagram sockets and listeners take new descriptors.
    tcpProvider->CheckInterfaces();
    udpProvider->CloseDescriptors();
    tcpProvider->CloseDescriptors();
    udpProvider->ReopenDescriptors();
    tcpProvider->ReopenDescriptors();
    if (pbxClients) pbxClients->CheckConnections();
    if (ISignalingApp* app = browser ? browser->SignalingAppApi() : nullptr) app->RegistrationCheck();
}

// ---- shutdown -----------------------------------------------------------------------------------

AppClientMain::~AppClientMain() {
    if (shutdownRegistered) iomux->UnregisterShutdownHandler(this);
    iomux->CancelExec(static_cast<UIoExecSubclass<AppClientMainWebserverBindFailed>*>(this));
    debug->printf("shutdown complete, deleting services");
    // The PBX client provider first (its clients go with their owners), then the signaling service.
    pbxClients.reset();
    start_steps_end(StartPlace::Signaling);
    if (webserver) {
        start_steps_end(StartPlace::Ringer);
        browser->SetMediaService(nullptr);
        start_steps_end(StartPlace::MediaLib);
        urlHandler.reset();
        launcherService.reset();
        apiRelayService.reset();
        browser->SetAppProxy(nullptr, nullptr);
        appProxyService.reset();
        updateService.reset();
        browser->SetClient(nullptr);
        client.reset();
        browser->SetWebserver(nullptr);
        browser.reset();
        webserver.reset();
    } else {
        start_steps_end();
        browser.reset();
    }
    if (listening) logFlagRegistry->RemoveListener(this);
    logFlagRegistry.reset();
    pluginProvider.reset();
    udProvider.reset();
    tlsProvider.reset();
    tcpProvider.reset();
    udpProvider.reset();
    dns.reset();
    mediaOptions.reset();
    fixCertificatePage.clear();
    if (instance == this) instance = nullptr;
    debug->printf("deleting services complete");
}
