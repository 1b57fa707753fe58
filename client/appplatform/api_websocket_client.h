#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/core/iomux.h"
#include "client/core/json_stream.h"
#include "client/service/socket.h"
#include "client/service/websocketclient.h"

class IInstanceLog;
class json_io;
class ApiProvider;
class ApiConsumer;

// Longest object on the relay's local socket stream.
inline constexpr size_t API_LOCAL_OBJECT_MAX = 65534;
// Receive buffer of a websocket message of the API bus.
inline constexpr size_t API_WEBSOCKET_MESSAGE_MAX = 65536;
// How long queued results and requests may wait without progress.
inline constexpr unsigned API_BACKLOG_TIMEOUT_MS = 32000;

// The native end of the API bus: connects to the API relay (over a websocket with the app login,
// or over a local stream socket without one), keeps reconnecting, and carries the messages of the
// providers and consumers attached to it. Results and requests wait in a backlog, one in flight at
// a time. Event-loop thread only; the owner deletes it after ApiWebsocketClientCloseComplete.
class ApiWebsocketClient : public UWebsocketClient, public UTimer, public USocket {
    friend class ApiProvider;
    friend class ApiConsumer;

public:
    // localPath wins over uri; with neither nothing connects.
    ApiWebsocketClient(IIoMux* iomux, ISocketProvider* local, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns,
                       IInstanceLog* log, const char* uri, const char* password, const char* title,
                       const char* localPath);
    virtual ~ApiWebsocketClient();
    ApiWebsocketClient(const ApiWebsocketClient&) = delete;
    ApiWebsocketClient& operator=(const ApiWebsocketClient&) = delete;

    // Once: ends the connection and closes every provider and consumer.
    void Close();

    bool LoggedIn() const { return loggedIn; }
    // The name the relay gave this client; none before the first "Info".
    const char* Name() const { return name ? name->c_str() : nullptr; }
    size_t BacklogSize() const { return backlog.size(); }
    // How many announcements of a provider of apiId stand.
    uint32_t ProviderCount(const char* apiId) const;

    // UWebsocketClient
    void WebsocketConnectComplete(IWebsocketClient* client) override;
    void WebsocketCloseComplete(IWebsocketClient* client, int reason) override;
    void WebsocketSendResult(IWebsocketClient* client) override;
    void WebsocketRecvResult(IWebsocketClient* client, void* buffer, size_t length, bool text,
                             bool isFragment) override;
    void WebsocketRecvCanceled(IWebsocketClient*, void*) override {}

    // UTimer
    void TimerOnTimeout(ITimer* timer) override;

    // USocket (the local stream socket)
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

protected:
    // The close finished; the owner may delete the client now.
    virtual void ApiWebsocketClientCloseComplete() = 0;
    // "Info" arrived: logged in on the bus.
    virtual void ApiWebsocketClientConnected() {}
    virtual void ApiWebsocketClientDisconnected() {}

    IIoMux* iomux;
    IInstanceLog* log;

private:
    struct BacklogEntry {
        std::string text;
        const void* sender;
        std::string apiId;
        bool fromProvider;
    };

    void Connect();
    void Disconnected();
    void CheckClose();
    void SendDirect(const std::string& text);
    void Queue(const void* sender, const char* apiId, bool fromProvider, std::string text);
    void Flush();
    void SendDone();
    void DropBacklogOf(const void* sender);
    void Handle(char* text);
    void HandleInfo(json_io& json);
    void HandleUpdate(json_io& json, uint16_t apis);
    void HandleObsolete(json_io& json, uint16_t apis);
    void SendRegistration(ApiProvider* provider);

    ISocketProvider* localProvider;
    ISocketProvider* tcpProvider;
    ISocketProvider* tlsProvider;
    IDns* dns;
    std::string uri, password, title;
    std::optional<std::string> localPath, name;

    std::unique_ptr<IWebsocketClient> websocket;
    std::unique_ptr<ISocket> socket;
    bool loggedIn = false;
    bool closing = false;
    bool closeReported = false;
    std::unique_ptr<char[]> recvBuffer; // a websocket message and its terminator
    JsonObjectStream stream{API_LOCAL_OBJECT_MAX};

    ITimer reconnectTimer;
    unsigned reconnectDelay = 1000;
    ITimer backlogTimer;

    std::map<std::string, ApiProvider*> providers;
    std::map<std::string, ApiConsumer*> consumers;
    std::map<std::string, uint32_t> providerRefs;
    uint32_t ownSends = 0;
    uint32_t backlogSends = 0; // 0 or 1
    std::list<BacklogEntry> backlog;
};

// Offers one API on the bus. Created on a client (it registers at once when logged in); Close
// removes it in a posted step, which deletes it.
class ApiProvider : public UIoExec {
    friend class ApiWebsocketClient;

public:
    ApiProvider(ApiWebsocketClient* client, const char* apiId, const char* title);
    ~ApiProvider() override;
    ApiProvider(const ApiProvider&) = delete;
    ApiProvider& operator=(const ApiProvider&) = delete;

    // One "ApiRequest" for this API; msg is the handle of its "msg" object.
    virtual void ApiProviderRecv(const char* client, const char* consumer, const char* src, json_io& json,
                                 uint16_t msg) = 0;
    virtual void ApiProviderConsumerClosed(const char* client, const char* consumer) { (void)client, (void)consumer; }
    virtual void Close();
    virtual void ApiProviderConnected() {}
    virtual void ApiProviderDisconnected() {}

    void SendResult(const char* client, const char* consumer, const char* src, const char* msg);
    // Writes the object msg of json into buffer (size bytes) and sends it as the result's "msg".
    void SendResultJson(const char* client, const char* consumer, const char* src, json_io& json, uint16_t msg,
                        char* buffer, size_t size);
    // Keeps the object model of json (written into buffer) as the model and sends "ApiModel".
    void SetModel(json_io& json, uint16_t model, char* buffer, size_t size);
    void SetModel(const char* modelText);

    const std::string& ApiId() const { return apiId; }
    ApiWebsocketClient* Client() const { return client; }

private:
    void IoExec(void* context) override; // the removal step

    ApiWebsocketClient* client;
    std::string apiId;
    std::optional<std::string> title, model;
    bool closing = false;
};

// Uses one API of the bus. Close removes it in a posted step, which deletes it.
class ApiConsumer : public UIoExec {
    friend class ApiWebsocketClient;

public:
    ApiConsumer(ApiWebsocketClient* client, const char* apiId);
    ~ApiConsumer() override;
    ApiConsumer(const ApiConsumer&) = delete;
    ApiConsumer& operator=(const ApiConsumer&) = delete;

    // One "ApiResult" for this API.
    virtual void ApiConsumerRecv(const char* provider, const char* src, json_io& json, uint16_t msg) {
        (void)provider, (void)src, (void)json, (void)msg;
    }
    // This API's entry of an "ApiUpdate" / "ApiObsolete".
    virtual void ApiConsumerUpdate(json_io& json, uint16_t api) { (void)json, (void)api; }
    virtual void ApiConsumerObsolete(json_io& json, uint16_t api) { (void)json, (void)api; }
    virtual void ApiConsumerDefaultProvider(const char* provider) { (void)provider; }
    virtual void Close();
    virtual void ApiConsumerConnected() {}
    virtual void ApiConsumerDisconnected() {}

    // provider: a provider name or "*" for all providers of the API.
    void SendRequest(const char* provider, const char* src, const char* msg);
    void SendRequestJson(const char* provider, const char* src, json_io& json, uint16_t msg, char* buffer, size_t size);

    const std::string& ApiId() const { return apiId; }
    ApiWebsocketClient* Client() const { return client; }

private:
    void IoExec(void* context) override; // the removal step

    ApiWebsocketClient* client;
    std::string apiId;
    bool closing = false;
};
