/*
 * Runs the client end of an app websocket: it connects, asks for a challenge, answers it with a
 * login digest and then passes messages to its user. The digest comes from the password held here
 * or from an authenticator that answers later. WebsocketCloseComplete decides how a connection
 * ends, by a timed retry or a closed report, but while an authenticator's answer is pending it
 * leaves that decision to the authenticator's callbacks. One receive runs per message: the client
 * starts those of the login exchange, and the user starts the later ones through MessageComplete.
 * The client may be deleted once AppWebsocketClientClosed has been called.
 */
#include "client/appplatform/app_websocket_client.h"

#include <algorithm>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/core/redact.h"

namespace {

// Contexts of the client's own posts.
enum Post : intptr_t {
    POST_CLOSED = 0,
    POST_RELEASE = 1, // an authenticator let go of from within its own callback
};

// Room for a message of the client's own fields: every byte may be escaped as \u00XX.
size_t message_room(std::initializer_list<const char*> texts) {
    // The fixed part covers the braces and the "mt" pair. Each text adds six bytes per character
    // byte plus 16 for its key, quotes, colon and comma. A user "bob" without an appObj gives 256
    // + 6 * 3 + 16 = 290; null texts add nothing.
    size_t n = 256;
    for (const char* t : texts)
        if (t) n += 6 * std::strlen(t) + 16;
    return n;
}

} // namespace

AppWebsocketClient::AppWebsocketClient(IIoMux* iomux, UAppWebsocketClient* user, ISocketProvider* tcp,
                                       ISocketProvider* tls, IDns* dns, IInstanceLog* log)
    : AppWebsocketClient(iomux, user, log, [iomux, tcp, tls, dns, log](UWebsocketClient* u) {
          // The factory hands back a raw pointer that the websocket member then owns. It is called
          // again for every reconnect, so what it captures must outlive the client.
          return IWebsocketClient::Create(iomux, u, tcp, tls, dns, log, PING_INTERVAL);
      }) {}

AppWebsocketClient::AppWebsocketClient(IIoMux* iomux, UAppWebsocketClient* user, IInstanceLog* log,
                                       WebsocketFactory factory)
    : iomux(iomux), user(user), log(log), factory(std::move(factory)), reconnectTimer(iomux, this) {
    NewWebsocket();
}

AppWebsocketClient::~AppWebsocketClient() {
    // Deleting the client while a websocket exists is a programming error: the websocket still
    // holds this object as its callback target. Call Close and wait for AppWebsocketClientClosed
    // first.
    if (websocket) RAISE_ASSERT("AppWebsocketClient::~AppWebsocketClient client not NULL");
    // A posted close or release would otherwise run IoExec on a deleted object.
    iomux->CancelExec(this);
}

// Starts a connection with no leftovers. Half-joined fragments or send flags of the previous
// websocket would otherwise be matched with frames and send results of the new one.
void AppWebsocketClient::NewWebsocket() {
    websocket.reset(factory(this));
    recvBuffer.reset();
    joining = false;
    fragments.clear();
    sendsInFlight.clear();
}

// ---- IAppWebsocketClient -----------------------------------------------------------------------

void AppWebsocketClient::Connect(const char* uri_, const char* password_, const char* app_, const char* domain_,
                                 const char* sip_, const char* guid_, const char* dn_, bool autoReconnect_,
                                 const char* user_, const char* appObj_, const char* info_) {
    uri = uri_;
    password = password_;
    app = app_;
    domain = domain_;
    sip = sip_;
    guid = guid_;
    dn = dn_;
    autoReconnect = autoReconnect_;
    userName = user_;
    appObj = appObj_;
    info = info_;
    loginRefused = false;
    // After a completed close the websocket is gone, so a repeated Connect needs a new one; the
    // first Connect uses the one built by the constructor.
    if (!websocket) NewWebsocket();
    websocket->Connect(uri.get());
}

void AppWebsocketClient::Connect(const char* uri_, const char* app_, IAppWebsocketAuthenticator* authenticator_,
                                 bool autoReconnect_) {
    uri = uri_;
    app = app_;
    autoReconnect = autoReconnect_;
    loginRefused = false;
    // The client owns the authenticator it is given. Passing the one already held keeps it, since
    // releasing it here would destroy the object about to be used; a different one, or null,
    // replaces it.
    if (authenticator.get() != authenticator_) {
        ReleaseAuthenticator();
        authenticator.reset(authenticator_);
    }
    if (authenticator) authenticator->Attach(this);
    if (!websocket) NewWebsocket();
    websocket->Connect(uri.get());
}

// The user calls this once it has finished with a message, and also after
// AppWebsocketClientConnectComplete, because HandleLoginResult starts no receive itself. Without
// the call nothing further arrives.
void AppWebsocketClient::MessageComplete() {
    Receive();
}

void AppWebsocketClient::Receive() {
    if (websocket) websocket->Recv(nullptr, 0);
}

// Serialises msg into the caller's buffer. The write moves out to the end of the text, so the
// difference of the two pointers is the length to send.
void AppWebsocketClient::MessageSend(json_io& msg, char* buffer, size_t size) {
    char* out = buffer;
    if (!msg.write(0, out, buffer + size)) RAISE_ASSERT("AppWebsocketClient::MessageSend - buffer too small");
    SendUser(buffer, size_t(out - buffer), true);
}

void AppWebsocketClient::MessageSendText(const char* text) {
    SendUser(text, std::strlen(text), true);
}

void AppWebsocketClient::MessageSendBinary(const void* data, size_t length) {
    SendUser(data, length, false);
}

void AppWebsocketClient::SendUser(const void* data, size_t length, bool text) {
    // Between connections a send goes nowhere; the user heard of the drop.
    if (!websocket) return;
    // Queued before Send, so that the entry is there even if the result arrives from within that
    // call. True marks a send of the user's, false one of SendOwn; WebsocketSendResult takes them
    // off in the same order.
    sendsInFlight.push_back(true);
    websocket->Send(data, length, text);
}

void AppWebsocketClient::SendOwn(const std::string& text) {
    if (!websocket) return;
    sendsInFlight.push_back(false);
    websocket->Send(text.data(), text.size(), true);
}

// The ciphers use the session key that HandleChallengeResult derived or the authenticator
// delivered, so they are meaningful only after that step of the login. A too small output buffer
// is a programming error, not a result to handle.
void AppWebsocketClient::Encrypt(const char* seed, const char* data, char* out, size_t outSize) {
    if (!app_encrypt(seed, sessionKey, data, out, outSize))
        RAISE_ASSERT("AppWebsocketClient::Encrypt - output buffer too small");
}

void AppWebsocketClient::Decrypt(const char* seed, const char* data, char* out, size_t outSize) {
    if (!app_decrypt(seed, sessionKey, data, out, outSize))
        RAISE_ASSERT("AppWebsocketClient::Decrypt - output buffer too small");
}

void AppWebsocketClient::Hash(const char* seed, const char* data, char* out, size_t outSize) {
    if (!app_hash(seed, sessionKey, data, out, outSize))
        RAISE_ASSERT("AppWebsocketClient::Hash - output buffer too small");
}

// Ends the client for good, and the closed report comes by one of three ways. A live websocket
// reports through WebsocketCloseComplete, a pending authenticator through its own callback, and
// with neither the report is posted here.
void AppWebsocketClient::Close() {
    autoReconnect = false;
    reconnectTimer.Cancel();
    if (websocket)
        websocket->Close();
    else if (!authenticatorPending)
        PostClosed();
}

// Drops just the connection. Unlike Close it leaves autoReconnect alone, so a protocol error or a
// refused login is followed by another attempt if reconnecting is on.
void AppWebsocketClient::CloseWebsocket() {
    if (websocket) websocket->Close();
}

// Goes through the loop so that the user, who may delete the client in the callback, is not called
// from inside its own Close. The flag folds repeated requests into one report.
void AppWebsocketClient::PostClosed() {
    if (closePosted) return;
    closePosted = true;
    iomux->SetExec(this, reinterpret_cast<void*>(POST_CLOSED));
}

// Waits for the current delay, then doubles it for the next time, up to 60 units. With a unit of
// 1000 ms the waits are 1, 2, 4, 8, 16, 32 and then 60 seconds, until a successful login sets the
// delay back.
void AppWebsocketClient::StartReconnect() {
    reconnectTimer.Start(reconnectDelay);
    reconnectDelay = std::min(2 * reconnectDelay, 60 * reconnectUnit);
}

void AppWebsocketClient::ReleaseAuthenticator() {
    if (!authenticator) return;
    // It may be calling us right now: it goes once its call has returned.
    released.push_back(std::move(authenticator));
    iomux->SetExec(this, reinterpret_cast<void*>(POST_RELEASE));
}

// Needs an open websocket, not a finished login: connected is set as soon as the websocket is up.
// False means that no ping was sent.
bool AppWebsocketClient::PingConnection() {
    if (!websocket || !connected) return false;
    websocket->Ping();
    return true;
}

// ---- loop --------------------------------------------------------------------------------------

void AppWebsocketClient::TimerOnTimeout(ITimer*) {
    // WebsocketCloseComplete destroyed the previous websocket, so each attempt gets a new one.
    NewWebsocket();
    websocket->Connect(uri.get());
}

void AppWebsocketClient::IoExec(void* context) {
    if (reinterpret_cast<intptr_t>(context) == POST_RELEASE) {
        released.clear();
        return;
    }
    // Cleared before the callback, as no member may be touched after it.
    closePosted = false;
    ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::AppWebsocketClientClosed", static_cast<void*>(this));
    user->AppWebsocketClientClosed(this); // the user may delete us now
}

// ---- UAppWebsocketAuthenticator ----------------------------------------------------------------

void AppWebsocketClient::AppWebsocketAuthenticatorClosed(IAppWebsocketAuthenticator*) {
    // Cleared first, because WebsocketCloseComplete withholds the closed report while an answer is
    // pending. With reconnecting also switched off below, the close ends in that report.
    authenticatorPending = false;
    ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::AppWebsocketAuthenticatorClosed", static_cast<void*>(this));
    ReleaseAuthenticator();
    autoReconnect = false;
    reconnectTimer.Cancel();
    if (websocket)
        websocket->Close();
    else
        PostClosed();
}

void AppWebsocketClient::AppWebsocketAuthenticatorLogin(IAppWebsocketAuthenticator*, const char* domain_,
                                                        const char* sip_, const char* guid_, const char* dn_,
                                                        const char* pbxObj, const char* app_, const char* info_,
                                                        const char* digest, const char* sessionKey_) {
    authenticatorPending = false;
    // Everything given is the authenticator's: it is used before the authenticator may go.
    std::strncpy(sessionKey, sessionKey_ ? sessionKey_ : "", APP_HEX_DIGEST_SIZE - 1);
    // strncpy writes no terminator when the source fills the whole count.
    sessionKey[APP_HEX_DIGEST_SIZE - 1] = 0;
    std::string login = LoginMessage(domain_, sip_, guid_, dn_, pbxObj, app_, info_, digest);
    // Without reconnecting there will be no further challenge to answer. Otherwise the
    // authenticator is kept for the next connection.
    if (!autoReconnect) ReleaseAuthenticator();
    // The connection may have dropped while the authenticator was working. WebsocketCloseComplete
    // then left the next step to this method: the login message is discarded, and a retry is
    // started or the close is reported.
    if (websocket)
        SendOwn(login);
    else if (autoReconnect)
        StartReconnect();
    else
        PostClosed();
}

void AppWebsocketClient::AppWebsocketAuthenticatorGetLoginError(IAppWebsocketAuthenticator*) {
    authenticatorPending = false;
    ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::AppWebsocketAuthenticatorGetLoginError",
         static_cast<void*>(this));
    if (!autoReconnect) ReleaseAuthenticator();
    // Without a login the connection is of no use. Closing it lets WebsocketCloseComplete choose
    // between retry and report; if it has already gone, that choice is made here.
    if (websocket)
        websocket->Close();
    else if (autoReconnect)
        StartReconnect();
    else
        PostClosed();
}

// ---- UWebsocketClient --------------------------------------------------------------------------

void AppWebsocketClient::WebsocketConnectComplete(IWebsocketClient*) {
    connected = true;
    std::vector<char> buffer(message_room({userName.get(), appObj.get()}));
    auto out = std::make_unique<json_io>(buffer.data());
    uint16_t root = out->add_object(JSON_ID_NONE, nullptr);
    out->add_string(root, "mt", "AppChallenge");
    out->add_string(root, "user", userName.get());
    out->add_string(root, "appObj", appObj.get());
    SendOwn(std::string(buffer.data(), out->encode(buffer.size())));
    Receive();
}

void AppWebsocketClient::WebsocketCloseComplete(IWebsocketClient*, int reason) {
    // Its last callback: it may go now.
    websocket.reset();
    connected = false;
    recvBuffer.reset();
    joining = false;
    fragments.clear();
    sendsInFlight.clear();
    if (autoReconnect) {
        // The delay equals the unit only if no retry was scheduled since the last successful
        // login. The user therefore hears of a drop once, and failed attempts after it are only
        // logged.
        if (reconnectDelay == reconnectUnit) {
            ILOG(log, LOG_APP_WEBSOCKET,
                 "AppWebsocketClient(%p)::AppWebsocketClientDisconnected reason:%u reconnect in %u seconds",
                 static_cast<void*>(this), unsigned(reason), reconnectDelay / 1000);
            user->AppWebsocketClientDisconnected(this);
        } else {
            ILOG(log, LOG_APP_WEBSOCKET,
                 "AppWebsocketClient(%p)::WebsocketCloseComplete reason:%u reconnect in %u seconds",
                 static_cast<void*>(this), unsigned(reason), reconnectDelay / 1000);
        }
        // With an answer still pending, the authenticator's callback starts the retry. Starting it
        // here as well would schedule two.
        if (!authenticatorPending) StartReconnect();
        return;
    }
    ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::AppWebsocketClientClosed reason:%u", static_cast<void*>(this),
         unsigned(reason));
    if (!authenticatorPending) user->AppWebsocketClientClosed(this); // the user may delete us now
}

void AppWebsocketClient::WebsocketSendResult(IWebsocketClient*) {
    if (sendsInFlight.empty()) return;
    bool users = sendsInFlight.front();
    // Taken off before the callback, so a send made from within it finds the queue in step.
    sendsInFlight.pop_front();
    if (users) user->AppWebsocketClientSendResult(this);
}

void* AppWebsocketClient::WebsocketRecvBuffer(IWebsocketClient*, size_t length) {
    // The extra byte is for the terminator that HandleMessage writes behind the text.
    recvBuffer = std::make_unique<char[]>(length + 1);
    return recvBuffer.get();
}

void AppWebsocketClient::WebsocketRecvCanceled(IWebsocketClient*, void*) {
    recvBuffer.reset();
}

void AppWebsocketClient::WebsocketRecvResult(IWebsocketClient*, void* buffer, size_t length, bool text,
                                             bool isFragment) {
    // The received bytes are ours from here on; the next receive may ask for a new buffer while
    // this message is still being handled.
    std::unique_ptr<char[]> frame = std::move(recvBuffer);
    const char* data = buffer ? static_cast<const char*>(buffer) : "";
    // A message in a single frame is handled in the receive buffer without joining. The last frame
    // of a fragmented message also has isFragment false, which is why joining is tested too.
    if (!isFragment && !joining) {
        // The bytes are not in a buffer of ours, so there may be no room for the terminator; a
        // copy provides it.
        if (!frame) {
            frame = std::make_unique<char[]>(length + 1);
            std::memcpy(frame.get(), data, length);
        }
        HandleMessage(frame.get(), length, text);
        return;
    }
    if (!joining) {
        joining = true;
        joiningText = text; // what follows are continuations
    }
    // The joined message is bounded, before the login too.
    if (fragments.size() + length > MESSAGE_MAX) {
        ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::WebsocketRecvResult message over %zu bytes, closing",
             static_cast<void*>(this), MESSAGE_MAX);
        joining = false;
        fragments.clear();
        fragments.shrink_to_fit();
        CloseWebsocket();
        return;
    }
    fragments.insert(fragments.end(), data, data + length);
    if (isFragment) {
        Receive();
        return;
    }
    joining = false;
    std::vector<char> joined;
    // Fragments must be empty before the message is handled, since the handler may start the next
    // receive. Frames of 10 and 5 bytes give a joinedLength of 15 and, with the terminator, a
    // buffer of 16.
    joined.swap(fragments);
    const size_t joinedLength = joined.size();
    joined.push_back(0);
    HandleMessage(joined.data(), joinedLength, joiningText);
}

// ---- messages ----------------------------------------------------------------------------------

std::string AppWebsocketClient::Redacted(const char* data, size_t length) {
    std::string s(data, length);
    SecretRedactor redactor;
    redactor.Apply(s.data(), s.size());
    return s;
}

// Requires data[length] to be writable. Messages that break the protocol close the connection; for
// those given to the user no receive is started here.
void AppWebsocketClient::HandleMessage(char* data, size_t length, bool text) {
    if (!text) {
        if (!loggedIn) {
            ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::WebsocketRecvResult binary message before login",
                 static_cast<void*>(this));
            CloseWebsocket();
            return;
        }
        user->AppWebsocketClientBinaryMessage(this, data, length);
        return;
    }
    data[length] = 0;
    // Parsing writes into the text: the trace of a failure needs the text as it came.
    std::string original;
    if (log->LogOn(LOG_APP_WEBSOCKET)) original.assign(data, length);
    auto msg = std::make_unique<json_io>(data);
    if (!msg->read()) {
        ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::WebsocketRecvResult json decode failed buffer:%s",
             static_cast<void*>(this), Redacted(original.data(), original.size()).c_str());
        CloseWebsocket();
        return;
    }
    uint16_t root = msg->first_child(JSON_ID_NONE, JSON_TYPE_OBJECT);
    const char* mt = root == JSON_ID_NONE ? nullptr : msg->get_string(root, "mt");
    if (!mt || !*mt) {
        ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::WebsocketRecvResult empty mt buffer:%s",
             static_cast<void*>(this), Redacted(original.data(), original.size()).c_str());
        CloseWebsocket();
        return;
    }
    // The two answers of the login exchange are handled ahead of the loggedIn test, because they
    // are what leads to it.
    if (std::strcmp(mt, "AppChallengeResult") == 0) {
        HandleChallengeResult(*msg, root);
        return;
    }
    if (std::strcmp(mt, "AppLoginResult") == 0) {
        HandleLoginResult(*msg, root);
        return;
    }
    if (!loggedIn) {
        ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::WebsocketRecvResult %s before login",
             static_cast<void*>(this), mt);
        CloseWebsocket();
        return;
    }
    const char* src = msg->get_string(root, "src");
    ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::AppWebsocketClientMessage mt:%s src:%s",
         static_cast<void*>(this), mt, src ? src : "");
    // The parsed message and the text beneath it are freed when this handling returns, so the user
    // must copy whatever it needs later.
    user->AppWebsocketClientMessage(this, *msg, root, mt, src);
}

void AppWebsocketClient::HandleChallengeResult(json_io& msg, uint16_t root) {
    // A number is taken as its decimal text.
    const char* challenge = msg.get_string(root, "challenge");
    if (!challenge) challenge = msg.get_value(root, false, "challenge");
    if (!challenge) challenge = "";
    if (authenticator) {
        // Set before the call, because the authenticator may answer from within it. Set
        // afterwards, the flag would stay on and hold back every later retry or closed report.
        authenticatorPending = true;
        authenticator->GetLogin(app.get(), challenge);
        Receive();
        return;
    }
    // The password itself is not sent: LoginMessage carries only the digest, and the session key
    // stays here for the ciphers.
    app_session_key(challenge, password.get(), sessionKey);
    // The digest is computed over the same values that go into LoginMessage below; a change to one
    // must be made to the other.
    AppLoginFields fields;
    fields.app = app.get();
    fields.domain = domain.get();
    fields.sip = sip.get();
    fields.guid = guid.get();
    fields.dn = dn.get();
    fields.info = info.get();
    char digest[APP_HEX_DIGEST_SIZE];
    app_login_digest(fields, challenge, password.get(), digest);
    SendOwn(LoginMessage(domain.get(), sip.get(), guid.get(), dn.get(), nullptr, app.get(), info.get(), digest));
    Receive();
}

void AppWebsocketClient::HandleLoginResult(json_io& msg, uint16_t root) {
    // The refusal leaves reconnectDelay as it is, so with reconnecting on the attempts become
    // steadily rarer.
    if (!msg.get_bool(root, "ok")) {
        ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::WebsocketRecvResult login failed",
             static_cast<void*>(this));
        loginRefused = true;
        CloseWebsocket();
        return;
    }
    loggedIn = true;
    // Back to the shortest wait, which also makes the next drop one that the user is told about.
    reconnectDelay = reconnectUnit;
    ILOG(log, LOG_APP_WEBSOCKET, "AppWebsocketClient(%p)::AppWebsocketClientConnectComplete", static_cast<void*>(this));
    user->AppWebsocketClientConnectComplete(this);
}

std::string AppWebsocketClient::LoginMessage(const char* domain_, const char* sip_, const char* guid_, const char* dn_,
                                             const char* pbxObj, const char* app_, const char* info_,
                                             const char* digest) {
    std::vector<char> buffer(message_room({domain_, sip_, guid_, dn_, pbxObj, app_, info_, digest}));
    auto out = std::make_unique<json_io>(buffer.data());
    uint16_t root = out->add_object(JSON_ID_NONE, nullptr);
    out->add_string(root, "mt", "AppLogin");
    out->add_string(root, "app", app_);
    out->add_string(root, "domain", domain_);
    out->add_string(root, "sip", sip_);
    out->add_string(root, "guid", guid_);
    out->add_string(root, "dn", dn_);
    out->add_string(root, "digest", digest);
    // Info is already JSON and goes in as a value, not as a quoted string; null or empty leaves
    // the key out.
    if (info_ && *info_) out->add_json(root, "info", info_);
    out->add_string(root, "pbxObj", pbxObj);
    return std::string(buffer.data(), out->encode(buffer.size()));
}
