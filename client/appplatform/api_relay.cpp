#include "client/appplatform/api_relay.h"

#include <cstring>
#include <vector>

#include "client/appplatform/api_message.h"
#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/random.h"
#include "client/core/redact.h"

namespace {

const char EMPTY_UPDATE[] = "{\"mt\":\"ApiUpdate\",\"apis\":{}}";
// Longest object a local peer may send over the stream socket.
constexpr size_t LOCAL_OBJECT_MAX = 65534;
// Longest message the relay writes again.
constexpr size_t REWRITE_MAX = 4 * APP_WEBSOCKET_MAX_MESSAGE;

std::string new_id(const char* prefix) {
    char uuid[37];
    uuid_new_string(uuid);
    return std::string(prefix) + uuid;
}

// The document of json written again as text; empty when it is too long.
std::string write_again(json_io& json) {
    for (size_t size = APP_WEBSOCKET_MESSAGE_SIZE; size <= REWRITE_MAX; size *= 2) {
        std::string out(size, '\0');
        char* p = out.data();
        if (json.write(0, p, out.data() + out.size())) {
            out.resize(static_cast<size_t>(p - out.data()));
            return out;
        }
    }
    return {};
}

bool is(const char* mt, const char* type) {
    return !std::strcmp(mt, type);
}

bool present(const char* text) {
    return text && *text;
}

} // namespace

// ---- ApiRelayService ----------------------------------------------------------------------------

ApiRelayService::ApiRelayService(IIoMux* iomux, IWebserverPluginProvider* pluginProvider,
                                 ISocketProvider* localProvider, const char* localPath, AppServiceStartArgs* args)
    : AppService(iomux, localProvider, args), pluginProvider(pluginProvider) {
    if (localPath && *localPath) this->localPath = localPath;
}

ApiRelayService::~ApiRelayService() = default;

AppInstance* ApiRelayService::CreateInstance(AppStartInfo& info) {
    return new ApiRelay(this, info);
}

// ---- ApiRelay -----------------------------------------------------------------------------------

ApiRelay::ApiRelay(ApiRelayService* service, AppStartInfo& info) : AppInstance(service, &info, true), service(service) {
    plugin = service->PluginProvider()->CreateWebserverPlugin(service->Iomux(), service->LocalProvider(), this,
                                                              info.webserver, info.webserverPath, this);
    plugin->WebsocketListen("client");
    plugin->WebsocketListen("local");
    if (const char* path = service->LocalPath()) {
        listener.reset(service->LocalProvider()->CreateSocket(service->Iomux(), this, this));
        listener->Bind(path);
        listener->Listen();
    }
}

ApiRelay::~ApiRelay() = default;

void ApiRelay::WebserverPluginWebsocketListenResult(IWebserverPlugin* p, const char* resourceName,
                                                    const char* registeredPathForRequest, const char*) {
    const char* path = registeredPathForRequest ? registeredPathForRequest : "";
    ILOG(this, LOG_APP, "ApiRelay(%08x)::WebserverPluginWebsocketListenResult %s %s", trace_id(this),
         resourceName ? resourceName : "", path);
    if (stopping) {
        p->Cancel(WSP_CANCEL_UNAVAILABLE);
    } else if (!std::strcmp(path, "/client")) {
        auto* client = new ClientSession(this, p);
        clients.push_front(client);
    } else if (!std::strcmp(path, "/local")) {
        auto* local = new LocalSession(this, p);
        locals.push_front(local);
    } else {
        p->Cancel(WSP_CANCEL_NOT_FOUND);
    }
}

void ApiRelay::WebserverPluginClose(IWebserverPlugin* closed, uint32_t, bool lastUser) {
    if (!lastUser) return;
    delete closed;
    if (closed == plugin) plugin = nullptr;
    StopCheck();
}

void ApiRelay::SocketListenResult(ISocket* socket, const char*, uint16_t) {
    if (stopping) {
        socket->Accept(nullptr);
        return;
    }
    auto* local = new LocalSession(this, nullptr);
    locals.push_front(local);
    socket->Accept(local);
}

void ApiRelay::SocketShutdown(ISocket*, socket_shutdown_reason_t) {
    listener.reset();
    StopCheck();
}

void ApiRelay::Stop() {
    if (stopping) return;
    ILOG(this, LOG_APP, "ApiRelay(%08x)::Stop", trace_id(this));
    stopping = true;
    // a close step may end its session at once: step through copies
    std::vector<LocalSession*> ls(locals.begin(), locals.end());
    for (LocalSession* l : ls) l->CloseStep();
    std::vector<ClientSession*> cs(clients.begin(), clients.end());
    for (ClientSession* c : cs)
        if (!c->closing) c->CloseStep();
    if (plugin) plugin->Close();
    if (listener) listener->Shutdown();
    StopCheck();
}

void ApiRelay::AppInstanceShutdownTimeout() {
    LogWrite("ApiRelay::AppInstanceShutdownTimeout %d %d %d %d", !locals.empty(), !clients.empty(), plugin != nullptr,
             listener != nullptr);
}

void ApiRelay::StopCheck() {
    if (!stopping || stopped || !locals.empty() || !clients.empty() || plugin || listener) return;
    stopped = true;
    service->AppStopped(this); // deletes this
}

void ApiRelay::Trace(const char* what, const std::string& text) const {
    if (!LogOn(LOG_APP)) return;
    // models and requests carry passwords ("servicePwd"): masked in the trace
    std::string shown = text;
    SecretRedactor().Apply(shown.data(), shown.size());
    LogWrite("ApiRelay(%08x)::%s %s", trace_id(this), what, shown.c_str());
}

void ApiRelay::ToLocals(const std::string& text) {
    std::vector<LocalSession*> ls(locals.begin(), locals.end());
    for (LocalSession* l : ls) l->Send(text);
}

void ApiRelay::ToConnectedClients(const std::string& text) {
    std::vector<ClientSession*> cs(clients.begin(), clients.end());
    for (ClientSession* c : cs) c->Send(text);
}

void ApiRelay::MakeCurrent(ClientSession* client) {
    if (current == client) return;
    if (current && current->obsolete) ToLocals(*current->obsolete);
    current = client;
    ToLocals(client->update ? *client->update : std::string(EMPTY_UPDATE));
}

void ApiRelay::ClientEnded(ClientSession* client) {
    ToLocals(ApiMessage("ApiConsumerClosed").Add("client", client->id.c_str()).Text());
    bool wasCurrent = current == client;
    if (wasCurrent) {
        if (client->obsolete) ToLocals(*client->obsolete);
        current = nullptr;
    }
    clients.remove(client);
    delete client;
    if (stopping)
        StopCheck();
    else if (wasCurrent && !clients.empty())
        MakeCurrent(clients.front());
}

void ApiRelay::LocalEnded(LocalSession* local) {
    for (auto& [id, api] : local->apis)
        ToConnectedClients(
            ApiMessage("DeregisterApi").Add("apiId", id.c_str()).Add("provider", local->id.c_str()).Text());
    if (local->consumerSeen)
        ToConnectedClients(ApiMessage("ApiConsumerClosed").Add("consumer", local->id.c_str()).Text());
    locals.remove(local);
    delete local;
    StopCheck();
}

// ---- ClientSession ------------------------------------------------------------------------------

ClientSession::ClientSession(ApiRelay* relay, IWebserverPlugin* plugin)
    : AppWebsocket(nullptr, relay, nullptr), relay(relay), id(new_id("@client-")) {
    // accepted only now: the members must stand before the first callback
    plugin->WebsocketAccept(this);
}

ClientSession::~ClientSession() = default;

const char* ClientSession::AppWebsocketPassword() {
    return relay->AppPassword();
}

bool ClientSession::AppWebsocketConnectComplete(json_io&, uint16_t) {
    connected = true;
    for (LocalSession* local : relay->locals) {
        for (auto& [apiId, api] : local->apis) {
            Send(api.registration);
            if (api.model) Send(*api.model);
        }
    }
    return true;
}

void ClientSession::Send(const std::string& text) {
    if (connected && !closed) AppWebsocketMessageSend(text.c_str());
}

void ClientSession::AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char*) {
    relay->MakeCurrent(this);
    if (is(mt, "ApiUpdate")) {
        json.add_replace_string(root, "mt", "ApiObsolete");
        std::string newObsolete = write_again(json);
        json.add_replace_string(root, "mt", "ApiUpdate");
        std::string newUpdate = write_again(json);
        if (obsolete) relay->ToLocals(*obsolete);
        obsolete = std::move(newObsolete);
        update = std::move(newUpdate);
        relay->ToLocals(*update);
    } else if (is(mt, "ApiRequest")) {
        const char* apiId = json.get_string(root, "apiId");
        const char* provider = json.get_string(root, "provider");
        if (present(apiId) && present(provider)) {
            json.add_replace_string(root, "client", id.c_str());
            std::string text = write_again(json);
            bool all = !std::strcmp(provider, "*");
            std::vector<LocalSession*> ls(relay->locals.begin(), relay->locals.end());
            for (LocalSession* l : ls)
                if (l->Provides(apiId) && (all || l->id == provider)) l->Send(text);
        }
    } else if (is(mt, "ApiResult")) {
        const char* consumer = json.get_string(root, "consumer");
        if (present(consumer)) {
            std::string text = write_again(json);
            std::vector<LocalSession*> ls(relay->locals.begin(), relay->locals.end());
            for (LocalSession* l : ls)
                if (l->id == consumer) l->Send(text);
        }
    } else if (is(mt, "ApiConsumerClosed")) {
        const char* apiId = json.get_string(root, "apiId");
        const char* consumer = json.get_string(root, "consumer");
        if (present(apiId) && present(consumer)) {
            json.add_replace_string(root, "client", id.c_str());
            std::string text = write_again(json);
            std::vector<LocalSession*> ls(relay->locals.begin(), relay->locals.end());
            for (LocalSession* l : ls)
                if (l->Provides(apiId)) l->Send(text);
        }
    }
    AppWebsocketMessageComplete();
}

void ClientSession::AppWebsocketClosed() {
    closed = true;
    connected = false;
    relay->ClientEnded(this); // deletes this
}

void ClientSession::CloseStep() {
    closing = true;
    if (closed)
        relay->ClientEnded(this);
    else
        AppWebsocketClose();
}

// ---- LocalSession -------------------------------------------------------------------------------

LocalSession::LocalSession(ApiRelay* relay, IWebserverPlugin* plugin)
    : AppWebsocket(nullptr, relay, nullptr), relay(relay), websocketGone(plugin == nullptr), id(new_id("@local-")) {
    if (plugin) plugin->WebsocketAccept(this);
}

LocalSession::~LocalSession() = default;

const char* LocalSession::AppWebsocketPassword() {
    return relay->AppPassword();
}

bool LocalSession::AppWebsocketConnectComplete(json_io& json, uint16_t) {
    (void)json;
    Start(GetDn());
    return true;
}

void LocalSession::SocketAcceptComplete(ISocket* accepted) {
    socket.reset(accepted);
    stream = std::make_unique<JsonObjectStream>(LOCAL_OBJECT_MAX);
    Start(nullptr);
    Recv();
}

void LocalSession::Start(const char* title) {
    connected = true;
    Send(ApiMessage("Info").Add("name", id.c_str()).Add("title", title).Text());
    ClientSession* current = relay->current;
    Send(current && current->update ? *current->update : std::string(EMPTY_UPDATE));
}

void LocalSession::Recv() {
    if (socket && !closing) socket->Recv(stream->Room(), stream->RoomSize(), true);
}

void LocalSession::Send(const std::string& text) {
    if (!connected) return;
    if (socket)
        socket->Send(text.data(), text.size());
    else if (!websocketGone)
        AppWebsocketMessageSend(text.c_str());
}

void LocalSession::SocketRecvResult(ISocket*, void*, size_t length) {
    auto result = stream->Received(length, [this](char* text, size_t) {
        auto parsed = std::make_unique<json_io>(text);
        json_io& json = *parsed;
        const char* mt = nullptr;
        if (json.read() && json.item_count() && json.item(0).type == JSON_TYPE_OBJECT) mt = json.get_string(0, "mt");
        if (mt) AppWebsocketMessage(json, 0, mt, json.get_string(0, "src"));
        return !closing;
    });
    if (result == JsonObjectStream::OVERFLOW) {
        relay->LogWrite("LocalSession(%08x)::SocketRecvResult object over %zu bytes, closing", trace_id(this),
                        LOCAL_OBJECT_MAX);
        CloseStep();
        return;
    }
    Recv();
}

void LocalSession::SocketShutdown(ISocket*, socket_shutdown_reason_t) {
    connected = false;
    relay->LocalEnded(this); // deletes this, and the socket with it
}

void LocalSession::AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char*) {
    const char* apiId = json.get_string(root, "apiId");
    const char* peer = id.c_str();
    if (is(mt, "RegisterApi")) {
        if (present(apiId)) {
            json.add_replace_string(root, "provider", peer);
            std::string text = write_again(json);
            if (!apis.count(apiId)) apis[apiId] = ProvidedApi{apiId, text, std::nullopt};
            relay->Trace("RegisterApi", text);
            relay->ToConnectedClients(text);
        }
    } else if (is(mt, "DeregisterApi")) {
        if (Provides(apiId)) {
            apis.erase(apiId);
            json.add_replace_string(root, "provider", peer);
            relay->ToConnectedClients(write_again(json));
        }
    } else if (is(mt, "ApiModel")) {
        if (Provides(apiId)) {
            json.add_replace_string(root, "provider", peer);
            std::string text = write_again(json);
            relay->Trace("ApiModel", text);
            apis[apiId].model = text;
            relay->ToConnectedClients(text);
        }
    } else if (is(mt, "ApiRequest")) {
        consumerSeen = true;
        json.add_replace_string(root, "consumer", peer);
        std::string text = write_again(json);
        relay->Trace("ApiRequest", text);
        if (relay->current) relay->current->Send(text);
    } else if (is(mt, "ApiResult")) {
        const char* client = json.get_string(root, "client");
        if (present(client)) {
            json.add_replace_string(root, "provider", peer);
            std::string text = write_again(json);
            std::vector<ClientSession*> cs(relay->clients.begin(), relay->clients.end());
            for (ClientSession* c : cs)
                if (c->id == client) c->Send(text);
        }
    }
    if (!socket) AppWebsocketMessageComplete();
}

void LocalSession::AppWebsocketClosed() {
    websocketGone = true;
    connected = false;
    relay->LocalEnded(this); // deletes this
}

void LocalSession::CloseStep() {
    closing = true;
    if (!websocketGone)
        AppWebsocketClose();
    else if (socket)
        socket->Shutdown();
    else
        relay->LocalEnded(this);
}
