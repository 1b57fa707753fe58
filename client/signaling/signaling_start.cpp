#include "client/signaling/signaling_start.h"

#include <memory>

#include "client/app/browser.h"
#include "client/app/client_media_options.h"
#include "client/app/signaling_appwebsocket_client.h"
#include "client/app/start_steps.h"
#include "client/app/startpage.h"
#include "client/app/uappclientmain.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/appsharing/app_sharing_endpoint.h"
#include "client/core/debug.h"
#include "client/media/app_client_media.h"
#include "client/medialib/app_client_media_service.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_app.h"
#include "client/video/video_endpoint.h"

namespace {

// The media library's place: the media service's provider with the video endpoints (client/media
// may include neither client/audio nor client/video, so they are made here) and the "/medialib"
// service of the web UI's media websockets, whose audio device manager (the platform device, or the
// silent one) calls share.
class MediaLibServices : public IStartStepServices {
public:
    explicit MediaLibServices(const StartStepContext& c)
        : media(std::make_unique<AppClientMedia>(nullptr, c.certificate)) {
        // Video channels packetise and watch their RTP through the video endpoints; sharing channels
        // pass their data-channel messages through the sharing endpoints.
        media->MediaProvider()->SetEndpointFactory(&endpoints);
        MediaLibSettings s;
        s.iomux = c.iomux;
        s.pluginProvider = c.pluginProvider;
        s.ud = c.udProvider;
        s.udp = c.udpProvider;
        s.tcp = c.tcpProvider;
        s.tls = c.tlsProvider;
        s.password = c.servicePassword;
        s.webserver = c.webserver;
        s.logFlags = c.args ? c.args->logFlags : 0;
        s.options = c.mediaOptions;
        s.provider = media->MediaProvider();
        s.clientMedia = media.get();
        // the platform hosts the cameras and the coders of the video manager
        s.app = app_platform();
        // the image buffers name the screens in the language the client gave the media service
        s.language = [m = media.get()] { return unsigned(m->Language()); };
        // the provider's certificate: no second key to make
        size_t length = 0;
        if (const uint8_t* pem = media->SocketContext()->GetCertificate(&length))
            s.certificate.assign(reinterpret_cast<const char*>(pem), length);
        service = std::make_unique<AppClientMediaService>(std::move(s));
    }
    ~MediaLibServices() override {
        service.reset();
        media.reset();
    }

    AppClientMedia* Media() const { return media.get(); }
    IAppClientMedia* MediaService() const override { return service.get(); }
    AppClientMediaService* Service() const { return service.get(); }

private:
    VideoEndpointFactory videoEndpoints; // these two outlive the provider
    AppSharingEndpointFactory endpoints{&videoEndpoints};
    std::unique_ptr<AppClientMedia> media;
    std::unique_ptr<AppClientMediaService> service;
};

// The signaling place: the media parameters and the signaling service on "/signaling" and "/keys",
// over the media library's provider and the start-up object's PBX client provider.
class SignalingServices : public IStartStepServices {
public:
    SignalingServices(const StartStepContext& c, const MediaLibServices* mediaLib) {
        parameters.udpProvider = c.udpProvider;
        parameters.tcpProvider = c.tcpProvider;
        parameters.tlsProvider = c.tlsProvider;
        parameters.socketContext = mediaLib->Media()->SocketContext();
        if (c.mediaOptions) {
            parameters.turnOnly = c.mediaOptions->turnOnly;
            parameters.iceNoHost = c.mediaOptions->noHostCandidates;
            parameters.recordRtpStream = c.mediaOptions->recordRtpStream;
        }
        SignalingDevices devices;
        AppClientMediaService* media = mediaLib->Service();
        devices.audio = mediaLib->MediaService()->AudioDevices();
        // calls get video channels when the media service hosts the real video manager
        if (!media->LeastVideo()) devices.video = mediaLib->MediaService()->VideoDevices();
        devices.ringer = c.ringerDevice;
        devices.mediaProvider = mediaLib->Media()->MediaProvider();
        AppServiceStartArgs args;
        args.logFlags = c.args ? c.args->logFlags : 0;
        if (c.addresses) {
            // the pages of these ports may use the key pad path
            args.httpPort = c.addresses->httpPort;
            args.httpsPort = c.addresses->httpsPort;
        }
        service = std::make_unique<SignalingService>(c.iomux, c.udProvider, c.pluginProvider, c.tcpProvider,
                                                     c.tlsProvider, c.pbxClients, &parameters, devices, &args);
        AppStartInfo info;
        info.appName = "signaling";
        info.appDomain = "";
        info.appPassword = c.servicePassword;
        info.webserver = c.webserver;
        info.webserverPath = "/signaling";
        info.logFlags = args.logFlags;
        service->AppStart(info);
        if (devices.audio && service->GetSignaling()) {
            // the media service's shutdown keeps the audio manager until the instance has gone
            media->HoldAudio();
            service->OnInstanceGone([media] { media->ReleaseAudio(); });
        }
        StartApp(c);
        if (Signaling* signaling = service->GetSignaling(); signaling && c.addresses)
            signaling->SetWebserverHost(c.addresses->host.c_str());
    }

    // After the loop: the instance has stopped with the loop's shutdown, the app has closed its bus.
    ~SignalingServices() override {
        if (browser) {
            browser->SetSignalingApp(nullptr, nullptr, nullptr);
            browser->SetSignalingConfig(nullptr);
        }
        if (Signaling* signaling = service->GetSignaling()) signaling->SetSignalingUser(nullptr);
        // after the loop the media service goes with its manager: no late shutdown step
        service->OnInstanceGone(nullptr);
        service.reset();
        app.reset();
    }

private:
    // The signaling app: the signaling object's user, with the client main object, the launcher
    // API and the API relay; no system call interface on this platform.
    void StartApp(const StartStepContext& c) {
        Signaling* signaling = service->GetSignaling();
        if (!signaling) return;
        SignalingAppSettings s;
        s.iomux = c.iomux;
        s.launcherUser = c.browser;
        s.launcher = c.launcher;
        s.notifications = c.browser;
        s.user = c.browser;
        s.notificationsFolder = c.notificationsFolder;
        s.localProvider = c.udProvider;
        s.tcpProvider = c.tcpProvider;
        s.tlsProvider = c.tlsProvider;
        s.dns = c.dns;
        s.relayLocalPath = c.apiRelayLocalPath;
        s.relayAddress = c.apiRelayAddress;
        s.password = c.servicePassword ? c.servicePassword : "";
        app = std::make_unique<SignalingApp>(s);
        signaling->SetSignalingUser(app.get());
        app->SetSignaling(signaling);
        if (c.launcher) c.launcher->AddUser(app.get());
        browser = c.browser;
        if (browser) {
            browser->SetSignalingApp(app.get(), app.get(), app.get());
            browser->SetSignalingConfig(app.get());
        }
    }

    MediaParameters parameters;
    std::unique_ptr<SignalingService> service;
    std::unique_ptr<SignalingApp> app;
    Browser* browser = nullptr;
};

std::unique_ptr<IStartStepServices> start_medialib(const StartStepContext& context) {
    return std::make_unique<MediaLibServices>(context);
}

std::unique_ptr<IStartStepServices> start_signaling(const StartStepContext& context) {
    auto* mediaLib = dynamic_cast<const MediaLibServices*>(context.mediaLib);
    if (!mediaLib || !context.pbxClients) {
        debug->printf("signaling: no media library, not started");
        return nullptr;
    }
    return std::make_unique<SignalingServices>(context, mediaLib);
}

} // namespace

void signaling_register_start_step() {
    start_steps_register(StartPlace::MediaLib, start_medialib);
    start_steps_register(StartPlace::Signaling, start_signaling);
}
