/*
 * Keeps one connection to the relay, by websocket or local socket, and moves JSON messages between
 * it and the attached providers and consumers. Received text ends up in Handle, which picks the
 * target by API id. Outgoing results and requests pass through Queue, Flush and SendDone one at a
 * time, while login, registration and model messages go out directly and are counted in ownSends.
 * "Info" opens the gate for the backlog, and Disconnected shuts it and resets what belonged to the
 * connection. Closing is asynchronous: CheckClose reports it once the connection and both maps are
 * gone.
 */
#include "client/appplatform/api_websocket_client.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/appplatform/api_message.h"
#include "client/appplatform/app_crypto.h"
#include "client/core/debug.h"
#include "client/core/json.h"

namespace {

const char EMPTY_OBJECT[] = "{}";

// Keeps null apart from an empty text; a std::string built straight from null would be undefined.
std::optional<std::string> copy(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// Writes the subtree handle of json as text into buffer; none when it does not fit.
const char* write_subtree(json_io& json, uint16_t handle, char* buffer, size_t size) {
    // The returned pointer is buffer itself, so the text lasts as long as the caller's memory
    // does. The senders below put it into strings of their own, which lets the caller reuse the
    // buffer after they return.
    char* out = buffer;
    if (handle == JSON_ID_NONE || !size || !json.write(handle, out, buffer + size)) return nullptr;
    return buffer;
}

} // namespace

// ---- ApiWebsocketClient -------------------------------------------------------------------------

ApiWebsocketClient::ApiWebsocketClient(IIoMux* iomux, ISocketProvider* local, ISocketProvider* tcp,
                                       ISocketProvider* tls, IDns* dns, IInstanceLog* log, const char* uri,
                                       const char* password, const char* title, const char* localPath)
    : iomux(iomux), log(log), localProvider(local), tcpProvider(tcp), tlsProvider(tls), dns(dns), uri(uri ? uri : ""),
      password(password ? password : ""), title(title ? title : ""), localPath(copy(localPath)),
      recvBuffer(new char[API_WEBSOCKET_MESSAGE_MAX + 1]), reconnectTimer(iomux, this), backlogTimer(iomux, this) {
    // Runs while a derived class is still unbuilt, so the connection's callbacks have to arrive
    // later from the event loop, not from inside this call.
    Connect();
}

ApiWebsocketClient::~ApiWebsocketClient() {
    if (websocket || socket || !providers.empty() || !consumers.empty())
        RAISE_ASSERT("~ApiWebsocketClient: Not all dependencies closed yet");
}

uint32_t ApiWebsocketClient::ProviderCount(const char* apiId) const {
    // A null id is looked up as "". Using find rather than [] matters: [] would add a zero entry,
    // and Flush takes the mere presence of a key as a known provider.
    auto it = providerRefs.find(apiId ? apiId : "");
    return it == providerRefs.end() ? 0 : it->second;
}

void ApiWebsocketClient::Connect() {
    if (localPath) {
        socket.reset(localProvider->CreateSocket(iomux, this, log));
        socket->Connect(localPath->c_str());
    } else if (!uri.empty()) {
        websocket.reset(IWebsocketClient::Create(iomux, this, tcpProvider, tlsProvider, dns, log, 60));
        websocket->Connect(uri.c_str());
    }
}

// May finish before it returns: with no connection, provider or consumer, CheckClose reports at
// once and the owner may delete the client there. Otherwise the last of the pending callbacks or
// removal steps reports it.
void ApiWebsocketClient::Close() {
    if (closing) return;
    ILOG(log, LOG_APP_WEBSOCKET, "ApiWebsocketClient(%08x)::Close", trace_id(this));
    loggedIn = false;
    // Set before anything is shut down, so that callbacks met on the way neither queue new
    // messages nor start the reconnect timer.
    closing = true;
    reconnectTimer.Cancel();
    if (websocket) websocket->Close();
    if (socket) socket->Shutdown();
    // Close posts the removals; the maps change only when they run
    std::vector<ApiConsumer*> cs;
    for (auto& [id, c] : consumers) cs.push_back(c);
    for (ApiConsumer* c : cs) c->Close();
    std::vector<ApiProvider*> ps;
    for (auto& [id, p] : providers) ps.push_back(p);
    for (ApiProvider* p : ps) p->Close();
    CheckClose();
}

// Called at the end of each step that can remove one of the four obstacles, since these go in no
// fixed order. closeReported keeps the report to a single time.
void ApiWebsocketClient::CheckClose() {
    if (!closing || closeReported || websocket || socket || !providers.empty() || !consumers.empty()) return;
    closeReported = true;
    backlogTimer.Cancel();
    backlog.clear();
    // Has to stay the last statement, here and in the callers, because the owner may delete the
    // client inside it.
    ApiWebsocketClientCloseComplete();
}

// Callers reset websocket or socket first; otherwise CheckClose would still see a connection and
// the reconnect timer would hit its assert.
void ApiWebsocketClient::Disconnected() {
    ILOG(log, LOG_APP_WEBSOCKET, "ApiWebsocketClient(%08x)::Disconnected", trace_id(this));
    loggedIn = false;
    // Announcements count per connection. Kept counts would be added to by the next "ApiUpdate"
    // and would then not drop to zero when the providers go.
    providerRefs.clear();
    ownSends = 0;
    // The entry in flight is not removed, just marked unsent. It stays at the front of the backlog
    // and can go out again after the next login, unless the backlog timer, which keeps running,
    // drops it first.
    backlogSends = 0;
    stream.Reset();
    ApiWebsocketClientDisconnected();
    std::vector<ApiProvider*> ps;
    for (auto& [id, p] : providers) ps.push_back(p);
    for (ApiProvider* p : ps) p->ApiProviderDisconnected();
    std::vector<ApiConsumer*> cs;
    for (auto& [id, c] : consumers) cs.push_back(c);
    for (ApiConsumer* c : cs) c->ApiConsumerDisconnected();
    if (closing)
        CheckClose();
    else
        reconnectTimer.Start(reconnectDelay);
}

void ApiWebsocketClient::TimerOnTimeout(ITimer* timer) {
    if (timer == &backlogTimer) {
        ILOG(log, LOG_APP_WEBSOCKET, "ApiWebsocketClient(%08x)::TimerOnTimeout backlog of %zu dropped", trace_id(this),
             backlog.size());
        // a send still in flight has its result consumed as one of our own
        ownSends += backlogSends;
        backlogSends = 0;
        backlog.clear();
        return;
    }
    if (websocket || socket) RAISE_ASSERT("ApiWebsocketClient::TimerOnTimeout: still connected");
    // Doubled after the wait, so failed attempts are spaced 1000, 2000, 4000, 8000, 16000 and then
    // 32000 ms. A completed connect sets it back to 1000, even when the login is refused
    // afterwards.
    reconnectDelay = std::min(reconnectDelay * 2, 32000u);
    Connect();
}

// ---- sending ----

void ApiWebsocketClient::SendDirect(const std::string& text) {
    if (websocket)
        websocket->Send(text.data(), text.size(), true);
    else if (socket)
        socket->Send(text.data(), text.size());
}

void ApiWebsocketClient::Queue(const void* sender, const char* apiId, bool fromProvider, std::string text) {
    if (closing) return;
    // Started just when the first entry arrives; later entries do not prolong the wait. SendDone
    // restarts it, so the limit is the time without progress and not the age of an entry.
    if (backlog.empty()) backlogTimer.Start(API_BACKLOG_TIMEOUT_MS);
    backlog.push_back(BacklogEntry{std::move(text), sender, apiId, fromProvider});
    Flush();
}

// Sends at most one entry. Without a connection it connects at once instead of waiting for the
// reconnect timer, and the entry stays queued until "Info" leads back here.
void ApiWebsocketClient::Flush() {
    if (!websocket && !socket) {
        if (closing) return;
        reconnectTimer.Cancel();
        Connect();
        return;
    }
    // Send results do not say which message they belong to. Waiting until both counts are zero
    // keeps a backlog entry older than any direct send counted after it, which is what SendDone
    // builds on.
    if (!loggedIn || ownSends || backlogSends) return;
    // requests for an API without a known provider wait and let later entries pass
    auto it = std::find_if(backlog.begin(), backlog.end(),
                           [this](const BacklogEntry& e) { return e.fromProvider || providerRefs.count(e.apiId); });
    if (it == backlog.end()) return;
    // SendDone pops the front, so the chosen entry has to move there. Example: a request for
    // unknown X, then a result Y, then a request Z. Y moves ahead and goes out, X and Z keep their
    // order behind it.
    backlog.splice(backlog.begin(), backlog, it);
    backlogSends = 1;
    SendDirect(backlog.front().text);
}

void ApiWebsocketClient::SendDone() {
    // The backlog entry is tested first because it went out while ownSends was 0. If SetModel
    // sends directly meanwhile, both counts are 1, and the first result is the entry's, the second
    // the model's.
    if (backlogSends) {
        backlogSends = 0;
        backlog.pop_front();
        if (backlog.empty())
            backlogTimer.Cancel();
        else
            backlogTimer.Start(API_BACKLOG_TIMEOUT_MS);
    } else if (ownSends) {
        ownSends--;
    }
    Flush();
}

// Needed before the sender is deleted, as entries are matched by its address and a new object
// could get the same one. It does not send what comes next; the callers call Flush for that.
void ApiWebsocketClient::DropBacklogOf(const void* sender) {
    for (auto it = backlog.begin(); it != backlog.end();) {
        if (it->sender != sender) {
            ++it;
            continue;
        }
        if (it == backlog.begin() && backlogSends) {
            // The text is already with the connection and its result will still come. Counting it
            // as an own send keeps SendDone from popping the next entry, which has not been sent
            // yet.
            backlogSends = 0;
            ownSends++;
        }
        it = backlog.erase(it);
    }
    if (backlog.empty()) backlogTimer.Cancel();
}

// Makes two direct sends, so ownSends rises by 2 and the backlog rests until both results are in.
// It needs the name from "Info", and so runs just while logged in.
void ApiWebsocketClient::SendRegistration(ApiProvider* provider) {
    const char* title = provider->title ? provider->title->c_str() : nullptr;
    SendDirect(ApiMessage("RegisterApi")
                   .Add("apiId", provider->apiId.c_str())
                   .Add("provider", Name())
                   .Add("title", title)
                   .Text());
    ownSends++;
    const char* model = provider->model ? provider->model->c_str() : nullptr;
    SendDirect(ApiMessage("ApiModel")
                   .Add("apiId", provider->apiId.c_str())
                   .Add("provider", Name())
                   .AddJson("model", model, EMPTY_OBJECT)
                   .Text());
    ownSends++;
}

// ---- websocket ----

void ApiWebsocketClient::WebsocketConnectComplete(IWebsocketClient*) {
    ILOG(log, LOG_APP_WEBSOCKET, "ApiWebsocketClient(%08x)::WebsocketConnectComplete", trace_id(this));
    reconnectTimer.Cancel();
    reconnectDelay = 1000;
    // Starts the login: "AppChallenge", then "AppChallengeResult", "AppLogin" and its result.
    // loggedIn stays false through these steps until "Info" arrives.
    SendDirect(ApiMessage("AppChallenge").Text());
    ownSends++;
    websocket->Recv(recvBuffer.get(), API_WEBSOCKET_MESSAGE_MAX);
}

void ApiWebsocketClient::WebsocketCloseComplete(IWebsocketClient*, int reason) {
    if (reason == WS_CLOSE_BUFFER_TOO_SMALL)
        log->LogWrite("ApiWebsocketClient(%08x)::WebsocketCloseComplete message over %zu bytes", trace_id(this),
                      API_WEBSOCKET_MESSAGE_MAX);
    websocket.reset();
    Disconnected();
}

void ApiWebsocketClient::WebsocketSendResult(IWebsocketClient*) {
    SendDone();
}

void ApiWebsocketClient::WebsocketRecvResult(IWebsocketClient*, void* buffer, size_t length, bool text,
                                             bool isFragment) {
    if (isFragment) {
        // a message that does not fit the buffer arrives in pieces that cannot be joined
        log->LogWrite("ApiWebsocketClient(%08x)::WebsocketRecvResult message over %zu bytes, closing", trace_id(this),
                      API_WEBSOCKET_MESSAGE_MAX);
        websocket->Close();
        return;
    }
    if (text && buffer) {
        // The read asks for at most API_WEBSOCKET_MESSAGE_MAX bytes and the buffer has one more,
        // so a message of exactly 65536 bytes puts its terminator on the last byte.
        recvBuffer[length] = 0;
        Handle(recvBuffer.get());
    }
    // Reads again after Handle and not before, because the text being handled lies in this same
    // buffer. A handler may have closed the client, hence the test.
    if (websocket && !closing) websocket->Recv(recvBuffer.get(), API_WEBSOCKET_MESSAGE_MAX);
}

// ---- local socket ----

void ApiWebsocketClient::SocketConnectComplete(ISocket*) {
    ILOG(log, LOG_APP_WEBSOCKET, "ApiWebsocketClient(%08x)::SocketConnectComplete", trace_id(this));
    reconnectTimer.Cancel();
    reconnectDelay = 1000;
    // No challenge is sent on the local socket; the client just listens until "Info" arrives.
    socket->Recv(stream.Room(), stream.RoomSize(), true);
}

void ApiWebsocketClient::SocketShutdown(ISocket*, socket_shutdown_reason_t) {
    socket.reset();
    Disconnected();
}

void ApiWebsocketClient::SocketSendResult(ISocket*) {
    SendDone();
}

void ApiWebsocketClient::SocketRecvResult(ISocket*, void*, size_t length) {
    // One read may bring several objects or a part of one, so Handle can run several times or not
    // at all. The returned value turns false once a handler has closed the client.
    auto result = stream.Received(length, [this](char* text, size_t) {
        Handle(text);
        return socket && !closing;
    });
    if (!socket || closing) return;
    if (result == JsonObjectStream::OVERFLOW) {
        log->LogWrite("ApiWebsocketClient(%08x)::SocketRecvResult object over %zu bytes, closing", trace_id(this),
                      API_LOCAL_OBJECT_MAX);
        // No further read is started. The cleanup follows in SocketShutdown, which drops the rest
        // of the stream and leads to a reconnect.
        socket->Shutdown();
        return;
    }
    socket->Recv(stream.Room(), stream.RoomSize(), true);
}

// ---- received messages ----

void ApiWebsocketClient::Handle(char* text) {
    auto parsed = std::make_unique<json_io>(text);
    json_io& json = *parsed;
    if (!json.read() || !json.item_count() || json.item(0).type != JSON_TYPE_OBJECT) return;
    const char* mt = json.get_string(0, "mt");
    if (!mt) return;
    ILOG(log, LOG_APP_WEBSOCKET, "ApiWebsocketClient(%08x)::Recv %s", trace_id(this), mt);
    if (!std::strcmp(mt, "AppChallengeResult")) {
        const char* challenge = json.get_string(0, "challenge");
        if (!challenge) return;
        AppLoginFields fields;
        fields.app = fields.domain = fields.sip = fields.guid = "";
        // The digest is taken over the same values that "AppLogin" carries below, so a change in
        // one place needs the same change in the other. The password enters the digest but is not
        // sent.
        fields.dn = title.c_str();
        char digest[APP_HEX_DIGEST_SIZE];
        app_login_digest(fields, challenge, password.c_str(), digest);
        SendDirect(ApiMessage("AppLogin")
                       .Add("app", "")
                       .Add("domain", "")
                       .Add("sip", "")
                       .Add("guid", "")
                       .Add("dn", title.c_str())
                       .Add("challenge", challenge)
                       .Add("digest", digest)
                       .Text());
        ownSends++;
    } else if (!std::strcmp(mt, "AppLoginResult") || !std::strcmp(mt, "LoginResult")) {
        // A positive result needs no action, as "Info" is what sets loggedIn. A refusal ends the
        // websocket, whose close callback starts the reconnect timer; on the local socket it has
        // no effect.
        if (!json.get_bool(0, "ok") && websocket) {
            log->LogWrite("ApiWebsocketClient(%08x)::Recv %s refused", trace_id(this), mt);
            websocket->Close();
        }
    } else if (!std::strcmp(mt, "Info")) {
        HandleInfo(json);
    } else if (!std::strcmp(mt, "ApiUpdate")) {
        HandleUpdate(json, json.get_object(0, "apis"));
    } else if (!std::strcmp(mt, "ApiObsolete")) {
        HandleObsolete(json, json.get_object(0, "apis"));
    } else if (!std::strcmp(mt, "ApiRequest")) {
        const char* apiId = json.get_string(0, "apiId");
        // A request for an id not provided here is dropped without an answer. A null id is looked
        // up as "".
        auto it = providers.find(apiId ? apiId : "");
        if (it != providers.end())
            it->second->ApiProviderRecv(json.get_string(0, "client"), json.get_string(0, "consumer"),
                                        json.get_string(0, "src"), json, json.get_object(0, "msg"));
    } else if (!std::strcmp(mt, "ApiResult")) {
        const char* apiId = json.get_string(0, "apiId");
        auto it = consumers.find(apiId ? apiId : "");
        if (it != consumers.end())
            it->second->ApiConsumerRecv(json.get_string(0, "provider"), json.get_string(0, "src"), json,
                                        json.get_object(0, "msg"));
    } else if (!std::strcmp(mt, "ApiConsumerClosed")) {
        const char* apiId = json.get_string(0, "apiId");
        const char* client = json.get_string(0, "client");
        const char* consumer = json.get_string(0, "consumer");
        if (apiId) {
            auto it = providers.find(apiId);
            if (it != providers.end()) it->second->ApiProviderConsumerClosed(client, consumer);
        } else {
            // No apiId means that the consumer is gone for every API. The loop runs over a copy
            // because a callback may create a provider and change the map; the pointers stay valid
            // since Close deletes in a later step.
            std::vector<ApiProvider*> ps;
            for (auto& [id, p] : providers) ps.push_back(p);
            for (ApiProvider* p : ps) p->ApiProviderConsumerClosed(client, consumer);
        }
    }
}

void ApiWebsocketClient::HandleInfo(json_io& json) {
    // Set before loggedIn and before the registrations, which carry this name as "provider".
    name = copy(json.get_string(0, "name"));
    loggedIn = true;
    ApiWebsocketClientConnected();
    std::vector<ApiProvider*> ps;
    for (auto& [id, p] : providers) ps.push_back(p);
    for (ApiProvider* p : ps) {
        // A callback in the loop may have closed the client, which clears loggedIn; the remaining
        // providers are then not registered.
        if (!loggedIn) return;
        SendRegistration(p);
        p->ApiProviderConnected();
    }
    std::vector<ApiConsumer*> cs;
    for (auto& [id, c] : consumers) cs.push_back(c);
    for (ApiConsumer* c : cs) c->ApiConsumerConnected();
    // Results can go out once the registrations are through. Requests still wait for an
    // "ApiUpdate", since providerRefs was cleared with the previous connection.
    Flush();
}

void ApiWebsocketClient::HandleUpdate(json_io& json, uint16_t apis) {
    if (apis == JSON_ID_NONE) return;
    std::vector<std::pair<ApiConsumer*, uint16_t>> updated;
    for (uint16_t item = json.first_child(apis, JSON_TYPE_ANY); item != JSON_ID_NONE;
         item = json.next_child(apis, JSON_TYPE_ANY, item)) {
        const char* id = json.item(item).name;
        if (!id) continue;
        auto it = consumers.find(id);
        if (it != consumers.end()) updated.emplace_back(it->second, item);
        // Counts APIs without a local consumer too, so a consumer created later can send at once.
        // The consumers are called after the loop and thus see the counts of the whole message.
        providerRefs[id]++;
    }
    for (auto& [consumer, item] : updated) consumer->ApiConsumerUpdate(json, item);
    Flush();
    uint16_t defaults = json.get_object(0, "defaultApiProviders");
    if (defaults == JSON_ID_NONE) return;
    std::vector<ApiConsumer*> cs;
    for (auto& [id, c] : consumers) cs.push_back(c);
    // Reaches all consumers, not just those named in "apis"; one without an entry gets null.
    for (ApiConsumer* c : cs) c->ApiConsumerDefaultProvider(json.get_string(defaults, c->apiId.c_str()));
}

void ApiWebsocketClient::HandleObsolete(json_io& json, uint16_t apis) {
    if (apis == JSON_ID_NONE) return;
    std::vector<std::pair<ApiConsumer*, uint16_t>> obsolete;
    for (uint16_t item = json.first_child(apis, JSON_TYPE_ANY); item != JSON_ID_NONE;
         item = json.next_child(apis, JSON_TYPE_ANY, item)) {
        const char* id = json.item(item).name;
        if (!id) continue;
        auto it = consumers.find(id);
        if (it != consumers.end()) obsolete.emplace_back(it->second, item);
        auto ref = providerRefs.find(id);
        // Erased at zero because Flush tests for the key and not the number. Example: after two
        // announcements the first "ApiObsolete" leaves 1 and requests still pass; the second
        // removes the key and they wait. An unknown id is skipped, so the unsigned count cannot
        // wrap.
        if (ref != providerRefs.end() && --ref->second == 0) providerRefs.erase(ref);
    }
    for (auto& [consumer, item] : obsolete) consumer->ApiConsumerObsolete(json, item);
}

// ---- ApiProvider --------------------------------------------------------------------------------

ApiProvider::ApiProvider(ApiWebsocketClient* client, const char* apiId, const char* title)
    : client(client), apiId(apiId ? apiId : ""), title(copy(title)) {
    // One provider per API id and client. The member is used because the parameter of the same
    // name may be null.
    if (client->providers.count(this->apiId)) RAISE_ASSERT("ApiProvider: API id provided twice");
    client->providers[this->apiId] = this;
    // When not logged in yet, HandleInfo registers it later. Only there is ApiProviderConnected
    // called, not here.
    if (client->loggedIn) client->SendRegistration(this);
}

ApiProvider::~ApiProvider() = default;

void ApiProvider::Close() {
    if (closing) return;
    // Guards against posting the step twice, which would delete the object twice. Since the
    // deletion is posted, Close may be called from within the provider's own callbacks.
    closing = true;
    client->iomux->SetExec(this, nullptr);
}

void ApiProvider::IoExec(void*) {
    // Copied to a local, as the member is gone after delete this while Flush and CheckClose still
    // need the client. CheckClose comes last because it may end the client's own life.
    ApiWebsocketClient* owner = client;
    // out of the client before it may report its close
    auto it = owner->providers.find(apiId);
    if (it != owner->providers.end() && it->second == this) owner->providers.erase(it);
    owner->DropBacklogOf(this);
    delete this;
    owner->Flush();
    owner->CheckClose();
}

void ApiProvider::SendResult(const char* clientId, const char* consumer, const char* src, const char* msg) {
    // The name is written into the text now, not when the entry is sent. A result does not wait
    // for a known provider, as the true flag lets it pass Flush.
    client->Queue(this, apiId.c_str(), true,
                  ApiMessage("ApiResult")
                      .Add("src", src)
                      .Add("apiId", apiId.c_str())
                      .Add("provider", client->Name())
                      .Add("consumer", consumer)
                      .Add("client", clientId)
                      .AddJson("msg", msg)
                      .Text());
}

void ApiProvider::SendResultJson(const char* clientId, const char* consumer, const char* src, json_io& json,
                                 uint16_t msg, char* buffer, size_t size) {
    const char* text = write_subtree(json, msg, buffer, size);
    if (text) SendResult(clientId, consumer, src, text);
}

void ApiProvider::SetModel(json_io& json, uint16_t modelHandle, char* buffer, size_t size) {
    const char* text = write_subtree(json, modelHandle, buffer, size);
    // When the handle is none or the buffer too small, the previous model stays and nothing is
    // sent.
    if (text) SetModel(text);
}

void ApiProvider::SetModel(const char* modelText) {
    // Kept even while logged out, as SendRegistration sends it after each "Info". A null text
    // removes the model. Being a direct send, it can overtake waiting results and is not lost when
    // the backlog times out.
    model = copy(modelText);
    if (!client->loggedIn) return;
    client->SendDirect(ApiMessage("ApiModel")
                           .Add("apiId", apiId.c_str())
                           .Add("provider", client->Name())
                           .AddJson("model", modelText, EMPTY_OBJECT)
                           .Text());
    client->ownSends++;
}

// ---- ApiConsumer --------------------------------------------------------------------------------

ApiConsumer::ApiConsumer(ApiWebsocketClient* client, const char* apiId) : client(client), apiId(apiId ? apiId : "") {
    if (client->consumers.count(this->apiId)) RAISE_ASSERT("ApiConsumer: API id consumed twice");
    client->consumers[this->apiId] = this;
}

ApiConsumer::~ApiConsumer() = default;

void ApiConsumer::Close() {
    if (closing) return;
    closing = true;
    client->iomux->SetExec(this, nullptr);
}

void ApiConsumer::IoExec(void*) {
    ApiWebsocketClient* owner = client;
    auto it = owner->consumers.find(apiId);
    if (it != owner->consumers.end() && it->second == this) owner->consumers.erase(it);
    owner->DropBacklogOf(this);
    delete this;
    owner->Flush();
    owner->CheckClose();
}

void ApiConsumer::SendRequest(const char* provider, const char* src, const char* msg) {
    // Waits until some provider of the API is announced, even if the request names a particular
    // one. If the backlog times out first, the request is dropped and the consumer is not told.
    client->Queue(this, apiId.c_str(), false,
                  ApiMessage("ApiRequest")
                      .Add("src", src)
                      .Add("apiId", apiId.c_str())
                      .Add("provider", provider)
                      .Add("consumer", client->Name())
                      .AddJson("msg", msg)
                      .Text());
}

void ApiConsumer::SendRequestJson(const char* provider, const char* src, json_io& json, uint16_t msg, char* buffer,
                                  size_t size) {
    const char* text = write_subtree(json, msg, buffer, size);
    // When the handle is none or the text does not fit, no request goes out and the caller gets no
    // sign of it.
    if (text) SendRequest(provider, src, text);
}
