#include "client/signaling/signaling_start.h"

#include <algorithm>
#include <memory>

#include "client/app/signaling_appwebsocket_client.h"
#include "client/app/start_steps.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/audio/silent_audio.h"
#include "client/core/debug.h"
#include "client/media/app_client_media.h"
#include "client/signaling/signaling.h"

namespace {

class SignalingServices : public IStartStepServices {
public:
    explicit SignalingServices(const StartStepContext& c) {
        auto has = [&](const char* option) {
            return std::find(c.options.begin(), c.options.end(), option) != c.options.end();
        };
        debug->printf("start medialib");
        media = std::make_unique<AppClientMedia>(nullptr);
        audio = std::make_unique<SilentAudioIo>(c.iomux);
        parameters.udpProvider = c.udpProvider;
        parameters.tcpProvider = c.tcpProvider;
        parameters.tlsProvider = c.tlsProvider;
        parameters.socketContext = media->SocketContext();
        parameters.turnOnly = has("--turn-only");
        parameters.iceNoHost = has("--ice-no-host");

        debug->printf("start signaling");
        pbxClients =
            std::make_unique<SignalingAppWebsocketClientProvider>(c.iomux, c.tcpProvider, c.tlsProvider, c.dns);
        SignalingDevices devices;
        devices.audio = audio.get();
        devices.mediaProvider = media->MediaProvider();
        AppServiceStartArgs args;
        args.logFlags = c.args ? c.args->logFlags : 0;
        service = std::make_unique<SignalingService>(c.iomux, c.udProvider, c.pluginProvider, c.tcpProvider,
                                                     c.tlsProvider, pbxClients.get(), &parameters, devices, &args);
        AppStartInfo info;
        info.appName = "signaling";
        info.appDomain = "";
        info.appPassword = c.servicePassword;
        info.webserver = c.webserver;
        info.webserverPath = "/signaling";
        info.logFlags = args.logFlags;
        service->AppStart(info);
    }

    // After the loop: the instance has stopped with the loop's shutdown.
    ~SignalingServices() override {
        service.reset();
        pbxClients.reset();
        audio.reset();
        media.reset();
    }

private:
    std::unique_ptr<AppClientMedia> media;
    std::unique_ptr<SilentAudioIo> audio;
    MediaParameters parameters;
    std::unique_ptr<SignalingAppWebsocketClientProvider> pbxClients;
    std::unique_ptr<SignalingService> service;
};

std::unique_ptr<IStartStepServices> start_signaling(const StartStepContext& context) {
    return std::make_unique<SignalingServices>(context);
}

} // namespace

void signaling_register_start_step() {
    start_steps_register(start_signaling);
}
