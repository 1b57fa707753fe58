/*
 * Runs one app websocket session: it receives a message, routes it by its "mt" text and asks for
 * the next one when the handler is done. A challenge followed by a matching login derives the
 * session key and sets connected, which opens the remaining messages, the attached JSON APIs and
 * the derived session's own messages. Only one receive is open at a time, so each path has to end
 * in Recv, in a close, or in a hook that continues later. Send results are handed out in a fixed
 * order: replies of the base, then waiting APIs, then the derived session.
 */
#include "client/appplatform/app_websocket.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/random.h"
#include "client/core/redact.h"
#include "client/core/version.h"

namespace {

// One reply of the base: a document over its own buffer.
struct Reply {
    // Has to stay declared before json, whose initialiser takes this buffer; members are
    // initialised in the order of their declaration.
    std::unique_ptr<char[]> buffer{new char[APP_WEBSOCKET_MESSAGE_SIZE]};
    std::unique_ptr<json_io> json{std::make_unique<json_io>(buffer.get())};
    uint16_t root;

    explicit Reply(const char* mt) {
        root = json->add_object(JSON_ID_NONE, nullptr);
        json->add_string(root, "mt", mt);
    }
};

// Null equals nothing, not even another null.
bool equal(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

const char* empty_if_none(const char* s) {
    return s ? s : "";
}

} // namespace

// ---- JsonApi and its context ---------------------------------------------------------------------------

JsonApi::~JsonApi() {
    // Takes the API out of the connection's tree and list, which would otherwise keep a dangling
    // pointer.
    if (connection) connection->UnRegisterJsonApi(this);
}

// Orders by name, then by source, with a missing source counted as empty text. Name and source
// must therefore not change while the API is in the tree.
int JsonApi::compare(const void* k) const {
    const Key* key = static_cast<const Key*>(k);
    int c = std::strcmp(key->name, name.c_str());
    if (c) return c;
    return std::strcmp(key->source ? key->source : "", source ? source->c_str() : "");
}

int JsonApi::compare(const btree* node) const {
    const JsonApi* other = static_cast<const JsonApi*>(node);
    Key key{other->name.c_str(), other->Source()};
    return compare(&key);
}

// Appends by walking the next pointers, so Find returns the provider added first when two share a
// name. The provider itself is the list node and has to stay alive as long as the context is
// searched.
void JsonApiContext::AddJsonApi(UJsonApiContext* provider) {
    UJsonApiContext** at = &first;
    while (*at) at = &(*at)->next;
    provider->next = nullptr;
    *at = provider;
}

UJsonApiContext* JsonApiContext::Find(const char* name) const {
    for (UJsonApiContext* p = first; p; p = p->next) {
        if (equal(p->JsonApiName(), name)) return p;
    }
    return nullptr;
}

// ---- AppWebsocket ----------------------------------------------------------------------------------------

AppWebsocket::AppWebsocket(IWebserverPlugin* plugin, IInstanceLog* log, JsonApiContext* context)
    : log(log), context(context) {
    if (plugin) plugin->WebsocketAccept(this);
}

AppWebsocket::~AppWebsocket() {
    // Every attached API hears once that the connection is gone, after the results of the sends it
    // still waits for; each is detached first, so it may delete itself when told.
    std::vector<std::pair<JsonApi*, uint32_t>> told;
    // An API can stand in the tree and, since NoteApiSend puts senders there, in the list as well.
    // Merging both entries adds up its results and tells it of the end only once.
    auto note = [&](JsonApi* api, uint32_t results) {
        for (auto& t : told) {
            if (t.first == api) {
                t.second += results;
                return;
            }
        }
        told.emplace_back(api, results);
    };
    while (apiTree) {
        JsonApi* api = static_cast<JsonApi*>(btree_first(apiTree));
        apiTree = btree_get(apiTree, api);
        api->inTree = false;
        api->source.reset();
        note(api, 0);
    }
    for (JsonApi* api : apiList) note(api, api->sendsOutstanding);
    apiList.clear();
    // All links are cut before the first callback. An API that deletes itself when told then has
    // no connection, and its destructor does not call back into this object.
    for (auto& t : told) {
        t.first->connection = nullptr;
        t.first->sendsOutstanding = 0;
    }
    for (auto& [api, results] : told) {
        for (uint32_t i = 0; i < results; i++) api->JsonApiSendResult();
        api->JsonApiConnectionClosed();
    }
}

void AppWebsocket::WebsocketAcceptComplete(IWebsocket* ws) {
    websocket.reset(ws);
    Recv();
}

// A second call while a receive is open does nothing. The flag falls when a result, a cancellation
// or the close arrives.
void AppWebsocket::Recv() {
    if (!websocket || recvPending) return;
    recvPending = true;
    ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::AppWebsocketRecv", trace_id(this));
    websocket->Recv(nullptr, 0);
}

void AppWebsocket::Error() {
    ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::Error", trace_id(this));
    AppWebsocketClose();
}

// The extra zeroed byte terminates the data. The returned pointer holds only until recvBuffer is
// changed, which is why the result is copied before the buffer is cleared.
void* AppWebsocket::WebsocketRecvBuffer(size_t length) {
    recvBuffer.assign(length + 1, 0);
    return recvBuffer.data();
}

void AppWebsocket::WebsocketRecvCanceled(IWebsocket*, void*) {
    recvPending = false;
    recvBuffer.clear();
}

void AppWebsocket::WebsocketRecvResult(IWebsocket*, void* buffer, size_t length, bool isText, bool isFragment) {
    recvPending = false;
    const char* data = buffer ? static_cast<const char*>(buffer) : "";
    if (!buffer) length = 0;
    // The closing frame of a split message is not marked as a fragment itself; fragmented brings
    // it here. Frames "ab" (fragment) and "c" (last) are joined and handled once as "abc".
    if (fragmented || isFragment) {
        // Each frame is bounded by the websocket, the message joined from them only here.
        if (fragments.size() + length > APP_WEBSOCKET_MAX_MESSAGE) {
            log->LogWrite("AppWebsocket(%08x)::AppWebsocketRecvResult message over %zu bytes, closing", trace_id(this),
                          APP_WEBSOCKET_MAX_MESSAGE);
            fragments.clear();
            fragments.shrink_to_fit();
            fragmented = false;
            recvBuffer.clear();
            AppWebsocketClose();
            return;
        }
        fragments.append(data, length);
        recvBuffer.clear();
        if (isFragment) {
            fragmented = true;
            Recv();
            return;
        }
        fragmented = false;
        std::string message = std::move(fragments);
        // A moved-from string has unspecified content, and the next split message must start from
        // an empty one.
        fragments.clear();
        HandleMessage(message, isText);
        return;
    }
    std::string message(data, length);
    recvBuffer.clear();
    HandleMessage(message, isText);
}

void AppWebsocket::HandleMessage(std::string& message, bool isText) {
    if (connected && log->LogOn(LOG_APP_WEBSOCKET)) {
        // the messages carry passwords ("pwd", "servicePwd", "pushPassword"): masked in the trace
        std::string shown = message;
        // Works on a copy, because the message itself is still to be parsed with its real values.
        SecretRedactor().Apply(shown.data(), shown.size());
        log->LogWrite("AppWebsocket(%08x)::AppWebsocketRecvResult %.*s", trace_id(this), static_cast<int>(shown.size()),
                      shown.data());
    }
    if (!isText) {
        // nothing but the login-free messages before the login: binary ones are none of them
        if (!connected) return Error();
        AppWebsocketBinaryMessage(message.data(), message.size());
        return;
    }
    // The document is built over the message's own characters, so message has to live until the
    // handler returns, and a handler that needs a text for longer must copy it.
    auto parsed = std::make_unique<json_io>(message.data());
    json_io& json = *parsed;
    const char* mt = nullptr;
    if (json.read() && json.item_count() && json.item(0).type == JSON_TYPE_OBJECT) mt = json.get_string(0, "mt");
    if (!mt) return Error();
    const char* src = json.get_string(0, "src");

    // The messages from here to AppCheckLogin are taken with or without a login; the test of
    // connected below them closes the connection for anything else. A new message type belongs
    // above or below that test accordingly.
    if (!std::strcmp(mt, "KeepAlive")) return Recv();
    if (!std::strcmp(mt, "CheckBuild")) {
        CheckBuild(json);
        return Recv();
    }
    if (!std::strcmp(mt, "AppChallenge")) return Challenge(json);
    if (!std::strcmp(mt, "AppLogin")) return Login(json);
    if (!std::strcmp(mt, "AppCheckLogin")) {
        AppWebsocketCheckLogin(src, json.get_string(0, "app"), json.get_string(0, "domain"),
                               json.get_string(0, "challenge"), json.get_string(0, "digest"));
        return;
    }
    if (!connected) return Error();
    // A message that names an API goes to that API even if its "mt" is one of the texts tested
    // below.
    if (const char* api = json.get_string(0, "api")) return DispatchApi(json, api, mt, src);
    if (!std::strcmp(mt, "AppInfo")) {
        AppInfo(json, src);
        return Recv();
    }
    if (!std::strcmp(mt, "Test")) {
        Reply r("TestResult");
        r.json->add_string(r.root, "src", src);
        SendReply(*r.json, r.buffer.get(), true);
        return Recv();
    }
    // Only the refusal is answered here; when app info is allowed, PbxInfo falls through to the
    // derived session.
    if (!std::strcmp(mt, "PbxInfo") && !appInfoAllowed) {
        Reply r("PbxInfoResult");
        r.json->add_string(r.root, "src", src);
        r.json->add_bool(r.root, "error", true);
        r.json->add_string(r.root, "errorText", "not allowed on this connection");
        SendReply(*r.json, r.buffer.get(), true);
        return Recv();
    }
    // No Recv follows: the derived session asks for the next message with
    // AppWebsocketMessageComplete when it is done with this one.
    AppWebsocketMessage(json, 0, mt, src);
}

// Replaces the build segment of the url when it differs from the own build. With build 200,
// "/a/b/100/x.htm?y=1" has its last two slashes at 4 and 8, so "/a/b", "/200/" and "x.htm?y=1" are
// joined to "/a/b/200/x.htm?y=1". The reply carries a "url" only if it changed.
void AppWebsocket::CheckBuild(json_io& json) {
    const char* own = AppWebsocketBuild();
    const std::string build = own ? own : CLIENT_BUILD;
    const std::string segment = "/" + build + "/";
    Reply r("CheckBuildResult");
    std::string rewritten;
    if (const char* url = json.get_string(0, "url")) {
        const size_t end = std::strcspn(url, "?");
        // the last two "/" before the query: p1, then p2
        size_t p1 = std::string::npos, p2 = std::string::npos;
        for (size_t i = 0; i < end; i++) {
            if (url[i] != '/') continue;
            p1 = p2;
            p2 = i;
        }
        // The segment has to begin with a digit to count as a build, and a url whose first segment
        // is the build, such as "/100/x.htm", is left as it is because p1 is 0. With fewer than
        // two slashes p1 stays npos.
        if (p1 != std::string::npos && p1 != 0 && std::isdigit(static_cast<unsigned char>(url[p1 + 1])) &&
            std::string(url + p1, p2 - p1 + 1) != segment) {
            rewritten = std::string(url, p1) + segment + (url + p2 + 1);
            r.json->add_string(r.root, "url", rewritten.c_str());
        }
    }
    SendReply(*r.json, r.buffer.get(), false);
}

bool AppWebsocket::AppWebsocketChallenge(const char*, const char*) {
    return true;
}

void AppWebsocket::Challenge(json_io& json) {
    const char* user = json.get_string(0, "user");
    const char* appObj = json.get_string(0, "appObj");
    // The hook is asked only if the message names a user or an app object. When it returns false,
    // nothing is sent and no further message is requested here.
    if ((user || appObj) && !AppWebsocketChallenge(user, appObj)) return;
    uint32_t numbers[2];
    random_bytes(numbers, sizeof(numbers));
    // Two numbers of eight hexadecimal digits each, plus the terminator.
    char text[17];
    std::snprintf(text, sizeof(text), "%08x%08x", numbers[0], numbers[1]);
    challenge = text;
    Reply r("AppChallengeResult");
    if (websocket && websocket->IsSysClient()) r.json->add_bool(r.root, "sysClient", true);
    r.json->add_string(r.root, "challenge", challenge.c_str());
    // A new challenge starts a new login, so the names taken from an earlier one are dropped.
    domain.reset();
    sip.reset();
    guid.reset();
    dn.reset();
    app.reset();
    SendReply(*r.json, r.buffer.get(), false);
    Recv();
}

void AppWebsocket::Login(json_io& json) {
    const char* mApp = json.get_string(0, "app");
    const char* mDomain = json.get_string(0, "domain");
    const char* mSip = json.get_string(0, "sip");
    const char* mGuid = json.get_string(0, "guid");
    const char* mDn = json.get_string(0, "dn");
    const char* mDigest = json.get_string(0, "digest");
    const uint16_t info = json.get_object(0, "info");
    std::string infoText;
    if (info != JSON_ID_NONE) {
        std::vector<char> out(APP_WEBSOCKET_MESSAGE_SIZE);
        char* end = out.data();
        // The digest covers the object as json.write puts it out here, not the characters as
        // received, so the peer has to hash the same form. If the write fails, infoText stays
        // empty and the digest is computed as for a login without info.
        if (json.write(info, end, out.data() + out.size())) infoText.assign(out.data(), end);
        if (const char* appobj = json.get_string(info, "appobj")) {
            // the app object names this user: up to its first "~", exactly the login's sip
            const size_t n = std::strcspn(appobj, "~");
            // The lengths are compared as well, so a common prefix is not enough: sip "bob"
            // matches "bob~x", where n is 3, but not "bobby~x", where n is 5.
            if (mSip && std::strlen(mSip) == n && !std::strncmp(appobj, mSip, n)) appInfoAllowed = true;
        }
    }

    Reply r("AppLoginResult");
    r.json->add_string(r.root, "app", mApp);
    r.json->add_string(r.root, "domain", AppWebsocketInstanceDomain());
    // Clearing the challenge ends the attempt, as an empty one never verifies. The result is
    // handed to the websocket before Error closes it.
    auto refuse = [&] {
        challenge.clear();
        SendReply(*r.json, r.buffer.get(), false);
        Error();
    };
    if (!mDomain || !mSip || !mGuid || !mDn) return refuse();
    domain = mDomain;
    sip = mSip;
    guid = mGuid;
    dn = mDn;
    app = mApp ? std::optional<std::string>(mApp) : std::nullopt;
    loginInfo = infoText.empty() ? std::nullopt : std::optional<std::string>(infoText);
    if (!mApp || !mDigest) return refuse();

    const char* password = websocket && websocket->IsSysClient() ? "" : AppWebsocketPassword();
    // With no password at hand the decision passes to AppWebsocketLogin: the digest is kept in
    // pendingDigest, the challenge stays set, and neither a reply nor a receive is issued here.
    if (!password) {
        pendingDigest = mDigest;
        AppWebsocketLogin(json, info);
        return;
    }
    const AppLoginFields fields{mApp, mDomain, mSip, mGuid, mDn, infoText.c_str()};
    const char* verified = nullptr;
    if (app_login_digest_verifies(fields, challenge.c_str(), password, mDigest)) {
        // Remembers which password matched, since the session key has to be derived from that same
        // one. The domain password is requested only after the first has failed.
        verified = password;
    } else if (const char* second = AppWebsocketDomainPassword(mDomain)) {
        if (app_login_digest_verifies(fields, challenge.c_str(), second, mDigest)) verified = second;
    }
    if (!verified) return refuse();
    // Has to come before the challenge is cleared, because the key is made from it.
    app_session_key(challenge.c_str(), verified, sessionKey);
    challenge.clear();
    r.json->add_bool(r.root, "ok", true);
    // Set before the reply goes out: WebsocketSendResult drops results while not connected, and
    // this reply is counted, so its result must be taken off sendCount again.
    connected = true;
    SendReply(*r.json, r.buffer.get(), true);
    // When the hook returns false, the derived session requests the first message later through
    // AppWebsocketMessageComplete.
    if (AppWebsocketConnectComplete(json, info)) Recv();
}

void AppWebsocket::AppWebsocketCheckLogin(const char* src, const char* mApp, const char* mDomain,
                                          const char* mChallenge, const char* digest) {
    Reply r("AppCheckLoginResult");
    r.json->add_string(r.root, "src", src);
    // A missing or empty domain in the message is replaced by the one of this connection's login,
    // if there was one.
    const char* d = mDomain && *mDomain ? mDomain : text(domain);
    bool ok = false;
    if (d && mApp && mChallenge && digest) {
        // Only app and domain are filled in, so app a, domain d, challenge c and password p hash
        // a:d::::c:p; the peer has to keep the four colons.
        const AppLoginFields fields{mApp, d, "", "", "", nullptr};
        ok = app_login_digest_verifies(fields, mChallenge, AppWebsocketPassword(), digest);
    }
    if (ok) r.json->add_bool(r.root, "ok", true);
    SendReply(*r.json, r.buffer.get(), false);
    // a check that fails ends the connection as a failed login does: one guess per connection
    if (!ok) {
        challenge.clear();
        return Error();
    }
    Recv();
}

void AppWebsocket::AppInfo(json_io& json, const char* src) {
    const char* name = json.get_string(0, "app");
    if (!name || !*name) name = text(app);
    // With no name in the message and none from the login there is no reply at all; the caller
    // still goes on receiving.
    if (!name) return;
    Reply r("AppInfoResult");
    r.json->add_string(r.root, "src", src);
    if (appInfoAllowed) {
        r.json->add_string(r.root, "app", name);
        AppWebsocketAppInfo(name, *r.json, r.json->add_object(r.root, "info"));
        AppWebsocketServiceInfo(name, *r.json, r.json->add_object(r.root, "serviceInfo"));
        r.json->add_string(r.root, "deviceapp", AppWebsocketDeviceApp(name));
    } else {
        r.json->add_bool(r.root, "error", true);
        r.json->add_string(r.root, "errorText", "not allowed on this connection");
    }
    SendReply(*r.json, r.buffer.get(), false);
}

// Counts a reply only once it is encoded and about to be sent, so sendCount matches the results to
// come. With counted false, the result is not expected by the base.
void AppWebsocket::SendReply(json_io& json, char* buffer, bool counted) {
    if (!websocket) return;
    const size_t n = json.encode(APP_WEBSOCKET_MESSAGE_SIZE);
    if (!n) return;
    if (counted) sendCount++;
    websocket->Send(buffer, n, true);
}

// Hands one result to one receiver. Replies of the base take theirs silently, then the API at the
// front of apiList, and what is left belongs to the derived session.
void AppWebsocket::WebsocketSendResult(IWebsocket*) {
    if (!connected) return;
    if (sendCount) {
        sendCount--;
        return;
    }
    // Waiting APIs stand before idle ones, so a front entry with nothing outstanding means that no
    // API waits.
    if (!apiList.empty() && apiList.front()->sendsOutstanding) {
        JsonApi* api = apiList.front();
        if (--api->sendsOutstanding == 0) {
            // done for now: behind the APIs still waiting for results
            apiList.erase(apiList.begin());
            apiList.push_back(api);
        }
        // Called after the list is in order, because the API may detach or delete itself in the
        // callback.
        api->JsonApiSendResult();
        return;
    }
    AppWebsocketSendResult();
}

void AppWebsocket::WebsocketCloseComplete(IWebsocket* ws, uint16_t) {
    // closed before its accept completed, it was never handed over: it is ours to delete all the same
    if (!websocket) websocket.reset(ws);
    websocket.reset();
    recvPending = false;
    // Comes last: websocket and receive flag are already reset, and nothing of the session is
    // touched after the hook returns.
    AppWebsocketClosed();
}

// ---- hooks with base behaviour ----------------------------------------------------------------------------

const char* AppWebsocket::AppWebsocketDomainPassword(const char*) {
    // Null means there is no second password, so a login that fails with the first one is refused.
    return nullptr;
}
void AppWebsocket::AppWebsocketBinaryMessage(void*, size_t) {}
void AppWebsocket::AppWebsocketAppInfo(const char*, json_io&, uint16_t) {}
void AppWebsocket::AppWebsocketServiceInfo(const char*, json_io&, uint16_t) {}
const char* AppWebsocket::AppWebsocketDeviceApp(const char*) {
    return nullptr;
}
void AppWebsocket::AppWebsocketLogin(json_io&, uint16_t) {}
bool AppWebsocket::AppWebsocketConnectComplete(json_io&, uint16_t) {
    // True makes Login request the next message at once.
    return true;
}
bool AppWebsocket::AppWebsocketApiPermitted(const char*) {
    return true;
}

// ---- what derived sessions call --------------------------------------------------------------------------

void AppWebsocket::AppWebsocketMessageComplete() {
    Recv();
}

// Leaves sendCount alone, so the result of such a message reaches AppWebsocketSendResult in the
// derived session. Without a websocket, or if encoding yields nothing, the message is dropped
// silently.
void AppWebsocket::AppWebsocketMessageSend(json_io& json, char* buffer) {
    if (!websocket) return;
    const size_t n = json.encode(APP_WEBSOCKET_MESSAGE_SIZE);
    if (n) websocket->Send(buffer, n, true);
}

void AppWebsocket::AppWebsocketMessageSend(const char* message) {
    if (websocket && message) websocket->Send(message, std::strlen(message), true);
}

void AppWebsocket::AppWebsocketMessageSendBinary(const void* data, size_t length) {
    if (websocket) websocket->Send(data, length, false);
}

void AppWebsocket::AppWebsocketClose() {
    if (websocket) websocket->Close();
}

const char* AppWebsocket::GetRemoteAddress() {
    return websocket ? websocket->GetRemoteAddress() : nullptr;
}

const char* AppWebsocket::GetForwardedFor() {
    return websocket ? websocket->GetRequestHeaderField("X-Forwarded-For") : nullptr;
}

void AppWebsocket::AppWebsocketEncrypt(const char* seed, const char* data, char* out, size_t outSize) {
    // The key is the one Login stored in sessionKey, so both directions work with the peer only
    // after a login that used the same challenge and password.
    if (!app_encrypt(seed, sessionKey, data, out, outSize))
        RAISE_ASSERT("AppWebsocketEncrypt - output buffer too small");
}

void AppWebsocket::AppWebsocketDecrypt(const char* seed, const char* data, char* out, size_t outSize) {
    if (!app_decrypt(seed, sessionKey, data, out, outSize))
        RAISE_ASSERT("AppWebsocketDecrypt - output buffer too small");
}

void AppWebsocket::AppWebsocketHash(const char* seed, const char* data, char* out, size_t outSize) {
    if (!app_hash(seed, sessionKey, data, out, outSize)) RAISE_ASSERT("AppWebsocketHash - output buffer too small");
}

// ---- JSON APIs -------------------------------------------------------------------------------------------

void AppWebsocket::DispatchApi(json_io& json, const char* api, const char* mt, const char* src) {
    JsonApi* target = nullptr;
    // The search goes from exact to general: the API registered under this name and source, then
    // the first one of that name in the list, and last a provider of the context, which is asked
    // only if AppWebsocketApiPermitted agrees to the name.
    if (src) {
        JsonApi::Key key{api, src};
        target = static_cast<JsonApi*>(btree_find(apiTree, &key));
    }
    if (!target) {
        for (JsonApi* a : apiList) {
            if (equal(a->Name(), api)) {
                target = a;
                break;
            }
        }
    }
    if (!target && context && AppWebsocketApiPermitted(api)) {
        if (UJsonApiContext* provider = context->Find(api)) target = provider->JsonApiRequested(this);
    }
    // A message for an unknown API is skipped without a reply, and the connection goes on.
    if (!target) return Recv();
    target->Message(json, 0, mt, src);
}

void AppWebsocket::RemoveFromList(JsonApi* api) {
    // std::remove moves the kept entries forward and erase cuts off the rest; an API that is not
    // in the list changes nothing.
    apiList.erase(std::remove(apiList.begin(), apiList.end(), api), apiList.end());
}

void AppWebsocket::RegisterJsonApi(JsonApi* api, bool ownSource) {
    if (api->inTree) {
        apiTree = btree_get(apiTree, api);
        api->inTree = false;
        api->source.reset();
    }
    RemoveFromList(api);
    if (api->connection && api->connection != this) api->connection->UnRegisterJsonApi(api);
    api->connection = this;
    api->name = empty_if_none(api->Name());
    if (ownSource) {
        // The counter never goes back, so a source released by one API is not given to the next:
        // "src.1" may be followed by "src.2" even after the first has left.
        api->source = "src." + std::to_string(sourceCounter++);
        // Name and source have to be set by now, as the tree places the node by both.
        apiTree = btree_put(apiTree, api);
        api->inTree = true;
    } else {
        apiList.push_back(api);
    }
}

// Returns the API only if it was in the tree; one that stood just in the list is detached too, but
// yields null, as does an API of another connection.
JsonApi* AppWebsocket::UnRegisterJsonApi(JsonApi* api) {
    if (api->connection != this) return nullptr;
    RemoveFromList(api);
    api->connection = nullptr;
    if (!api->inTree) return nullptr;
    apiTree = btree_get(apiTree, api);
    api->inTree = false;
    // Dropped only after btree_get, which needs the source to find the node.
    api->source.reset();
    return api;
}

void AppWebsocket::NoteApiSend(JsonApi* api) {
    if (api->sendsOutstanding == 0) {
        // the APIs waiting for send results stand first, in the order of their sends
        RemoveFromList(api);
        auto idle = std::find_if(apiList.begin(), apiList.end(), [](JsonApi* a) { return a->sendsOutstanding == 0; });
        // With A waiting and B and C idle, a send by C turns A, B, C into A, C, B. Later sends by
        // C while it waits only raise its count and keep its place.
        apiList.insert(idle, api);
    }
    api->sendsOutstanding++;
}

void AppWebsocket::JsonApiMessageSend(json_io& json, char* buffer, JsonApi* api) {
    if (!websocket) return;
    const size_t n = json.encode(APP_WEBSOCKET_MESSAGE_SIZE);
    if (!n) return;
    // A message without an API is counted with the replies of the base, so its result is taken
    // silently. The count is raised before Send, so it already stands when the result comes.
    if (api)
        NoteApiSend(api);
    else
        sendCount++;
    websocket->Send(buffer, n, true);
}

// The same accounting for a text that is already encoded; it is sent up to its terminator.
void AppWebsocket::JsonApiMessageSendText(const char* message, JsonApi* api) {
    if (!websocket || !message) return;
    if (api)
        NoteApiSend(api);
    else
        sendCount++;
    websocket->Send(message, std::strlen(message), true);
}
