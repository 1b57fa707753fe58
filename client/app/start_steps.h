#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IIoMux;
class IDns;
class ISocketProvider;
class IWebserverPluginProvider;
struct AppServiceArgs;

// The services that live above the client core (media, signaling) start through steps that their
// layers register before the core thread starts; the start-up object runs them, in the order
// registered, once its webserver serves, and deletes what they made after the event loop ended
// (in reverse order, before the webserver and the providers go).

// What a step starts its services with; valid while the step's function runs (it copies what it
// keeps, the providers and the loop outlive its services).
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
    // The program's own options (those the start-up object did not take).
    std::vector<std::string> options;
    // The local certificate (PEM certificate and key) kept in the data folder, empty when there is none.
    std::string certificate;
};

// What a step made; deleting it deletes its services.
class IStartStepServices {
public:
    virtual ~IStartStepServices() = default;
};

using StartStepFunction = std::unique_ptr<IStartStepServices> (*)(const StartStepContext& context);

// Before the core thread starts; a step registered twice runs once.
void start_steps_register(StartStepFunction step);
// The core thread: runs every step; then, after the loop, ends what they made.
void start_steps_run(const StartStepContext& context);
void start_steps_end();
