/*
 * Hooks the ringer service into start-up. Registration passes on only a factory function; when
 * that runs, it builds the ringer from the step's context and returns an object that owns it.
 * Callers reach the ringer's device through that object as a plain pointer.
 */
#include "client/audio/ringer_start.h"

#include <memory>

#include "client/app/client_media_options.h"
#include "client/app/start_steps.h"
#include "client/appplatform/appservice/appservice_args.h"
#include "client/appplatform/appservice/appservice_socket.h"
#include "client/audio/app_client_ringer.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"

namespace {

class RingerServices : public IStartStepServices {
public:
    explicit RingerServices(const StartStepContext& c) {
        AppStartInfo info;
        info.appName = "ringer";
        info.appDomain = "";
        info.appPassword = c.servicePassword;
        info.webserver = c.webserver;
        info.webserverPath = "/ringer";
        // The args and mediaOptions pointers may each be null: then no log flags are set and
        // platform audio stays enabled.
        info.logFlags = c.args ? c.args->logFlags : 0;
        // the shells' sound lists: the user's files in the data folder, then the program's resources
        RingerPlatformSetup setup;
        setup.folders = platform_audio::DefaultSoundFolders(tabulo_data_dir());
        const bool noPlatformAudio = c.mediaOptions && c.mediaOptions->noPlatformAudio;
        ringer =
            std::make_unique<AppClientRinger>(c.iomux, c.udProvider, c.pluginProvider, info, setup, noPlatformAudio);
        device = ringer->SharedDevice();
    }

    IRingerIo* RingerDevice() const override { return device; }

    // After the loop; the services of later steps have gone already.
    ~RingerServices() override { ringer.reset(); }

private:
    std::unique_ptr<AppClientRinger> ringer;
    // Borrowed from ringer, so it must not be used once the destructor has reset ringer.
    IRingerIo* device = nullptr;
};

std::unique_ptr<IStartStepServices> start_ringer(const StartStepContext& context) {
    return std::make_unique<RingerServices>(context);
}

} // namespace

void ringer_register_start_step() {
    start_steps_register(StartPlace::Ringer, start_ringer);
}
