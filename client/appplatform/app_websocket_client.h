#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/appplatform/app_crypto.h"
#include "client/core/iomux.h"
#include "client/service/websocketclient.h"

class json_io;
class IDns;
class ISocketProvider;
class IInstanceLog;
class IAppWebsocketClient;
class IAppWebsocketAuthenticator;

// The outgoing end of an app websocket: connects, logs in with the challenge login (the password
// or an external authenticator computes the digest), then hands every message to its user, and
// reconnects by itself with a doubling wait when asked to. Event-loop thread only.

// What an external authenticator reports back.
class UAppWebsocketAuthenticator {
public:
    // The authenticator became invalid.
    virtual void AppWebsocketAuthenticatorClosed(IAppWebsocketAuthenticator* authenticator) = 0;
    // The login it computed for the challenge it was given.
    virtual void AppWebsocketAuthenticatorLogin(IAppWebsocketAuthenticator* authenticator, const char* domain,
                                                const char* sip, const char* guid, const char* dn, const char* pbxObj,
                                                const char* app, const char* info, const char* digest,
                                                const char* sessionKey) = 0;
    // It could not compute a login.
    virtual void AppWebsocketAuthenticatorGetLoginError(IAppWebsocketAuthenticator* authenticator) = 0;

protected:
    ~UAppWebsocketAuthenticator() = default;
};

// An external authenticator; deleting it releases it.
class IAppWebsocketAuthenticator {
public:
    virtual ~IAppWebsocketAuthenticator() = default;
    virtual void Attach(UAppWebsocketAuthenticator* user) = 0;
    // Answers through UAppWebsocketAuthenticator, later.
    virtual void GetLogin(const char* app, const char* challenge) = 0;
};

// The user of a client. Message texts are valid only while the call runs.
class UAppWebsocketClient {
public:
    // The login succeeded; MessageComplete starts receiving.
    virtual void AppWebsocketClientConnectComplete(IAppWebsocketClient* client) = 0;
    // A text message after the login; MessageComplete when done with it.
    virtual void AppWebsocketClientMessage(IAppWebsocketClient* client, json_io& msg, uint16_t root, const char* mt,
                                           const char* src) = 0;
    // A binary message; MessageComplete when done with it.
    virtual void AppWebsocketClientBinaryMessage(IAppWebsocketClient* client, void* data, size_t length) = 0;
    // One of the user's own sends finished (the login's sends are not reported).
    virtual void AppWebsocketClientSendResult(IAppWebsocketClient* client) = 0;
    // Closed and not reconnecting: the user may delete the client now.
    virtual void AppWebsocketClientClosed(IAppWebsocketClient* client) = 0;
    // The connection dropped (the first drop after a login, or the first failed attempt); the client
    // reconnects by itself.
    virtual void AppWebsocketClientDisconnected(IAppWebsocketClient* client) = 0;

protected:
    ~UAppWebsocketClient() = default;
};

class IAppWebsocketClient {
public:
    virtual ~IAppWebsocketClient() = default;
    // Texts are copied; null stays null. info, when given, is the text of a JSON object exactly as
    // json_io writes it, since the server hashes its own writing of it.
    virtual void Connect(const char* uri, const char* password, const char* app, const char* domain, const char* sip,
                         const char* guid, const char* dn, bool autoReconnect = false, const char* user = nullptr,
                         const char* appObj = nullptr, const char* info = nullptr) = 0;
    // The login comes from the authenticator, which the client owns from now on.
    virtual void Connect(const char* uri, const char* app, IAppWebsocketAuthenticator* authenticator,
                         bool autoReconnect) = 0;
    // The user is done with the message it was handed (or the connect report): receive the next.
    virtual void MessageComplete() = 0;
    // Writes msg into buffer (size bytes; too small is a programming error) and sends it as text.
    virtual void MessageSend(json_io& msg, char* buffer, size_t size) = 0;
    virtual void MessageSendText(const char* text) = 0;
    virtual void MessageSendBinary(const void* data, size_t length) = 0;
    // With the session key of the login; too small output buffers are programming errors.
    virtual void Encrypt(const char* seed, const char* data, char* out, size_t outSize) = 0;
    virtual void Decrypt(const char* seed, const char* data, char* out, size_t outSize) = 0;
    virtual void Hash(const char* seed, const char* data, char* out, size_t outSize) = 0;
    // Ends the client: AppWebsocketClientClosed follows, always from the event loop.
    virtual void Close() = 0;
    // Whether the server refused the last login (until the next Connect): the user can tell a wrong
    // password from a server it did not reach.
    virtual bool LoginRefused() const { return false; }
};

// Makes the app websocket clients of one user of them.
class IAppWebsocketClientProvider {
public:
    virtual IAppWebsocketClient* Create(UAppWebsocketClient* user, IInstanceLog* log) = 0;
    virtual ~IAppWebsocketClientProvider() = default;
};

class AppWebsocketClient : public IAppWebsocketClient,
                           public UWebsocketClient,
                           public UAppWebsocketAuthenticator,
                           public UTimer,
                           public UIoExec {
public:
    // A joined message may not grow beyond this: the peer is closed instead.
    static constexpr size_t MESSAGE_MAX = 1024 * 1024;
    // Keep-alive pings of the websocket, in seconds.
    static constexpr int PING_INTERVAL = 60;
    // The first reconnect wait; waits double up to 60 of them.
    static constexpr unsigned RECONNECT_FIRST_MS = 1000;

    AppWebsocketClient(IIoMux* iomux, UAppWebsocketClient* user, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns,
                       IInstanceLog* log);
    // Deleting a client whose websocket still exists is a programming error: wait for
    // AppWebsocketClientClosed.
    ~AppWebsocketClient() override;
    AppWebsocketClient(const AppWebsocketClient&) = delete;
    AppWebsocketClient& operator=(const AppWebsocketClient&) = delete;

    void Connect(const char* uri, const char* password, const char* app, const char* domain, const char* sip,
                 const char* guid, const char* dn, bool autoReconnect = false, const char* user = nullptr,
                 const char* appObj = nullptr, const char* info = nullptr) override;
    void Connect(const char* uri, const char* app, IAppWebsocketAuthenticator* authenticator,
                 bool autoReconnect) override;
    void MessageComplete() override;
    void MessageSend(json_io& msg, char* buffer, size_t size) override;
    void MessageSendText(const char* text) override;
    void MessageSendBinary(const void* data, size_t length) override;
    void Encrypt(const char* seed, const char* data, char* out, size_t outSize) override;
    void Decrypt(const char* seed, const char* data, char* out, size_t outSize) override;
    void Hash(const char* seed, const char* data, char* out, size_t outSize) override;
    void Close() override;
    bool LoginRefused() const override { return loginRefused; }

    // Tests shorten the reconnect waits; the program keeps RECONNECT_FIRST_MS.
    void SetReconnectUnit(unsigned ms) { reconnectUnit = reconnectDelay = ms; }

    void TimerOnTimeout(ITimer* timer) override;
    void IoExec(void* context) override;

    void AppWebsocketAuthenticatorClosed(IAppWebsocketAuthenticator* authenticator) override;
    void AppWebsocketAuthenticatorLogin(IAppWebsocketAuthenticator* authenticator, const char* domain, const char* sip,
                                        const char* guid, const char* dn, const char* pbxObj, const char* app,
                                        const char* info, const char* digest, const char* sessionKey) override;
    void AppWebsocketAuthenticatorGetLoginError(IAppWebsocketAuthenticator* authenticator) override;

    void WebsocketConnectComplete(IWebsocketClient* websocket) override;
    void WebsocketCloseComplete(IWebsocketClient* websocket, int reason) override;
    void WebsocketSendResult(IWebsocketClient* websocket) override;
    void WebsocketRecvResult(IWebsocketClient* websocket, void* buffer, size_t length, bool text,
                             bool isFragment) override;
    void* WebsocketRecvBuffer(IWebsocketClient* websocket, size_t length) override;
    void WebsocketRecvCanceled(IWebsocketClient* websocket, void* buffer) override;

protected:
    // Makes each websocket of the client (the fuzz target's stands in for the network).
    using WebsocketFactory = std::function<IWebsocketClient*(UWebsocketClient* user)>;
    AppWebsocketClient(IIoMux* iomux, UAppWebsocketClient* user, IInstanceLog* log, WebsocketFactory factory);

    // Pings the connection when it is up, so a dead one ends by the keep-alive's pong timeout and
    // the reconnect follows; false when there is no connection to check.
    bool PingConnection();

private:
    // A text that may be absent.
    struct Text {
        bool set = false;
        std::string value;
        void operator=(const char* s) {
            set = s != nullptr;
            value = s ? s : "";
        }
        const char* get() const { return set ? value.c_str() : nullptr; }
    };

    void NewWebsocket();
    void Receive();
    void SendOwn(const std::string& text);
    void SendUser(const void* data, size_t length, bool text);
    void CloseWebsocket();
    void PostClosed();
    void StartReconnect();
    void ReleaseAuthenticator();
    void HandleMessage(char* data, size_t length, bool text);
    void HandleChallengeResult(json_io& msg, uint16_t root);
    void HandleLoginResult(json_io& msg, uint16_t root);
    static std::string LoginMessage(const char* domain, const char* sip, const char* guid, const char* dn,
                                    const char* pbxObj, const char* app, const char* info, const char* digest);
    // The message for the trace, its secrets masked.
    static std::string Redacted(const char* data, size_t length);

    IIoMux* iomux;
    UAppWebsocketClient* user;
    IInstanceLog* log;
    WebsocketFactory factory;
    std::unique_ptr<IAppWebsocketAuthenticator> authenticator;
    std::vector<std::unique_ptr<IAppWebsocketAuthenticator>> released;
    ITimer reconnectTimer;
    bool loggedIn = false;
    bool loginRefused = false;
    bool autoReconnect = false;
    bool authenticatorPending = false;
    bool closePosted = false;
    bool connected = false; // the websocket is open
    unsigned reconnectUnit = RECONNECT_FIRST_MS;
    unsigned reconnectDelay = RECONNECT_FIRST_MS;
    Text app, domain, sip, guid, dn, password, uri, userName, appObj, info;
    char sessionKey[APP_HEX_DIGEST_SIZE] = {};
    std::unique_ptr<IWebsocketClient> websocket;
    // The receive under way and the fragments of a message joined so far.
    std::unique_ptr<char[]> recvBuffer;
    std::vector<char> fragments;
    bool joining = false;     // a message's first fragment came
    bool joiningText = false; // and it was text
    // The sends in flight on the websocket, oldest first: true for the user's, false for the
    // login's own, whose results the user never hears of.
    std::deque<bool> sendsInFlight;
};
