#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/appplatform/app_crypto.h"
#include "client/appplatform/json_api.h"
#include "client/webserver/webserver_plugin.h"

class IInstanceLog;
class json_io;

// Messages of app websockets are built in buffers of this size.
inline constexpr size_t APP_WEBSOCKET_MESSAGE_SIZE = 65536;
// Longest message joined from fragments; a longer one closes the connection.
inline constexpr size_t APP_WEBSOCKET_MAX_MESSAGE = 1024 * 1024;

// The base of every server-side websocket session a service accepts on the local webserver. It
// speaks the app websocket protocol: JSON text messages typed by "mt", answered with "src" echoed.
// It answers the protocol's own messages (keep-alive, build check, the challenge login, the login
// check, app information, test) itself, lets nothing else through before a login succeeded, hands
// the rest to the derived session or to an attached JSON API, and owns the session key the login
// derives. One receive is outstanding at a time: the handler of a message starts the next one
// (AppWebsocketMessageComplete) when it is done. Event-loop thread only.
class AppWebsocket : public UWebsocket, public IJsonApiConnection {
public:
    // With a plug-in, the websocket request being offered on it is accepted at once.
    AppWebsocket(IWebserverPlugin* plugin, IInstanceLog* log, JsonApiContext* context);
    ~AppWebsocket() override;
    AppWebsocket(const AppWebsocket&) = delete;
    AppWebsocket& operator=(const AppWebsocket&) = delete;

    // UWebsocket
    void WebsocketAcceptComplete(IWebsocket* websocket) override;
    void WebsocketSendResult(IWebsocket* websocket) override;
    void WebsocketRecvResult(IWebsocket* websocket, void* buffer, size_t length, bool text, bool isFragment) override;
    void* WebsocketRecvBuffer(size_t length) override;
    void WebsocketRecvCanceled(IWebsocket* websocket, void* buffer) override;
    void WebsocketCloseComplete(IWebsocket* websocket, uint16_t code) override;

    // ---- What derived sessions may change ----
    // May an "AppChallenge" naming a user or app object be answered? False drops it; the
    // session then owns the further course.
    virtual bool AppWebsocketChallenge(const char* user, const char* appObj);
    // The password logins are checked against; none makes a login wait (AppWebsocketLogin).
    virtual const char* AppWebsocketPassword() { return nullptr; }
    // A second password tried for a login domain.
    virtual const char* AppWebsocketDomainPassword(const char* domain);
    // The "domain" of the login's answer; none leaves it out.
    virtual const char* AppWebsocketInstanceDomain() { return nullptr; }
    // Any other message after the login; the session calls AppWebsocketMessageComplete when done.
    virtual void AppWebsocketMessage(json_io& json, uint16_t root, const char* mt, const char* src) = 0;
    // A binary message; the session starts the next receive itself.
    virtual void AppWebsocketBinaryMessage(void* data, size_t length);
    virtual void AppWebsocketAppInfo(const char* app, json_io& json, uint16_t handle);
    virtual void AppWebsocketServiceInfo(const char* app, json_io& json, uint16_t handle);
    virtual const char* AppWebsocketDeviceApp(const char* app);
    // A login waits for a password the session supplies later.
    virtual void AppWebsocketLogin(json_io& json, uint16_t info);
    // The login succeeded; true lets the base start the next receive.
    virtual bool AppWebsocketConnectComplete(json_io& json, uint16_t info);
    // The websocket is gone; the session usually deletes itself now.
    virtual void AppWebsocketClosed() = 0;
    virtual bool AppWebsocketApiPermitted(const char* api);
    // One send of the session's own has been sent.
    virtual void AppWebsocketSendResult() = 0;
    virtual void AppWebsocketCheckLogin(const char* src, const char* app, const char* domain, const char* challenge,
                                        const char* digest);
    // The build CheckBuild compares with; none: the program's.
    virtual const char* AppWebsocketBuild() { return nullptr; }

    // Ciphers under the session key (IJsonApiConnection too). Encrypt needs 2 * strlen(data) + 1
    // bytes, Decrypt more than strlen(data) / 2, Hash more than 64: less is a programming error.
    void AppWebsocketEncrypt(const char* seed, const char* data, char* out, size_t outSize) override;
    void AppWebsocketDecrypt(const char* seed, const char* data, char* out, size_t outSize) override;
    void AppWebsocketHash(const char* seed, const char* data, char* out, size_t outSize) override;

    // IJsonApiConnection
    void RegisterJsonApi(JsonApi* api, bool ownSource = false) override;
    JsonApi* UnRegisterJsonApi(JsonApi* api) override;
    void JsonApiMessageSend(json_io& json, char* buffer, JsonApi* api) override;
    void JsonApiMessageSendText(const char* text, JsonApi* api) override;
    void JsonApiMessageComplete() override { AppWebsocketMessageComplete(); }
    bool JsonApiPermitted(const char* api) override { return AppWebsocketApiPermitted(api); }
    const char* GetDomain() override { return text(domain); }
    const char* GetSip() override { return text(sip); }
    const char* GetDn() override { return text(dn); }
    const char* GetGuid() override { return text(guid); }
    const char* GetApp() override { return text(app); }
    const char* GetLoginInfo() override { return text(loginInfo); }
    const char* GetRemoteAddress() override;
    const char* GetForwardedFor() override;

    // ---- What derived sessions call ----
    // The message handed over is done: the next receive starts.
    void AppWebsocketMessageComplete();
    // Sends the message built in json over buffer (APP_WEBSOCKET_MESSAGE_SIZE bytes) as one text
    // frame; a message that does not fit is not sent.
    void AppWebsocketMessageSend(json_io& json, char* buffer);
    void AppWebsocketMessageSend(const char* text);
    void AppWebsocketMessageSendBinary(const void* data, size_t length);
    void AppWebsocketClose();

    bool Connected() const { return connected; }
    const char* SessionKey() const { return sessionKey; }
    IWebsocket* Websocket() const { return websocket.get(); }

protected:
    IInstanceLog* log;

private:
    static const char* text(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

    void Recv();
    void Error();
    void HandleMessage(std::string& message, bool textMessage);
    void CheckBuild(json_io& json);
    void Challenge(json_io& json);
    void Login(json_io& json);
    void AppInfo(json_io& json, const char* src);
    void DispatchApi(json_io& json, const char* api, const char* mt, const char* src);
    // Sends a reply; counted ones have their send results consumed here.
    void SendReply(json_io& json, char* buffer, bool counted);
    void NoteApiSend(JsonApi* api);
    void RemoveFromList(JsonApi* api);

    std::unique_ptr<IWebsocket> websocket;
    JsonApiContext* context;
    std::string challenge; // empty: none outstanding
    std::optional<std::string> pendingDigest;
    std::optional<std::string> loginInfo;
    bool connected = false;
    bool recvPending = false;
    bool appInfoAllowed = false;
    std::vector<char> recvBuffer;
    std::string fragments;
    bool fragmented = false;
    uint32_t sendCount = 0;
    // JSON APIs: those with a source of their own in the tree, the others (and every API with
    // sends outstanding, those first) in the list
    uint64_t sourceCounter = 0;
    std::vector<JsonApi*> apiList;
    btree* apiTree = nullptr;
    std::optional<std::string> domain, sip, guid, dn, app;
    char sessionKey[APP_HEX_DIGEST_SIZE] = {};
};
