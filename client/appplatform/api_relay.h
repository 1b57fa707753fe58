/*
 * Declares the hub between web applications and native API peers, one session class for either
 * side, and the service that creates the hub. The service holds the configuration and hands it out
 * through getters. The hub keeps plain pointers to its sessions and each session keeps one back to
 * the hub, so a session has to leave the hub's lists before its memory goes. LocalSession puts two
 * transports, a websocket and a stream socket, behind a single set of provided APIs.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/appplatform/app_websocket.h"
#include "client/appplatform/appservice/appservice.h"
#include "client/core/json_stream.h"
#include "client/service/socket.h"
#include "client/webserver/webserver_message.h"
#include "client/webserver/webserver_plugin.h"

class ApiRelay;

// The hub of the API bus as an app service: one instance, ApiRelay, on its webserver path.
class ApiRelayService : public AppService {
public:
    // localPath: where local peers connect over a stream socket; none: nowhere.
    ApiRelayService(IIoMux* iomux, IWebserverPluginProvider* pluginProvider, ISocketProvider* localProvider,
                    const char* localPath, AppServiceStartArgs* args);
    ~ApiRelayService() override;

    AppInstance* CreateInstance(AppStartInfo& info) override;
    void AppServiceApps(std::vector<AppServiceApp>& apps) override { (void)apps; }

    // iomux, like localProvider below, is inherited: this class itself declares just
    // pluginProvider and localPath.
    IIoMux* Iomux() const { return iomux; }
    IWebserverPluginProvider* PluginProvider() const { return pluginProvider; }
    ISocketProvider* LocalProvider() const { return localProvider; }
    // Null means that no path is set; a path that is set but empty still gives a non-null pointer.
    // The pointer leads into the member string, so it lasts no longer than the service.
    const char* LocalPath() const { return localPath ? localPath->c_str() : nullptr; }

private:
    IWebserverPluginProvider* pluginProvider;
    std::optional<std::string> localPath;
};

// An API one local peer provides, with the last registration and model it sent.
struct ProvidedApi {
    std::string apiId;
    std::string registration;
    // Optional, so that "no model" stays distinct from a model whose text is empty.
    std::optional<std::string> model;
};

// A web application on "/client".
class ClientSession : public AppWebsocket {
    friend class ApiRelay;
    friend class LocalSession;

public:
    ClientSession(ApiRelay* relay, IWebserverPlugin* plugin);
    ~ClientSession() override;

    const std::string& Id() const { return id; }

    const char* AppWebsocketPassword() override;
    bool AppWebsocketConnectComplete(json_io& json, uint16_t info) override;
    void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) override;
    void AppWebsocketClosed() override;
    void AppWebsocketSendResult() override {}

private:
    void Send(const std::string& text);
    void CloseStep();

    ApiRelay* relay;
    bool closing = false, closed = false, connected = false;
    std::string id;
    std::optional<std::string> update, obsolete;
};

// A native peer on "/local" (app websocket with login) or on the local stream socket (no login).
class LocalSession : public AppWebsocket, public USocket {
    friend class ApiRelay;
    friend class ClientSession;

public:
    // Without plugin: socket mode; the listener hands the connection over with SocketAcceptComplete.
    LocalSession(ApiRelay* relay, IWebserverPlugin* plugin);
    ~LocalSession() override;

    const std::string& Id() const { return id; }
    // The null test comes first because building the map's std::string key from null is undefined.
    // A null id therefore counts as not provided.
    bool Provides(const char* apiId) const { return apiId && apis.count(apiId); }

    const char* AppWebsocketPassword() override;
    bool AppWebsocketConnectComplete(json_io& json, uint16_t info) override;
    void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) override;
    void AppWebsocketClosed() override;
    void AppWebsocketSendResult() override {}

    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

private:
    void Start(const char* title);
    void Recv();
    void Send(const std::string& text);
    void CloseStep();

    ApiRelay* relay;
    // websocketGone is the one flag here without a default, so the constructor has to set it with
    // and without a plugin.
    bool closing = false, websocketGone, connected = false;
    // Owned by the session, as is stream; both are null until set, so code shared by the two
    // transports has to test them before use.
    std::unique_ptr<ISocket> socket;
    std::unique_ptr<JsonObjectStream> stream;
    std::string id;
    std::map<std::string, ProvidedApi> apis;
    bool consumerSeen = false;
};

// One object in three roles: websocket plugin user, app instance and user of the listening socket.
// SocketShutdown here concerns the listener, while an accepted connection reports to its
// LocalSession.
class ApiRelay : public UWebserverPlugin, public AppInstance, public USocket {
    friend class ClientSession;
    friend class LocalSession;

public:
    ApiRelay(ApiRelayService* service, AppStartInfo& info);
    ~ApiRelay() override;
    // Sessions point back at this one object and listener has a single owner, so a copy could not
    // work.
    ApiRelay(const ApiRelay&) = delete;
    ApiRelay& operator=(const ApiRelay&) = delete;

    // UWebserverPlugin
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                              const char* registeredPathForRequest, const char* host) override;
    void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser) override;

    // AppInstance
    void Stop() override;
    void AppInstanceShutdownTimeout() override;

    // USocket (the listener)
    void SocketListenResult(ISocket* listener, const char* remoteAddress, uint16_t remotePort) override;
    void SocketShutdown(ISocket* listener, socket_shutdown_reason_t reason) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

    // Null while no client is current, so callers test it first.
    ClientSession* Current() const { return current; }

private:
    void MakeCurrent(ClientSession* client);
    void ToLocals(const std::string& text);
    void ToConnectedClients(const std::string& text);
    void Trace(const char* what, const std::string& text) const;
    void ClientEnded(ClientSession* client);
    void LocalEnded(LocalSession* local);
    void StopCheck();

    ApiRelayService* service;
    IWebserverPlugin* plugin = nullptr;
    std::unique_ptr<ISocket> listener;
    bool stopping = false;
    bool stopped = false;
    ClientSession* current = nullptr;
    // Plain pointers in both lists: erasing an entry does not delete the session, and deleting a
    // session does not erase its entry.
    std::list<ClientSession*> clients; // newest first
    std::list<LocalSession*> locals;   // newest first
};
