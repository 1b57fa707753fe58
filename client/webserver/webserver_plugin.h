#pragma once

#include <cstddef>
#include <cstdint>

// The plug-in side of the local webserver, as the services see it: a service creates a
// WebserverPlugin through the provider, registers its paths, is offered each request for them and
// answers through the per-request interface it accepts the request with. Everything runs on the
// event-loop thread. Resource types, transfer flags, cancel and close reasons are the numbers of
// the plug-in message protocol (client/webserver/webserver_message.h).

class IIoMux;
class IInstanceLog;
class ISocketProvider;
class IWebserverPlugin;

// Request kinds offered to WebserverPluginHttpListenResult; also the bits of
// IWebserverOptions::SetSupportedRequests.
enum ws_request_type_t : uint32_t {
    WS_REQUEST_GET = 0x1,
    WS_REQUEST_POST = 0x2,
    WS_REQUEST_PUT = 0x4,
    WS_REQUEST_PASSTHROUGH = 0x8,
    WS_REQUEST_PROPFIND = 0x10,
    WS_REQUEST_MOVE = 0x20,
    WS_REQUEST_COPY = 0x40,
    WS_REQUEST_MKCOL = 0x80,
    WS_REQUEST_DELETE = 0x100,
    WS_REQUEST_OPTIONS = 0x200,
    WS_REQUEST_LOCK = 0x400,
    WS_REQUEST_UNLOCK = 0x800,
    WS_REQUEST_PROPPATCH = 0x1000,
};
const char* ws_request_type_name(uint32_t type);

// WebDAV answers that also reach webservers of protocol version 0 and 1.
enum ws_webdav_result_t : uint32_t {
    WEBDAV_RESULT_OK = 256,
    WEBDAV_RESULT_CREATED = 257,
    WEBDAV_RESULT_NO_CONTENT = 258,
    WEBDAV_RESULT_MULTIPLE_STATUS = 259,
    WEBDAV_RESULT_FORBIDDEN = 260,
    WEBDAV_RESULT_METHOD_NOT_ALLOWED = 261,
    WEBDAV_RESULT_CONFLICT = 262,
    WEBDAV_RESULT_PRECONDITION_FAILED = 263,
    WEBDAV_RESULT_LOCKED = 264,
    WEBDAV_RESULT_BAD_GATEWAY = 265,
    WEBDAV_RESULT_INSUFFICIENT_STORAGE = 266,
};
const char* ws_webdav_result_name(uint32_t result);
// The HTTP status of a result (200 for any other value).
uint32_t ws_webdav_result_status(uint32_t result);

// The body length of a request whose length is unknown (chunked), and the dataSize of
// SetTransferInfo for an answer of unknown length.
constexpr uint64_t WS_UNKNOWN_LENGTH = ~0ull;

// HTTP digest authentication of one request, for a service that checks credentials itself. The
// realm is the plug-in's (SetRealm).
class IDigestAuthenticator {
public:
    virtual ~IDigestAuthenticator() = default;
    // The "username" of the request's Authorization field; null without a complete one.
    virtual const char* GetUser() = 0;
    // The URI the answer is checked for: web root, registered path and resource name.
    virtual const char* GetRequestUri() = 0;
    // The "WWW-Authenticate" value of a challenge.
    virtual const char* GetChallenge() = 0;
    // The client's answer matches these credentials.
    virtual bool Verify(const char* user, const char* password) = 0;
    // Answers 401 with the challenge and the standard page, or the given one.
    virtual void SendUnauthorized() = 0;
    virtual void SendUnauthorized(const void* page, size_t length, uint16_t resourceType) = 0;
};

// Getters every request kind offers.
class IWebserverRequest {
public:
    virtual uint32_t GetConnectionId() = 0;
    // The request target after the registered path (query included); never null.
    virtual const char* GetResourceName() = 0;
    // The registered path the request arrived under, less the plug-in's web root; never null.
    virtual const char* GetRegisteredPathForRequest() = 0;
    // Compared without case; null when the request has no such field.
    virtual const char* GetRequestHeaderField(const char* name) = 0;
    // Null when unknown.
    virtual const char* GetRemoteAddress() = 0;
    virtual uint16_t GetRemotePort() = 0;
    // The request came over HTTPS.
    virtual bool IsEncryptedConnection() = 0;
    // This request's digest authentication, owned by the request.
    virtual IDigestAuthenticator* GetDigestAuthenticator() = 0;

protected:
    ~IWebserverRequest() = default;
};

// Answering with meta data: the first Send, or the Close, carries them.
class IWebserverAnswer {
public:
    // resourceType: a WSP_RESPONSE_* type or a control value; dataSize WS_UNKNOWN_LENGTH for an
    // answer of unknown length; flags WSP_FLAG_*; etag may be null. Once per request.
    virtual void SetTransferInfo(uint16_t resourceType, uint64_t dataSize, uint16_t flags = 0,
                                 const char* etag = nullptr) = 0;
    // code 100 to 999; without a description the status table's reason ("User defined" for a code
    // not in the table). Once per request; needs protocol version 2.
    virtual void SetStatusCode(uint32_t code, const char* description = nullptr) = 0;
    virtual void AddResponseHeaderField(const char* name, const char* value) = 0;

protected:
    ~IWebserverAnswer() = default;
};

// The actions every kind has. Results come back through the user's callbacks.
class IWebserverTransfer {
public:
    // Refuses the request with a WSP_CANCEL_* reason; the handler then closes.
    virtual void Cancel(uint32_t reason) = 0;
    // At most WS_MAX_DATA_SIZE bytes; one SendResult per call.
    virtual void Send(const void* data, size_t length) = 0;
    // The same for bytes that live as long as the program (compiled-in files): a send that cannot
    // leave at once keeps a view of them instead of a copy.
    virtual void SendStatic(const void* data, size_t length) { Send(data, length); }
    // Ends the answer; CloseComplete follows, in which the user deletes the interface.
    virtual void Close() = 0;

protected:
    ~IWebserverTransfer() = default;
};

// Receiving a request body: at most one Recv outstanding. A null buffer makes the handler ask the
// user's RecvBuffer for one of the arriving length. An empty RecvResult ends the body.
class IWebserverReceive {
public:
    virtual void Recv(void* buffer, size_t length) = 0;

protected:
    ~IWebserverReceive() = default;
};

// The body length of a request (0 when unknown) and whether it is unknown (chunked).
class IWebserverBody {
public:
    virtual uint64_t GetDataSize() = 0;
    virtual bool IsChunked() = 0;

protected:
    ~IWebserverBody() = default;
};

// ---- GET ----------------------------------------------------------------------------------------

// One byte range the client asked for: type 1 first to last, 2 first to the end, 3 the last
// `first` bytes.
class IWebserverGetRange {
public:
    virtual ~IWebserverGetRange() = default;
    int32_t type = 0;
    uint64_t first = 0;
    uint64_t last = 0;
};

class IWebserverGet : public IWebserverRequest, public IWebserverAnswer, public IWebserverTransfer {
public:
    virtual ~IWebserverGet() = default;
    // The client's "if-none-match" tag, or null.
    virtual const char* GetETag() = 0;
    virtual uint32_t GetRangeCount() = 0;
    // Valid until the next call; idx below GetRangeCount.
    virtual IWebserverGetRange* GetRange(uint32_t idx) = 0;
    virtual bool IsSysClient() = 0;
    // Answer with bytes first to end (both included) of the resource.
    virtual void SetTransferRange(uint64_t first, uint64_t end) = 0;
    // The browser stores the answer as a file (null: no name).
    virtual void ForceDownloadResponse(const char* fileName) = 0;
};

class UWebserverGet {
public:
    virtual ~UWebserverGet() = default;
    virtual void WebserverGetAcceptComplete(IWebserverGet* webserverGet) = 0;
    virtual void WebserverGetSendResult(IWebserverGet* webserverGet) = 0;
    virtual void WebserverGetCloseComplete(IWebserverGet* webserverGet) = 0;
};

// ---- Kinds with a request body ----------------------------------------------------------------

class IWebserverPost : public IWebserverRequest,
                       public IWebserverAnswer,
                       public IWebserverTransfer,
                       public IWebserverReceive,
                       public IWebserverBody {
public:
    virtual ~IWebserverPost() = default;
    virtual bool IsSysClient() = 0;
    virtual void ForceDownloadResponse(const char* fileName) = 0;
};

class UWebserverPost {
public:
    virtual ~UWebserverPost() = default;
    virtual void WebserverPostAcceptComplete(IWebserverPost* webserverPost) = 0;
    virtual void WebserverPostSendResult(IWebserverPost* webserverPost) = 0;
    virtual void WebserverPostRecvResult(IWebserverPost* webserverPost, void* buffer, size_t length) = 0;
    virtual void* WebserverPostRecvBuffer(size_t length) = 0;
    virtual void WebserverPostRecvCanceled(IWebserverPost* webserverPost, void* buffer) = 0;
    virtual void WebserverPostCloseComplete(IWebserverPost* webserverPost) = 0;
};

// WebDAV answers by result code (PUT, OPTIONS and the WebDAV kinds).
class IWebserverWebdav {
public:
    // result: a ws_webdav_result_t; dataSize the length of the XML body that follows (0 none,
    // WS_UNKNOWN_LENGTH unknown).
    virtual void SetResultCode(uint32_t result, uint64_t dataSize) = 0;

protected:
    ~IWebserverWebdav() = default;
};

class IWebserverPut : public IWebserverRequest,
                      public IWebserverAnswer,
                      public IWebserverTransfer,
                      public IWebserverReceive,
                      public IWebserverBody,
                      public IWebserverWebdav {
public:
    virtual ~IWebserverPut() = default;
    virtual bool IsSysClient() = 0;
};

class UWebserverPut {
public:
    virtual ~UWebserverPut() = default;
    virtual void WebserverPutAcceptComplete(IWebserverPut* webserverPut) = 0;
    virtual void WebserverPutSendResult(IWebserverPut* webserverPut) = 0;
    virtual void WebserverPutRecvResult(IWebserverPut* webserverPut, void* buffer, size_t length) = 0;
    virtual void* WebserverPutRecvBuffer(size_t length) = 0;
    virtual void WebserverPutRecvCanceled(IWebserverPut* webserverPut, void* buffer) = 0;
    virtual void WebserverPutCloseComplete(IWebserverPut* webserverPut) = 0;
};

// The client connection itself: Recv gives the request as the client sent it, then whatever the
// client sends; Send writes raw bytes to the client.
class IWebserverPassthrough : public IWebserverRequest, public IWebserverTransfer, public IWebserverReceive {
public:
    virtual ~IWebserverPassthrough() = default;
    // Ends the answer as Close does, and the client's connection then carries its next request:
    // only when the request was read to its end and no further, and the answer is framed (a
    // length, chunks or no body) and does not say the connection closes.
    virtual void CloseKeepingConnection() = 0;
};

class UWebserverPassthrough {
public:
    virtual ~UWebserverPassthrough() = default;
    virtual void WebserverPassthroughAcceptComplete(IWebserverPassthrough* webserverPassthrough) = 0;
    virtual void WebserverPassthroughSendResult(IWebserverPassthrough* webserverPassthrough) = 0;
    virtual void WebserverPassthroughRecvResult(IWebserverPassthrough* webserverPassthrough, void* buffer,
                                                size_t length) = 0;
    virtual void* WebserverPassthroughRecvBuffer(size_t length) = 0;
    virtual void WebserverPassthroughRecvCanceled(IWebserverPassthrough* webserverPassthrough, void* buffer) = 0;
    virtual void WebserverPassthroughCloseComplete(IWebserverPassthrough* webserverPassthrough) = 0;
};

class IWebserverOptions : public IWebserverRequest,
                          public IWebserverAnswer,
                          public IWebserverTransfer,
                          public IWebserverWebdav {
public:
    virtual ~IWebserverOptions() = default;
    // ws_request_type_t bits: answered as the "Allow" field.
    virtual void SetSupportedRequests(uint32_t requestList) = 0;
};

class UWebserverOptions {
public:
    virtual ~UWebserverOptions() = default;
    virtual void WebserverOptionsAcceptComplete(IWebserverOptions* webserverOptions) = 0;
    virtual void WebserverOptionsSendResult(IWebserverOptions* webserverOptions) = 0;
    virtual void WebserverOptionsCloseComplete(IWebserverOptions* webserverOptions) = 0;
};

// ---- WebDAV ---------------------------------------------------------------------------------------

#define WEBSERVER_WEBDAV_BODY_KIND(Kind)                                                                               \
    class IWebserver##Kind : public IWebserverRequest,                                                                 \
                             public IWebserverAnswer,                                                                  \
                             public IWebserverTransfer,                                                                \
                             public IWebserverReceive,                                                                 \
                             public IWebserverBody,                                                                    \
                             public IWebserverWebdav {                                                                 \
    public:                                                                                                            \
        virtual ~IWebserver##Kind() = default;                                                                         \
    };                                                                                                                 \
    class UWebserver##Kind {                                                                                           \
    public:                                                                                                            \
        virtual ~UWebserver##Kind() = default;                                                                         \
        virtual void Webserver##Kind##AcceptComplete(IWebserver##Kind* webserver##Kind) = 0;                           \
        virtual void Webserver##Kind##SendResult(IWebserver##Kind* webserver##Kind) = 0;                               \
        virtual void Webserver##Kind##RecvResult(IWebserver##Kind* webserver##Kind, void* buffer, size_t length) = 0;  \
        virtual void* Webserver##Kind##RecvBuffer(size_t length) = 0;                                                  \
        virtual void Webserver##Kind##RecvCanceled(IWebserver##Kind* webserver##Kind, void* buffer) = 0;               \
        virtual void Webserver##Kind##CloseComplete(IWebserver##Kind* webserver##Kind) = 0;                            \
    };

#define WEBSERVER_WEBDAV_PLAIN_KIND(Kind, Extra)                                                                       \
    class IWebserver##Kind : public IWebserverRequest,                                                                 \
                             public IWebserverAnswer,                                                                  \
                             public IWebserverTransfer,                                                                \
                             public IWebserverWebdav {                                                                 \
    public:                                                                                                            \
        virtual ~IWebserver##Kind() = default;                                                                         \
        Extra                                                                                                          \
    };                                                                                                                 \
    class UWebserver##Kind {                                                                                           \
    public:                                                                                                            \
        virtual ~UWebserver##Kind() = default;                                                                         \
        virtual void Webserver##Kind##AcceptComplete(IWebserver##Kind* webserver##Kind) = 0;                           \
        virtual void Webserver##Kind##SendResult(IWebserver##Kind* webserver##Kind) = 0;                               \
        virtual void Webserver##Kind##CloseComplete(IWebserver##Kind* webserver##Kind) = 0;                            \
    };

// SetLocation(url): the "Location" field of the answer.
#define WEBSERVER_WEBDAV_LOCATION virtual void SetLocation(const char* url) = 0;

WEBSERVER_WEBDAV_BODY_KIND(Propfind)
WEBSERVER_WEBDAV_BODY_KIND(Proppatch)
WEBSERVER_WEBDAV_BODY_KIND(Lock)
WEBSERVER_WEBDAV_PLAIN_KIND(MkCol, WEBSERVER_WEBDAV_LOCATION)
WEBSERVER_WEBDAV_PLAIN_KIND(Move, WEBSERVER_WEBDAV_LOCATION)
WEBSERVER_WEBDAV_PLAIN_KIND(Copy, )
WEBSERVER_WEBDAV_PLAIN_KIND(Delete, )
WEBSERVER_WEBDAV_PLAIN_KIND(Unlock, )

#undef WEBSERVER_WEBDAV_BODY_KIND
#undef WEBSERVER_WEBDAV_PLAIN_KIND
#undef WEBSERVER_WEBDAV_LOCATION

// The authUser of HttpListen that makes the webserver ask for each request's password.
constexpr const char* WS_DYNAMIC_AUTHENTICATION = "<dynamic authentication activated>";

// ---- Websockets -----------------------------------------------------------------------------------

// One accepted websocket, as its service sees it. Messages are whole (at most 65535 bytes each
// way); the service deletes the interface in or after WebsocketCloseComplete.
class IWebsocket {
public:
    virtual ~IWebsocket() = default;
    virtual uint32_t GetConnectionId() = 0;
    virtual const char* GetHost() = 0;
    virtual const char* GetResourceName() = 0;
    virtual const char* GetRequestHeaderField(const char* name) = 0;
    virtual const char* GetRemoteAddress() = 0;
    virtual uint16_t GetRemotePort() = 0;
    virtual bool IsSysClient() = 0;
    virtual bool IsLocalConnection() = 0;
    virtual bool IsEncryptedConnection() = 0;
    virtual void Send(const void* buffer, size_t length, bool text) = 0;
    // One receive at a time; buffer null: WebsocketRecvBuffer supplies one of the message's size.
    virtual void Recv(void* buffer, size_t length) = 0;
    // Closes once every send is answered.
    virtual void Close() = 0;
};

// Close codes of WebsocketCloseComplete.
enum ws_websocket_close_code_t : uint16_t {
    WS_WEBSOCKET_CLOSE_NORMAL = 0,
    WS_WEBSOCKET_CLOSE_TOO_LARGE = 1,
    WS_WEBSOCKET_CLOSE_CONNECTION_LOST = 2,
    WS_WEBSOCKET_CLOSE_FAILURE = 3,
    WS_WEBSOCKET_CLOSE_DOUBLE_RECEIVE = 4,
};

class UWebsocket {
public:
    virtual ~UWebsocket() = default;
    virtual void WebsocketAcceptComplete(IWebsocket* websocket) = 0;
    virtual void WebsocketSendResult(IWebsocket* websocket) = 0;
    virtual void WebsocketRecvResult(IWebsocket* websocket, void* buffer, size_t length, bool text,
                                     bool isFragment) = 0;
    virtual void* WebsocketRecvBuffer(size_t length) = 0;
    virtual void WebsocketRecvCanceled(IWebsocket* websocket, void* buffer) = 0;
    virtual void WebsocketCloseComplete(IWebsocket* websocket, uint16_t code) = 0;
};

// ---- The plug-in ----------------------------------------------------------------------------------

// The callbacks of a service. Every request offered must be decided inside the callback: Accept
// with a user, Cancel, or a redirect.
class UWebserverPlugin {
public:
    virtual ~UWebserverPlugin() = default;
    // Once per user when the plug-in closes, the default user last (lastUser); the default
    // implementation deletes the plug-in on that last call.
    virtual void WebserverPluginClose(IWebserverPlugin* plugin, uint32_t reason, bool lastUser);
    // requestType: a ws_request_type_t; dataSize the body length (WS_UNKNOWN_LENGTH: chunked).
    // Default: Cancel(WSP_CANCEL_NOT_FOUND).
    virtual void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, uint32_t requestType,
                                                 const char* resourceName, const char* registeredPathForRequest,
                                                 uint64_t dataSize);
    virtual void WebserverPluginPassthroughListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                                        const char* registeredPathForRequest, uint64_t dataSize);
    virtual void WebserverPluginConnected(IWebserverPlugin* plugin) { (void)plugin; }
    // The webserver has taken the web root; default: WebserverPluginConnected.
    virtual void WebserverPluginWebRootSet(IWebserverPlugin* plugin) { WebserverPluginConnected(plugin); }
    // A browser asks for a websocket on a path of WebsocketListen; decide with WebsocketAccept.
    // Default: WebsocketAccept(null), a refusal.
    virtual void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, const char* resourceName,
                                                      const char* registeredPathForRequest, const char* host);
    // The webserver needs the password of authUser for a request on a path with per-request
    // credentials; answer with RequestUserPasswordResult(connectionId, ...), now or later. A
    // service that registers such paths must implement it.
    virtual void WebserverPluginRequestUserPassword(IWebserverPlugin* plugin, uint32_t connectionId,
                                                    const char* resourceName, const char* registeredPathForRequest,
                                                    const char* host, const char* authUser);
    // The webserver's answer to SetPathAuthentication or SetPathDynamicAuthentication at the
    // default user: path relative to the web root ("/" for the web root itself); result 0 off, 1
    // per-request credentials, 2 fixed credentials, 3 not a registered HTTP path, 4 another
    // plug-in's path.
    virtual void WebserverPluginSetAuthConfigResult(IWebserverPlugin* plugin, const char* path, uint32_t result) {
        (void)plugin, (void)path, (void)result;
    }
    // A certificate given to SendCertificate has gone over to the webserver (which installs it only
    // with the service password; that is not reported). certificate is valid during the call.
    virtual void WebserverPluginSendCertificateResult(IWebserverPlugin* plugin, const uint8_t* certificate,
                                                      size_t length) {
        (void)plugin, (void)certificate, (void)length;
    }
    // pathType: 0 HTTP, 1 websocket, 2 passthrough.
    virtual void WebserverPluginPathRegistered(IWebserverPlugin* plugin, const char* path, int32_t pathType) {
        (void)plugin, (void)path, (void)pathType;
    }
};

class IWebserverPlugin {
public:
    // Deleting the interface deletes the plug-in.
    virtual ~IWebserverPlugin() = default;
    // The webserver has answered the web root.
    virtual bool IsReady() = 0;
    virtual uint16_t GetProtocolVersion() = 0;
    // Registers path (null or empty: the web root itself) below the web root for user (null: the
    // default user). Embedded web files below the path are answered by the plug-in itself, behind
    // staticFilePrefix when one is given. With authUser and authPassword the webserver asks the
    // browser for these credentials by HTTP digest authentication; authUser set to
    // WS_DYNAMIC_AUTHENTICATION asks the path's user for the password of each request instead
    // (WebserverPluginRequestUserPassword).
    virtual void HttpListen(const char* path, UWebserverPlugin* user = nullptr, const char* authUser = nullptr,
                            const char* authPassword = nullptr, const char* staticFilePrefix = nullptr) = 0;
    virtual void PassthroughListen(const char* path, UWebserverPlugin* user = nullptr) = 0;
    // Refuses the request being offered with a WSP_CANCEL_* reason.
    virtual void Cancel(uint32_t reason) = 0;
    // Answers the request being offered with "307 Temporary Redirect" to newDestination.
    virtual void Redirect(const char* newDestination) = 0;
    // Redirects a page request into the version folder prefix, relative to the request; false
    // when it does not apply.
    virtual bool RedirectToPrefixedPath(const char* resourceName, const char* prefix, size_t prefixLength) = 0;
    // Redirects a file request into the version folder prefix; false when it does not apply.
    virtual bool RedirectToPrefixedFile(const char* resourceName, const char* prefix) = 0;
    // Accept the request being offered; a null user refuses it (404).
    virtual void Accept(UWebserverGet* user) = 0;
    virtual void Accept(UWebserverPost* user) = 0;
    virtual void Accept(UWebserverPut* user) = 0;
    virtual void Accept(UWebserverPassthrough* user) = 0;
    virtual void Accept(UWebserverPropfind* user) = 0;
    virtual void Accept(UWebserverMove* user) = 0;
    virtual void Accept(UWebserverMkCol* user) = 0;
    virtual void Accept(UWebserverCopy* user) = 0;
    virtual void Accept(UWebserverDelete* user) = 0;
    virtual void Accept(UWebserverLock* user) = 0;
    virtual void Accept(UWebserverUnlock* user) = 0;
    virtual void Accept(UWebserverProppatch* user) = 0;
    virtual void Accept(UWebserverOptions* user) = 0;
    // Closes the plug-in: every user gets WebserverPluginClose.
    virtual void Close() = 0;
    // The protection space of the services' own digest challenges ("Quorvalinde" at first).
    virtual void SetRealm(const char* realm) = 0;
    virtual const char* GetRealm() = 0;
    // Changes the digest authentication of a registered HTTP path (null user: none). Dropped while
    // not connected; the answer is WebserverPluginSetAuthConfigResult.
    virtual void SetPathAuthentication(const char* path, const char* authUser, const char* authPassword) = 0;
    virtual void SetPathDynamicAuthentication(const char* path, bool on) = 0;
    // The answer to WebserverPluginRequestUserPassword; a null user refuses (the browser is asked
    // again).
    virtual void RequestUserPasswordResult(uint32_t connectionId, const char* authUser, const char* authPassword) = 0;
    // Registers a websocket path below the web root for user (null: the default user).
    virtual void WebsocketListen(const char* path, UWebserverPlugin* user = nullptr) = 0;
    // Accepts the websocket being offered; null refuses it (the browser gets 501).
    virtual void WebsocketAccept(UWebsocket* user) = 0;
    // Hands a server certificate (PEM with its key) to the webserver, which takes it with the
    // service password; user (null: the default user) hears WebserverPluginSendCertificateResult.
    // Dropped while not connected.
    virtual void SendCertificate(const char* password, const uint8_t* certificate, size_t length, const char* hostName,
                                 UWebserverPlugin* user = nullptr) = 0;
};

class IWebserverPluginProvider {
public:
    virtual ~IWebserverPluginProvider() = default;
    // A plug-in that connects to the webserver's socket at socketPath and serves below webRoot
    // (at most 8192 bytes; "client", "/client/" and "/client" all mean "/client").
    virtual IWebserverPlugin* CreateWebserverPlugin(IIoMux* ioMux, ISocketProvider* socketProvider,
                                                    UWebserverPlugin* user, const char* socketPath, const char* webRoot,
                                                    IInstanceLog* log) = 0;
};

// A new provider, owned by the caller.
IWebserverPluginProvider* CreateWebserverPluginProvider();
