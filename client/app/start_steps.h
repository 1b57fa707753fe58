#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IIoMux;
class IDns;
class ISocketProvider;
class IWebserverPluginProvider;
class IRingerIo;
class IAppClientMedia;
class Browser;
class ILauncherApi;
class SignalingAppWebsocketClientProvider;
struct AppServiceArgs;
struct ClientMediaOptions;
struct ServiceAddresses;

// The services that live above the client core (media library, signaling) start through steps that
// their layers register before the core thread starts. Each step has its place in the start order;
// the start-up object runs the steps of a place when the order reaches it, once its webserver
// serves, and deletes what they made after the event loop ended (in reverse order, before the
// webserver and the providers go). A place without a step is skipped with a log line.
enum class StartPlace {
    MediaLib,  // "/medialib": the media service
    Ringer,    // "/ringer": the ringer service
    Signaling, // "/signaling" and "/keys": the signaling service (only while the switch is on)
};

class IStartStepServices;

// What a step starts its services with; valid while the step's function runs (it copies what it
// keeps; the providers, the loop and the records outlive its services).
struct StartStepContext {
    IIoMux* iomux = nullptr;
    IWebserverPluginProvider* pluginProvider = nullptr;
    ISocketProvider* udProvider = nullptr;
    ISocketProvider* udpProvider = nullptr;
    ISocketProvider* tcpProvider = nullptr;
    ISocketProvider* tlsProvider = nullptr;
    IDns* dns = nullptr;
    const char* webserver = nullptr; // the plug-in socket, or null
    const char* servicePassword = nullptr;
    const AppServiceArgs* args = nullptr;
    // The webserver's own scheme, host name and ports, once it serves.
    const ServiceAddresses* addresses = nullptr;
    ClientMediaOptions* mediaOptions = nullptr; // the media service writes the fields that are its own
    // The app websocket clients of call signaling (the signaling place only).
    SignalingAppWebsocketClientProvider* pbxClients = nullptr;
    // The ringer service's device, null while no ringer runs.
    IRingerIo* ringerDevice = nullptr;
    // The folder "notifications" in the data folder, path ending in "/".
    std::string notificationsFolder;
    // What earlier places made (null: nothing), so a later step can use an earlier one's service.
    const IStartStepServices* mediaLib = nullptr;
    // The program's own options (those the start-up object did not take).
    std::vector<std::string> options;
    // The local certificate (PEM certificate and key) kept in the data folder, empty when there is none.
    std::string certificate;
    // The signaling place's app: the client main object, the launcher API and the API relay (its
    // local socket, which wins, and its address).
    Browser* browser = nullptr;
    ILauncherApi* launcher = nullptr;
    std::string apiRelayLocalPath, apiRelayAddress;
};

// What a step made; deleting it deletes its services.
class IStartStepServices {
public:
    virtual ~IStartStepServices() = default;
    // The ringer place's device manager, which signaling rings through.
    virtual IRingerIo* RingerDevice() const { return nullptr; }
    // The media library place's service, which the client main object hands its settings.
    virtual IAppClientMedia* MediaService() const { return nullptr; }
};

using StartStepFunction = std::unique_ptr<IStartStepServices> (*)(const StartStepContext& context);

// Before the core thread starts; a step registered twice runs once.
void start_steps_register(StartPlace place, StartStepFunction step);
// The core thread: runs the steps of one place in the order registered and returns what the last
// of them made (null when none is registered or none made anything; it stays owned here).
const IStartStepServices* start_steps_run(StartPlace place, const StartStepContext& context);
// After the loop: deletes what the steps of one place made, the latest first; or of every place.
void start_steps_end(StartPlace place);
void start_steps_end();
