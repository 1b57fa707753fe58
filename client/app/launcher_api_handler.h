/*
 * Links native code with the web applications through a service that holds the settings and a
 * pointer to its running instance, and an instance that serves both sides. State going out is
 * changed through ChangeModel, which has the provider publish the whole model again. What comes in
 * reaches the registered native users through ForEachUser, called by the provider and the
 * consumers. The instance reaches provider and consumers through raw pointers that their
 * destructors clear, so each use has to allow for null.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/launcher_api.h"
#include "client/app/launcher_api_provider.h"
#include "client/appplatform/api_websocket_client.h"
#include "client/appplatform/appservice/appservice.h"
#include "client/webserver/webserver_plugin.h"

class LauncherApiHandler;
class IDns;

// The launcher API as an app service with one instance, LauncherApiHandler.
class LauncherApiHandlerService : public AppService {
public:
    struct Settings {
        IWebserverPluginProvider* pluginProvider = nullptr; // none: no plug-in, no local websockets
        ISocketProvider* tcpProvider = nullptr;
        ISocketProvider* tlsProvider = nullptr;
        IDns* dns = nullptr;
        const char* relayAddress = nullptr; // "ws[s]://host:port/apirelay/local"
        const char* password = nullptr;     // the service password
        const char* title = nullptr;
        const char* localPath = nullptr; // the relay's local socket; wins over relayAddress
    };

    // localProvider: the Unix-domain provider (the relay's local socket and the manager link).
    LauncherApiHandlerService(IIoMux* iomux, ISocketProvider* localProvider, AppServiceStartArgs* args,
                              const Settings& settings);
    ~LauncherApiHandlerService() override;

    AppInstance* CreateInstance(AppStartInfo& info) override;
    // Leaves the list as it is; the cast only keeps the unused parameter from raising a warning.
    void AppServiceApps(std::vector<AppServiceApp>& apps) override { (void)apps; }

    // The running instance; none before the start and from its shutdown on.
    LauncherApiHandler* Handler() const { return handler; }

private:
    // Lets the instance reach the private members below itself.
    friend class LauncherApiHandler;

    IWebserverPluginProvider* pluginProvider;
    ISocketProvider* tcpProvider;
    ISocketProvider* tlsProvider;
    IDns* dns;
    // Held as strings of its own, while the providers above are raw pointers that must stay valid
    // as long as they are used.
    std::string relayAddress, password, title;
    // Optional, so that no path at all stays distinct from an empty one.
    std::optional<std::string> localPath;
    LauncherApiHandler* handler = nullptr;
};

// The launcher API instance: the native end of "com.quorvalinde.launcher" and the six consumers,
// with the native users that hear from the web side.
class LauncherApiHandler : public AppInstance, public ApiWebsocketClient, public UWebserverPlugin, public ILauncherApi {
public:
    LauncherApiHandler(LauncherApiHandlerService* service, AppStartInfo& info);
    ~LauncherApiHandler() override;

    // Calls f on every user in registration order; a user removed meanwhile is skipped.
    template <class F>
    void ForEachUser(F f) {
        // The loop runs over a copy because a callback may add or remove users, which would
        // invalidate iterators into users. With A, B and C registered, if A's callback removes B,
        // the loop still meets B in the copy, no longer finds it in users and goes on with C. A
        // user added meanwhile is not in the copy and is first called the next time.
        std::vector<ULauncherApi*> copy = users;
        for (ULauncherApi* u : copy)
            if (std::find(users.begin(), users.end(), u) != users.end()) f(u);
    }
    // WebsocketConnection asks this before it passes on a push token, so a token that arrives
    // during the shutdown is dropped.
    bool ShuttingDown() const { return shuttingDown; }
    // A websocket connection has closed; deletes it.
    void ConnectionClosed(WebsocketConnection* connection);

    // AppInstance
    void Stop() override;
    void AppInstanceShutdownTimeout() override;

    // UWebserverPlugin
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override;
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                              const char* registeredPathForRequest, const char* host) override;

    // ILauncherApi
    void AddUser(ULauncherApi* user) override;
    // May be called from within a callback, since ForEachUser looks each user up again before
    // calling it.
    void RemoveUser(ULauncherApi* user) override;
    void StartCall(const char* sip, const char* num, const char* dn, int video) override;
    void PrepareCall(const char* text) override;
    void StartChat(const char* sip) override;
    void AddEvent(uint32_t code, int severity, uint64_t date, const char* text, const char* details,
                  const char* host) override;
    void SetPushToken(const char* token) override;
    void SetClose(bool close) override;
    // LauncherModel keeps present apart from the value: not present leaves the member out, while
    // present and not docked gives {"docked":false}.
    void SetDocking(bool present, bool docked) override;
    void SetDetach(bool detach) override;
    void SetGsmState(bool present, int state) override;
    void SetConfigApp(const char* text) override;
    void SetStatusHeader(const char* text) override;
    void SetRingerService(const char* text) override;
    void SetAudioService(const char* text) override;
    void SetVideoService(const char* text) override;
    void SetAppSharingService(const char* text) override;
    void SetRemoteControlService(const char* text) override;
    void SetSignalingService(const char* text) override;
    void SetServicePwd(const char* text) override;
    void SetAutoOffline(bool present, bool offline) override;
    void CallControl(const char* ignored, int kind, const char* text) override;
    void SetAutostart(bool present, bool autostart) override;
    void SetExpectTouches(bool present, bool touches) override;
    void SetShownLocked(bool present, bool locked) override;
    void SetProximity(bool present, bool nearby) override;
    void SetNoPushAutostart(bool on) override;
    void SetRunningClientServer(bool on) override;
    // In the model, port 0 leaves the "Busylight" member out.
    void SetBusylightHttpPort(unsigned port) override;
    // Pin, clock, time and emergency appear only inside the model's "lock" member, so they stay
    // unpublished while lock is false.
    void SetLock(bool lock) override;
    void SetLockPin(unsigned pin) override;
    void SetLockClock(const char* clock) override;
    void SetLockTime(unsigned time) override;
    void SetEmergency(const char* text) override;
    void LocalNotificationClicked(const char* key, int action, const char* replyText) override;
    void Wake() override;
    void ShowHome() override;
    void Lock() override;
    void ShowApp(const char* app) override;
    void CheckPinResult(const char* client, const char* consumer, const char* src, bool ok) override;

    // The launcher model as last published; none from the shutdown on.
    const LauncherModel* Model() const { return provider ? &provider->Model() : nullptr; }
    size_t Connections() const { return connections.size(); }
    // The readers of what the web side sends; none from the shutdown on.
    LauncherApiProvider* Provider() const { return provider; }
    // Null once the consumer is gone, because its destructor clears the pointer.
    ApiConsumer* ClientConsumer() const { return client; }
    ApiConsumer* CacheableConsumer() const { return cacheable; }

protected:
    // ApiWebsocketClient
    void ApiWebsocketClientCloseComplete() override;

private:
    // Does nothing when provider is null, so callers need no check, but a change made then is
    // lost. The callable gets the LauncherModel by reference. Each call publishes everything
    // again, so fields that belong together should go into one change.
    template <class F>
    void ChangeModel(F change) {
        if (provider) provider->ChangeModel(change);
    }
    // The value of which is also the index that picks the member name in LauncherModel::Json;
    // TEXT_COUNT is the array size and no valid argument.
    void SetText(LauncherModel::Text which, const char* text);
    void Send(LauncherConsumer* consumer, const char* provider, const std::string& message);
    void ForgetConsumers();
    void CheckStopped();

    LauncherApiHandlerService* service;
    std::unique_ptr<IWebserverPlugin> plugin;
    // Owns the connections. A connection reports its own end through ConnectionClosed, so no
    // pointer to it may be used after that call.
    std::list<std::unique_ptr<WebsocketConnection>> connections;
    // Not owned: a user must be removed before it is destroyed, or ForEachUser would call through
    // a dangling pointer.
    std::vector<ULauncherApi*> users;

    // These are set by the LauncherConsumer constructor and cleared by its destructor. The API
    // client owns the objects, so they must not be deleted through these pointers.
    LauncherConsumer* phone = nullptr;
    LauncherConsumer* chat = nullptr;
    LauncherConsumer* events = nullptr;
    LauncherConsumer* client = nullptr;
    LauncherConsumer* cacheable = nullptr;
    LauncherConsumer* notificationHandler = nullptr;
    // Null makes Model() return null and ChangeModel do nothing.
    LauncherApiProvider* provider = nullptr;

    bool shuttingDown = false;
    bool shutdownStepsDone = false;
    bool apiClientClosed = false;
    bool stopped = false;
};
