#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/client_media_options.h"
#include "client/app/launcher_api_handler.h"
#include "client/app/startpage.h"
#include "client/app/update_service.h"
#include "client/app/url_handler.h"
#include "client/appplatform/api_relay.h"
#include "client/appplatform/appproxy.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/appplatform/appservice/instance_log_flags.h"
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
class SignalingAppWebsocketClientProvider;
class IRingerIo;
class ISocketProvider;

// The options of the core command line that start-up reads itself. Every argument is examined in
// order: one that contains "=" is matched on its part up to and including "=", flags exactly;
// everything else (the first, "client", included) is passed on to the common service options.
struct AppClientOptions {
    std::string apiRelay; // "--apirelay=": the relay's local socket; empty: "a" in the data folder
    // "--password=" and "--https-cert=" come only from the core's own command line; the program
    // takes them from owner-only files ("--password-file=", "--https-cert-file=").
    std::optional<std::string> servicePassword;
    std::optional<std::string> httpsCert;
    std::optional<std::string> passwordFile;
    std::optional<std::string> httpsCertFile;
    bool noPlainHttp = false;
    bool noAppProxy = false;
    bool noUpdateService = false;
    bool turnOnly = false;
    bool iceNoHost = false;
    bool phoneLoad = false;
    bool hdVideo = false;
    bool recordRtpStream = false;
    bool noPlatformAudio = false;
    std::string httpHostname = "localhost";
    std::optional<std::string> autostartSettingsApp;
    std::optional<std::string> server;
    int32_t appSharingNumUpdates = 32;
    int32_t appSharingJpegQuality = 65;
    int32_t appSharingCaptureTimer = 100;
    int32_t appSharingBitrate = 500;
    int32_t appSharingUpdateSum = 5000;
    int32_t appSharingWaitAckMs = 200;
    int32_t mediaDropPacketsTx = 0;
    int32_t mediaDropPacketsRx = 0;
    int32_t execInterval = 160;
    std::vector<std::string> passOn;

    void Read(int argc, const char* const* argv);
    // True when the start-up object or the service options take the argument.
    static bool Known(const char* arg);
    // The media options with the local certificate (empty: none).
    ClientMediaOptions MediaOptions(const std::string& certificate) const;
};

// Reads a secret from a file only the user can read: a regular file of this user, not a link,
// without any group or other permission bits, at most 64 KiB. A password ends at its first line
// end. False with the reason in *why.
bool read_secret_file(const std::string& path, bool oneLine, std::string* value, std::string* why);

// The ports after a failed bind: both up by 2 when they are adjacent, else by 1.
void move_webserver_ports(uint16_t* http, uint16_t* https);

// The app password: 32 random characters in the webserver's transport form (52 characters).
std::string make_app_password();

// The fix-certificate page "http://host:port/client/fixcert.htm" of the running start-up, for the
// platform's certificate operation; empty before start-up.
const std::string& app_fix_certificate_page();

struct AppClientMainWebserverBindFailed {};

// The start-up object of the client core: creates the resolver and the socket providers, the
// passwords, the local certificate and the local webserver, starts the services on it in their
// fixed order and publishes the start page. Lives on the core thread from start to the end of the
// event loop; its destructor deletes everything in a fixed order.
class AppClientMain : public UDebugLogFlags,
                      public IInstanceLog,
                      public UWebserver,
                      public IShutdownHandler,
                      public UIoExecSubclass<AppClientMainWebserverBindFailed> {
public:
    AppClientMain(IIoMux* iomux, int argc, char** argv);
    ~AppClientMain() override;
    AppClientMain(const AppClientMain&) = delete;
    AppClientMain& operator=(const AppClientMain&) = delete;

    // The one instance while it lives (the platform's registration check reaches it).
    static AppClientMain* Instance();

    const char* GetAppName() const override { return "tabulo"; }
    const char* GetAppDomain() const override { return ""; }

    // False when start-up failed and the event loop need not run.
    bool Running() const { return running; }
    // 0 after an orderly run; not 0 when the client could not serve.
    int ExitStatus() const { return exitStatus; }

    // The platform's registration check: the interfaces, then the client main object, then every
    // PBX client that has connected once, then the signaling app.
    void RegistrationCheck();
    // The app-active request (the shell saw the machine's address change): connections on gone
    // addresses end, the UDP and TCP providers close and reopen their descriptors, and the PBX
    // connections are checked and made again at once.
    void AppActive();

    // UDebugLogFlags: forwarded unchanged to the platform.
    void LogFlagsChanged(InstanceLogFlags* registry, const char* name, const char* domain, uint64_t flags,
                         bool hexdumpsDisabled, const void* owner) override;
    // UWebserver: the listeners are up (with the ports they got), or the webserver has closed; a
    // port 0 before any service started is a failed bind.
    void WebserverPorts(uint16_t httpPort, uint16_t httpsPort) override;
    // The bind failure, on the next loop turn: a new webserver on other ports.
    void IoExec(AppClientMainWebserverBindFailed* tag, void* context) override;

    // IShutdownHandler: only notes that the program is stopping (a webserver that closes before it
    // served is then no failure); the services close themselves.
    void Shutdown() override;
    void ShutdownTimeout() override {}

    // For tests: what start-up made.
    const std::string& AppPassword() const { return appPassword; }
    const std::string& ServicePassword() const { return servicePassword; }
    const AppClientOptions& Options() const { return options; }
    const ClientMediaOptions* MediaOptions() const { return mediaOptions.get(); }
    const ServiceAddresses& Addresses() const { return addresses; }
    const std::string& StartPageAddress() const { return startPageAddress; }
    bool PortsChanged() const { return portsChanged; }
    unsigned Restarts() const { return restarts; }
    ISocketProvider* TcpProvider() const;

private:
    void ReadSecretFiles();
    void CreateWebserver();
    void InitWebserverDone();
    AppStartInfo StartInfo(const char* appName, const char* webserverPath, const char* workingPath) const;
    AppServiceStartArgs ServiceArgs() const;
    // Creates the folder below the data folder; returns its path ending in "/".
    std::string Folder(const char* name);
    void StartLauncherApi();
    void StartSignaling();
    // The update service, unless "--no-update-service".
    void StartUpdateService();
    void PublishStartPage();

    IIoMux* iomux;
    bool running = true;
    int exitStatus = 0;

    std::unique_ptr<IDns> dns;
    std::unique_ptr<ClientUDPSocketProvider> udpProvider;
    std::unique_ptr<ClientTCPSocketProvider> tcpProvider;
    std::unique_ptr<TLSSocketProvider> tlsProvider;
    std::unique_ptr<ClientUDSocketProvider> udProvider;

    std::string appPassword;      // 52 characters: the transport form the services get
    std::string plainAppPassword; // what the webserver compares after decoding it
    std::string servicePassword;  // "--password=" or 32 random characters
    std::string dataDir;
    std::string certificate;      // the local certificate of this year's file
    std::string certificateInUse; // "--https-cert=" or the local certificate

    AppClientOptions options;
    AppServiceArgs args;
    ServiceAddresses addresses;
    std::string startPageAddress;
    std::string appProxyExternal;

    std::unique_ptr<InstanceLogFlags> logFlagRegistry;
    std::unique_ptr<ClientMediaOptions> mediaOptions;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<Webserver> webserver;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;

    // The services in start order (the destructor's order is its own, see there).
    std::unique_ptr<Client> client;
    std::unique_ptr<AppProxyService> appProxyService;
    std::unique_ptr<ApiRelayService> apiRelayService;
    std::unique_ptr<UrlHandler> urlHandler;
    std::unique_ptr<LauncherApiHandlerService> launcherService;
    std::unique_ptr<UpdateServiceHandlerService> updateService;
    // Contact search and lookup providers join here (on the launcher API handler's API client).
    // The update service joins here (not with "--no-update-service").
    bool mediaLibStarted = false; // a start step made the media library
    // The ringer service joins here; it sets ringerStarted and hands its device to signaling.
    bool ringerStarted = false;
    IRingerIo* ringerDevice = nullptr;
    std::unique_ptr<SignalingAppWebsocketClientProvider> pbxClients;
    bool signalingStarted = false; // a start step made the signaling service

    // Takes the launcher API from the URL handler when the instance goes.
    struct LauncherLink : ULauncherApi {
        UrlHandler* urlHandler = nullptr;
        void LauncherApiClosed(ILauncherApi*) override {
            if (urlHandler) urlHandler->SetLauncherApi(nullptr);
        }
    } launcherLink;

    unsigned restarts = 0;
    bool portsChanged = false;
    bool servicesStarted = false;
    bool stopping = false;
    bool shutdownRegistered = false;
    bool listening = false; // registered with the log-flag registry
};
