#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/core/btree.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/service/socket.h"
#include "client/webserver/http_digest.h"
#include "client/webserver/webserver_message_handler.h"
#include "client/webserver/webserver_plugin.h"

class WebserverMessage;

// The plug-in side of one websocket: the service's IWebsocket; whole messages go to and come from
// the webserver, which runs the framing.
class WebserverWebsocketHandler : public WebserverMessageHandler, public IWebsocket {
public:
    WebserverWebsocketHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                              std::unique_ptr<uint8_t[]> request, const WebserverRequestItems& items,
                              const char* registeredPathForRequest, IInstanceLog* log, uint16_t protocolVersion);

    void SetUser(UWebsocket* u) { user = u; }
    void StartRequest() override {}
    void* GetUserBuffer(size_t length) override;
    void HandleWebsocketMessage(uint32_t flags, void* data, size_t length) override;
    void WebserverPluginWillClose(uint32_t reason) override;

    // IWebsocket
    uint32_t GetConnectionId() override { return ConnectionId(); }
    const char* GetHost() override { return host.c_str(); }
    const char* GetResourceName() override { return ResourceName(); }
    const char* GetRequestHeaderField(const char* name) override { return RequestHeaderField(name); }
    const char* GetRemoteAddress() override { return RemoteAddress(); }
    uint16_t GetRemotePort() override { return RemotePort(); }
    bool IsSysClient() override { return SysClient(); }
    bool IsLocalConnection() override { return (items.connectionFlags & CONNECTION_FLAG_LOCAL) != 0; }
    bool IsEncryptedConnection() override { return EncryptedConnection(); }
    void Send(const void* buffer, size_t length, bool text) override;
    void Recv(void* buffer, size_t length) override;
    void Close() override;

private:
    void SendClose();

    UWebsocket* user = nullptr;
    std::string host;
    uint32_t sends = 0;
    bool recvPending = false;
    void* buffer = nullptr;
    size_t bufferLength = 0;
};

// One certificate waiting to go to the webserver.
class CertData : public istd::listElement<CertData> {
public:
    CertData(UWebserverPlugin* user, const char* password, const char* hostName, const uint8_t* certificate,
             size_t length);
    ~CertData() override;
    UWebserverPlugin* user;
    std::string password;
    bool hasPassword;
    std::string hostName;
    bool hasHostName;
    std::vector<uint8_t> certificate;
    size_t remaining;
};

// Sends queued certificates to the webserver on the reserved connection id, a header and then
// pieces of at most one message each, one at a time; each certificate's user hears when it has
// gone over. Lives as long as the plug-in connection.
class WebserverSetCertificateHandler : public WebserverMessageHandler {
public:
    WebserverSetCertificateHandler(UWebserverMessageHandler* plugin, IWebserverPlugin* owner, IInstanceLog* log,
                                   uint16_t protocolVersion);
    ~WebserverSetCertificateHandler() override;

    void QueueCertificate(const char* password, const char* hostName, const uint8_t* certificate, size_t length,
                          UWebserverPlugin* user);
    void StartRequest() override {}

protected:
    void SendResult() override;
    void CloseComplete() override { delete this; }

private:
    void SendNextCertificate();

    IWebserverPlugin* owner;
    istd::list<CertData> queue;
    std::unique_ptr<CertData> current;
    size_t position = 0;
};

// Path kinds a plug-in registers.
constexpr int32_t WSP_PATH_TYPE_HTTP = 0;
constexpr int32_t WSP_PATH_TYPE_WEBSOCKET = 1;
constexpr int32_t WSP_PATH_TYPE_PASSTHROUGH = 2;

class WebserverPluginProvider : public IWebserverPluginProvider {
public:
    // retryBaseMs: the first wait before a reconnection; it doubles up to 64 times itself. Only
    // tests choose another value than 1000.
    explicit WebserverPluginProvider(unsigned retryBaseMs = 1000) : retryBaseMs(retryBaseMs) {}
    IWebserverPlugin* CreateWebserverPlugin(IIoMux* ioMux, ISocketProvider* socketProvider, UWebserverPlugin* user,
                                            const char* socketPath, const char* webRoot, IInstanceLog* log) override;

private:
    unsigned retryBaseMs;
};

// One registered path.
class WSRegisteredPath : public istd::listElement<WSRegisteredPath> {
public:
    UWebserverPlugin* user = nullptr;
    std::vector<uint8_t> registration; // the body of the registration message
    std::string name;                  // the full path, web root included
    std::string staticFilePrefix;      // ends in "/"; empty when none
    bool hasEmbeddedFiles = false;
    int32_t pathType = WSP_PATH_TYPE_HTTP;
};

// A sent registration waiting for its result.
class WSRegisterPathItem : public istd::listElement<WSRegisterPathItem> {
public:
    explicit WSRegisterPathItem(WSRegisteredPath* path) : path(path) {}
    WSRegisteredPath* path;
};

// A service's connection to the webserver: connects to its Unix-domain socket, registers the
// service's paths (again after every reconnection), offers each request to the path's user and
// relays the frames of accepted requests to their handlers. Reconnects after a lost connection,
// waiting 1 s at first and twice as long each time, up to 64 s.
class WebserverPlugin : public IWebserverPlugin,
                        public UWebserverMessageHandler,
                        public IPluginFrameSender,
                        public USocket,
                        public UTimer,
                        public UIoExec {
public:
    WebserverPlugin(IIoMux* ioMux, ISocketProvider* socketProvider, UWebserverPlugin* user, const char* socketPath,
                    const char* webRoot, IInstanceLog* log, unsigned retryBaseMs);
    ~WebserverPlugin() override;

    // IWebserverPlugin
    bool IsReady() override { return ready; }
    uint16_t GetProtocolVersion() override { return protocolVersion; }
    void HttpListen(const char* path, UWebserverPlugin* user, const char* authUser, const char* authPassword,
                    const char* staticFilePrefix) override;
    void PassthroughListen(const char* path, UWebserverPlugin* user) override;
    void Cancel(uint32_t reason) override;
    void Redirect(const char* newDestination) override;
    bool RedirectToPrefixedPath(const char* resourceName, const char* prefix, size_t prefixLength) override;
    bool RedirectToPrefixedFile(const char* resourceName, const char* prefix) override;
    void Accept(UWebserverGet* user) override;
    void Accept(UWebserverPost* user) override;
    void Accept(UWebserverPut* user) override;
    void Accept(UWebserverPassthrough* user) override;
    void Accept(UWebserverPropfind* user) override;
    void Accept(UWebserverMove* user) override;
    void Accept(UWebserverMkCol* user) override;
    void Accept(UWebserverCopy* user) override;
    void Accept(UWebserverDelete* user) override;
    void Accept(UWebserverLock* user) override;
    void Accept(UWebserverUnlock* user) override;
    void Accept(UWebserverProppatch* user) override;
    void Accept(UWebserverOptions* user) override;
    void Close() override;
    void SendCertificate(const char* password, const uint8_t* certificate, size_t length, const char* hostName,
                         UWebserverPlugin* user) override;
    void WebsocketListen(const char* path, UWebserverPlugin* user) override;
    void SetPathAuthentication(const char* path, const char* authUser, const char* authPassword) override;
    void SetPathDynamicAuthentication(const char* path, bool on) override;
    void RequestUserPasswordResult(uint32_t connectionId, const char* authUser, const char* authPassword) override;
    void WebsocketAccept(UWebsocket* user) override;

    // UWebserverMessageHandler
    void RegisterHandler(WebserverMessageHandler* handler) override;
    void UnregisterHandler(WebserverMessageHandler* handler) override;
    const char* GetWebRoot() override { return webRoot.c_str(); }
    IPluginFrameSender* GetFrameSender() override { return this; }
    IDigestAuthenticator* GetDigestAuthenticator(WebserverMessageHandler* handler) override;
    void SetRealm(const char* text) override { realm = text ? text : ""; }
    const char* GetRealm() override { return realm.c_str(); }

    // IPluginFrameSender
    void SendFrameStatic(const char* senderName, uint32_t connectionId, uint16_t type, uint32_t flags, const void* data,
                         size_t size) override;
    void SendFrame(const char* senderName, uint32_t connectionId, uint16_t type, uint32_t flags, const void* data,
                   size_t size) override;

    // USocket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* socket) override { (void)socket; }
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override { (void)socket, (void)buffer; }

    // UTimer: the retry timer.
    void TimerOnTimeout(ITimer* timer) override;
    // UIoExec: reports a close that had no socket to wait for.
    void IoExec(void* context) override;

    enum State { STATE_NO_SOCKET = 0, STATE_CONNECTING = 1, STATE_HEADER = 3, STATE_BODY = 4 };

private:
    void Connect();
    void ReportClose();
    std::string FullPath(const char* path) const;
    WSRegisteredPath* FindPath(istd::list<WSRegisteredPath>& paths, const char* fullPath);
    void Register(WSRegisteredPath* path);
    // The next receive of frames: whatever has arrived, into the inbox.
    void ReceiveHeader();
    void HandleFrame(const uint8_t* frame, size_t length);
    void HandleRegisterResult(uint32_t result);
    void HandleWebRootResult(uint32_t version);
    void HandleGetRequest(uint32_t connectionId, std::unique_ptr<uint8_t[]> body, const WebserverRequestItems& items);
    void HandleRequest(uint16_t type, uint32_t connectionId, uint32_t flags, std::unique_ptr<uint8_t[]> body,
                       const WebserverRequestItems& items);
    void CancelConnection(uint32_t reason, uint32_t connectionId);
    void SendAuthConfig(const char* path, const char* authUser, const char* authPassword, bool dynamic);
    void HandleAuthConfigResult(uint32_t result, const uint8_t* body, size_t length);
    void HandleRequestUserPassword(uint32_t connectionId, const WebserverRequestItems& items);
    void HandleWebsocketRequest(uint32_t connectionId, std::unique_ptr<uint8_t[]> body,
                                const WebserverRequestItems& items);
    // The registered path for a request less the web root.
    const char* RelativePath(const char* registeredPath) const;
    template <class Handler, class User>
    void AcceptPending(User* user, msg_handler_type_t kind, const char* userClass, const char* assertText);

    IIoMux* ioMux;
    ISocketProvider* socketProvider;
    UWebserverPlugin* user;
    IInstanceLog* log;
    std::unique_ptr<ISocket> socket;
    std::unique_ptr<WebserverMessage> recvMessage;
    std::unique_ptr<WebserverMessage> sendMessage;
    std::unique_ptr<WebserverMessageHandler> pendingHandler;
    btree* handlers = nullptr; // accepted requests by connection id, owned by their services
    std::string webRoot;
    std::string socketPath;
    uint16_t protocolVersion = 0;
    istd::list<WSRegisteredPath> httpPaths;
    istd::list<WSRegisteredPath> passthroughPaths;
    istd::list<WSRegisteredPath> websocketPaths;
    istd::list<WSRegisterPathItem> registrations;
    ITimer retryTimer;
    const unsigned retryBaseMs;
    unsigned retryInterval;
    bool closing = false;
    State state = STATE_NO_SOCKET;
    uint32_t closeReason = 0;
    bool ready = false;
    // What was received of the frames from the webserver.
    WebserverInbox inbox;
    bool closeReportPosted = false;
    // Digest state of the requests whose services check credentials themselves, by connection id.
    struct DigestEntry {
        std::unique_ptr<HTTPAuthDigest> digest;
        uint32_t lastUse = 0;
        bool inUse = false;
    };
    std::unique_ptr<HTTPDigestHostManager> digestHosts;
    std::map<uint32_t, DigestEntry> digests;
    std::unique_ptr<ITimer> digestTimer;
    std::string realm = "Quorvalinde";
    void ExpireDigests();
};

// The digest check of one request on the plug-in side.
class WebserverDigestAuthenticator : public IDigestAuthenticator {
public:
    WebserverDigestAuthenticator(HTTPAuthDigest* digest, WebserverMessageHandler* handler, const char* realm);
    const char* GetUser() override;
    const char* GetRequestUri() override { return requestUri.c_str(); }
    const char* GetChallenge() override;
    bool Verify(const char* user, const char* password) override;
    void SendUnauthorized() override;
    void SendUnauthorized(const void* page, size_t length, uint16_t resourceType) override;

private:
    HTTPAuthDigest* digest;
    WebserverMessageHandler* handler;
    std::string realm;
    bool parsed = false;
    std::string challenge;
    std::string requestUri;
};
