#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/core/btree.h"
#include "client/core/istd_list.h"
#include "client/service/httplib.h"
#include "client/service/websocketclient.h"
#include "client/webserver/http_digest.h"
#include "client/webserver/set_certificate_handler.h"
#include "client/webserver/webserver.h"
#include "client/webserver/webserver_message.h"

class HTTPMethodHandler;

// Connection flags; they travel to the plug-ins with every request.
constexpr uint32_t CONNECTION_FLAG_TLS = 0x01;
constexpr uint32_t CONNECTION_FLAG_TLS_UPGRADE = 0x02;
constexpr uint32_t CONNECTION_FLAG_KEEP_ALIVE = 0x04;
constexpr uint32_t CONNECTION_FLAG_LOCAL = 0x08;
constexpr uint32_t CONNECTION_FLAG_SYSCLIENT = 0x10;
constexpr uint32_t CONNECTION_FLAG_IF_NONE_MATCH = 0x20;

// Kinds of a registered path.
constexpr uint32_t PATH_KIND_HTTP = 1;
constexpr uint32_t PATH_KIND_WEBSOCKET = 2;
constexpr uint32_t PATH_KIND_PASSTHROUGH = 4;

// States a handler's SendRequest returns.
constexpr int HANDLER_STATE_COMPLETE = 2;
constexpr int HANDLER_STATE_COMPLETE_CLOSE = 3;
constexpr int HANDLER_STATE_WAIT = 4;

// The request body drained before an early answer at most.
constexpr uint64_t WS_MAX_DRAIN = 5242880;

// A path one plug-in connection registered, with its authentication and kinds.
class HTTPRegisteredPath : public istd::listElement<HTTPRegisteredPath> {
public:
    explicit HTTPRegisteredPath(const char* path) : path(path ? path : "") {}
    ~HTTPRegisteredPath() override = default;

    std::string path;
    uint8_t authentication = 0;
    bool staticCredentials = false; // user and password below; otherwise asked per request
    std::string user;
    std::string password;
    uint32_t flags = 0;
};

// The built-in path of the consumer of unregistered paths.
class HTTPDummyPathObject : public HTTPRegisteredPath {
public:
    HTTPDummyPathObject() : HTTPRegisteredPath(nullptr) { flags = PATH_KIND_HTTP | PATH_KIND_WEBSOCKET; }
};

// What a control answer needs of the plug-in's meta data, kept until it goes out.
struct ControlInfo {
    std::string redirectPath;
    std::string etag;
    std::vector<std::pair<std::string, std::string>> fields;
    void From(const ExtendedHeader* info);
};

// The webserver's end of one plug-in connection.
class HTTPDataSource : public USocket, public istd::listElement<HTTPDataSource> {
public:
    HTTPDataSource(Webserver* webserver, IInstanceLog* log);
    ~HTTPDataSource() override;

    // USocket
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

    // The registered path of this plug-in whose text equals the given one (compared by path
    // components), or null.
    virtual HTTPRegisteredPath* FindRegisteredPath(const char* text, size_t length);
    virtual void RemoveConnection(HTTPConnection* connection);
    virtual void Send(const char* senderName, uint32_t connectionId, uint16_t type, uint32_t flags, const void* data,
                      uint32_t length);
    void AddConnection(HTTPConnection* connection);
    // Ends the plug-in connection (the webserver closing, or a peer breaking the protocol).
    void Close();

    uint8_t ProtocolVersion() const { return protocolVersion; }
    const char* PrimaryPath() const { return webRoot.empty() ? "<unkown>" : webRoot.c_str(); }

protected:
    Webserver* webserver;
    IInstanceLog* log;
    std::string webRoot;
    uint8_t protocolVersion = 0;

private:
    void Receive();
    // false: the message broke the protocol and the plug-in connection is to be closed.
    bool Dispatch(uint32_t connectionId, uint16_t type, uint32_t flags, uint8_t* data, uint32_t length);
    bool Register(uint16_t type, const uint8_t* data, uint32_t length);
    bool SetAuthConfig(const uint8_t* data, uint32_t length);

    ISocket* socket = nullptr;
    WebserverInbox inbox;
    std::unique_ptr<WebserverMessage> sendMessage;
    std::unique_ptr<WebserverMessage> recvMessage;
    istd::list<HTTPRegisteredPath> registeredPaths;
    istd::list<HTTPConnection> connections;
    bool closed = false;
    std::unique_ptr<SetCertificateHandler> certificateHandler;
};

// The substitute plug-in of a request for a path no plug-in serves: it reads the body and answers
// 404, always through the event loop.
class HTTPDataConsumer : public HTTPDataSource, public UIoExec {
public:
    HTTPDataConsumer(Webserver* webserver, IInstanceLog* log);
    ~HTTPDataConsumer() override;

    HTTPRegisteredPath* FindRegisteredPath(const char*, size_t) override { return &dummyPath; }
    void RemoveConnection(HTTPConnection* connection) override;
    void Send(const char* senderName, uint32_t connectionId, uint16_t type, uint32_t flags, const void* data,
              uint32_t length) override;
    void IoExec(void* context) override;

    HTTPRegisteredPath* DummyPath() { return &dummyPath; }

private:
    HTTPDummyPathObject dummyPath;
    HTTPMethodHandler* handler = nullptr;
};

// What a method handler asks of its connection.
class UHTTPMethodHandler {
public:
    virtual ~UHTTPMethodHandler() = default;
    virtual uint32_t GetConnectionId() = 0;
    // The handler is done; status: an answer with that status line follows (then closing).
    virtual void RequestComplete(HTTPDataSource* dataSource, bool closeConnection,
                                 const HTTPLib::HTTPResultCode* status) = 0;
    // Sends the answer of a control type; true when it shut the connection down.
    virtual bool HandleControlMessage(HTTPLib::HTTPHEader* header, uint32_t type, const ControlInfo* info) = 0;
    // Every byte of the answer goes out through the connection, which routes the send results.
    virtual void SendData(HTTPMethodHandler* from, const void* data, size_t length) = 0;
    // A head and its body in one send (one send result).
    virtual void SendData(HTTPMethodHandler* from, const void* head, size_t headLength, const void* body,
                          size_t bodyLength) = 0;
    // The connection's digest state, made on first use, and the hosts it binds to; null where the
    // connection keeps none (no authentication gate then).
    virtual HTTPAuthDigest* GetAuthDigest() { return nullptr; }
    virtual HTTPDigestHostManager* GetDigestHosts() { return nullptr; }
    // The request target as the client sent it, before normalisation: the digest covers it.
    virtual const char* GetRawTarget() { return nullptr; }
    // An open websocket joins and leaves the webserver's ping cycle.
    virtual void AddWebsocket(UWebserverWebsocket* websocket) { (void)websocket; }
    virtual void RemoveWebsocket(UWebserverWebsocket* websocket) { (void)websocket; }
    virtual IIoMux* GetIoMux() { return nullptr; }
};

// One accepted HTTP or HTTPS connection: reads requests, answers what the server answers itself
// and hands every other request to a method handler.
class HTTPConnection : public USocket,
                       public UHTTPMethodHandler,
                       public HTTPLib::UHTTPParser,
                       public btree,
                       public istd::listElement<HTTPConnection>,
                       public UIoExec,
                       public UTimer {
public:
    HTTPConnection(Webserver* webserver, IInstanceLog* log, uint32_t id, bool isTls, bool tlsUpgrade, bool isLocal,
                   const char* peer = "");
    ~HTTPConnection() override;

    // USocket
    void SocketAcceptStarted(ISocket* socket) override;
    void SocketAcceptComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket*, void*) override {}

    // btree, by id; a key is a const uint32_t*
    int compare(const void* key) const override;
    int compare(const btree* node) const override;

    // UHTTPMethodHandler
    uint32_t GetConnectionId() override { return id; }
    void RequestComplete(HTTPDataSource* dataSource, bool closeConnection,
                         const HTTPLib::HTTPResultCode* status) override;
    bool HandleControlMessage(HTTPLib::HTTPHEader* header, uint32_t type, const ControlInfo* info) override;
    void SendData(HTTPMethodHandler* from, const void* data, size_t length) override;
    void SendData(HTTPMethodHandler* from, const void* head, size_t headLength, const void* body,
                  size_t bodyLength) override;
    HTTPAuthDigest* GetAuthDigest() override;
    HTTPDigestHostManager* GetDigestHosts() override;
    const char* GetRawTarget() override { return parser ? parser->rawTarget.c_str() : ""; }
    void AddWebsocket(UWebserverWebsocket* websocket) override { webserver->AddWebsocket(websocket); }
    void RemoveWebsocket(UWebserverWebsocket* websocket) override { webserver->RemoveWebsocket(websocket); }
    IIoMux* GetIoMux() override { return webserver->GetIoMux(); }

    // UHTTPParser
    bool HTTPParserRequestLine(HTTPLib::HTTPParser* parser) override;

    // Leftover bytes of a pipelined request, processed from the loop.
    void IoExec(void* context) override;
    // The header timeout.
    void TimerOnTimeout(ITimer* timer) override;
    HTTPIdleEntry* IdleEntry() { return &idleEntry; }

    void TryClose();
    void DataSourceClosed();
    void ShutdownTimeout();
    HTTPMethodHandler* MethodHandler() const { return methodHandler.get(); }
    uint32_t id;

private:
    void Receive();
    void Process(uint8_t* data, size_t length);
    void CreateMethodHandler(uint8_t* data, size_t length);
    // Answers a request with a control type of its own and goes on with the bytes after it (or
    // closes when the request's body cannot be skipped).
    void AnswerItself(uint32_t control, uint8_t* rest, size_t restLength);
    // A request whose header is malformed: 400, then the connection closes.
    void RefuseMalformed();
    // A SYSCLIENT request from this machine that proves it knows the service password.
    bool SysClientAuthenticated();
    void ReleaseDataSource();
    bool PassthroughBound() const;
    void Answer(const char* status, const char* const* lines, const char* body, size_t bodyLength);
    void RedirectToDefaultPath(const char* target);
    void RedirectToHttps();
    void ShutdownSocket();
    // The connection waits for a request header, under the header timeout, and may give way to a
    // new connection; or it serves a request (or closes) and does neither.
    void Waiting();
    void Working();
    // The request target after the registered path, by path components.
    std::string RelativePath(const char* target, const HTTPRegisteredPath* path) const;

    Webserver* webserver;
    IInstanceLog* log;
    ISocket* socket = nullptr;
    ISocket* pendingSocket = nullptr; // before SocketAcceptComplete: the TLS handshake runs
    // The parser of the request being read and served, with the target as the client sent it
    // (before normalisation: the digest covers it). An idle connection holds none.
    struct RequestParser : HTTPLib::HTTPParser {
        std::string rawTarget;
    };
    std::unique_ptr<RequestParser> parser;
    std::unique_ptr<HTTPMethodHandler> methodHandler;
    HTTPDataSource* dataSource = nullptr;
    HTTPRegisteredPath* registeredPath = nullptr;
    bool boundToDataSource = false;
    HTTPDataSource* boundDataSource = nullptr;
    // The buffer of a receive a finished handler left outstanding; its bytes are dropped.
    std::vector<uint8_t> orphanBuffer;
    HTTPLib::HTTPHEader responseHeader;
    bool dataSourceClosed = false;
    bool closing = false;
    // Between requests a connection reads into a small buffer of its own; the large one is taken
    // only while a request header arrives in pieces that fill the small one, and goes with it.
    static constexpr size_t IDLE_RECEIVE = 640;
    uint8_t idleBuffer[IDLE_RECEIVE];
    std::unique_ptr<uint8_t[]> readBuffer;
    bool lastReceiveFull = false;
    std::vector<uint8_t> leftover; // bytes of the next request that came with the last one
    // The answer the connection gives itself once the request's header is complete (0: none).
    uint32_t ownAnswer = 0;
    HTTPIdleEntry idleEntry{this};
    ITimer headerTimer;
    uint32_t flags = 0;
    uint32_t initialFlags = 0;
    // Who made each socket send still unconfirmed: a handler's serial, 0 for the connection.
    std::vector<uint32_t> sendOwners; // no deque: an empty one holds half a kilobyte
    uint32_t handlerSerial = 0;
    std::unique_ptr<HTTPAuthDigest> authDigest;
};

// The base of the objects that carry one request to its plug-in and its answer back.
class HTTPMethodHandler {
public:
    HTTPMethodHandler(const char* name, UHTTPMethodHandler* connection, HTTPRegisteredPath* registeredPath,
                      HTTPDataSource* dataSource, ISocket* socket, IInstanceLog* log, uint32_t connectionFlags);
    virtual ~HTTPMethodHandler();

    virtual void SetContentType(uint32_t resourceType);
    virtual void BuildResponseHeader() = 0;
    virtual void HandleSendMetaData(uint32_t flags, ExtendedHeader* info) = 0;
    virtual void HandleSend(uint32_t length, const uint8_t* data);
    virtual void Recv(uint32_t size);
    virtual void HandleClosed(ExtendedHeader* info);
    virtual int SendRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length);
    virtual void HandleRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length);
    virtual void HandleControl(uint32_t type, ExtendedHeader* info);

    void Start(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length);
    virtual void SocketSendResult();
    virtual void SocketRecvResult(uint8_t* data, size_t length);
    virtual void SocketShutdown();
    // A message of the plug-in for this request; false when its item block is malformed.
    virtual bool AppResponse(uint16_t type, uint32_t flags, const uint8_t* data, uint32_t length);
    // A WSM_WEBSOCKET_MESSAGE: its websocket type and flags halves. Only websockets take them.
    virtual bool WebsocketMessage(uint16_t type, uint16_t flags, const uint8_t* data, uint32_t length);
    virtual void Close();
    void DataSourceClosed() { dataSource = nullptr; }

    // The incoming bytes belong to the handler: the request is with the plug-in, or draining.
    bool OwnsIncoming() const { return state == HANDLER_STATE_WAIT || drainState != 0; }
    bool ReceiveOutstanding() const { return recvOutstanding; }
    // The buffer of the outstanding receive, handed over before the handler goes.
    std::vector<uint8_t> TakeReceiveBuffer();
    // The request body was read to its end.
    bool BodyComplete() const;
    // Bytes after the request body that arrived with it: the next request's.
    std::vector<uint8_t> TakeLeftover();
    bool Answered() const { return responseStarted || !headerPending; }

    const char* name;
    std::string relativePath;
    uint32_t serial = 0;

protected:
    uint16_t Version() const;
    // The request message with the items every kind carries, and those the kind adds.
    bool SendRequestMessage(uint16_t type, uint32_t flags, ExtendedHeader& header);
    void AddCommonItems(ExtendedHeader& header, HTTPLib::HTTPParser* parser, bool withFields);
    void StatusLine(const char* fallback);
    // The answer's header built with the plug-in's fields (no longer pending), and sent.
    void CompleteHeader();
    void SendHeader();
    void Complete(bool close, const HTTPLib::HTTPResultCode* status = nullptr);
    void AnswerControl(uint32_t type);
    void OnRequestUserPasswordResultRefused();
    void OnRequestUserPasswordResult(ExtendedHeader* info);
    // Digest authentication in front of the plug-in.
    enum class Gate { Pass, Asked, Challenge, BadRequest };
    Gate AuthenticationGate(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length);
    void Challenge(HTTPAuthDigest* digest);

    UHTTPMethodHandler* connection;
    ISocket* socket;
    HTTPLib::HTTPHEader responseHeader;
    HTTPDataSource* dataSource;
    bool finished = false;
    bool closeAfter = false;
    bool headerPending = true;
    bool chunkedResponse = false;
    bool chunkWritten = false;
    int drainState = 0;
    bool localAnswer = false;           // the answer is our own 401, not the plug-in's
    bool resumedAuthentication = false; // the plug-in's password came: the gate checks with it
    uint32_t pendingControlType = WSP_CANCEL_STREAM;
    ControlInfo pendingInfo;
    bool chunkedRequest = false;
    int chunkState = 1;
    bool expectCrlf = false;
    uint64_t remaining = 0;
    uint64_t contentLength = 0;
    uint64_t totalReceived = 0;
    std::vector<uint8_t> early;
    size_t earlyPos = 0;
    std::vector<uint8_t> recvBuffer;
    size_t recvSize = 0;
    bool recvPartial = false;
    size_t recvFill = 0;
    bool recvOutstanding = false;
    std::vector<uint8_t> chunkIn; // raw chunked input not decoded yet
    std::vector<uint8_t> rawIn;   // receive buffer of raw chunked input
    size_t chunkPos = 0;
    std::vector<uint8_t>* outstanding = nullptr; // the buffer the socket is filling
    HTTPRegisteredPath* registeredPath;
    std::vector<std::pair<std::string, std::string>> extraFields;
    std::deque<int> pendingSends;
    IInstanceLog* log;
    uint32_t connectionFlags;
    int state = 0;
    bool responseStarted = false;
    uint32_t statusCode = 0;
    std::string statusDescription;
    bool started = false;

private:
    void ReadPlain();
    void ChunkStep();
    void Deliver(size_t length);
    void DrainStep();
    bool BodyLeft() const;
};

class HTTPGetHandler : public HTTPMethodHandler {
public:
    HTTPGetHandler(UHTTPMethodHandler* c, HTTPRegisteredPath* p, HTTPDataSource* d, ISocket* s, IInstanceLog* l,
                   uint32_t f)
        : HTTPMethodHandler("HTTPGetHandler", c, p, d, s, l, f) {}
    void BuildResponseHeader() override;
    void HandleSendMetaData(uint32_t flags, ExtendedHeader* info) override;
    int SendRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length) override;

private:
    uint16_t resourceType = WSP_RESPONSE_NO_TYPE;
    uint16_t transferFlags = 0;
    uint64_t dataSize = 0;
    std::string etag;
    bool range = false;
    uint64_t rangeFirst = 0;
    uint64_t rangeLast = 0;
};

class HTTPPostHandler : public HTTPMethodHandler {
public:
    HTTPPostHandler(UHTTPMethodHandler* c, HTTPRegisteredPath* p, HTTPDataSource* d, ISocket* s, IInstanceLog* l,
                    uint32_t f)
        : HTTPMethodHandler("HTTPPostHandler", c, p, d, s, l, f) {}
    void SetContentType(uint32_t resourceType) override;
    void BuildResponseHeader() override;
    void HandleSendMetaData(uint32_t flags, ExtendedHeader* info) override;
    int SendRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length) override;

private:
    uint16_t resourceType = WSP_RESPONSE_NO_TYPE;
    uint16_t transferFlags = 0;
    uint64_t dataSize = 0;
};

class HTTPWebdavHandler : public HTTPMethodHandler {
public:
    HTTPWebdavHandler(UHTTPMethodHandler* c, HTTPRegisteredPath* p, HTTPDataSource* d, ISocket* s, IInstanceLog* l,
                      uint32_t f, uint16_t messageType)
        : HTTPMethodHandler("HTTPWebdavHandler", c, p, d, s, l, f), messageType(messageType) {}
    void BuildResponseHeader() override;
    void HandleSendMetaData(uint32_t flags, ExtendedHeader* info) override;
    int SendRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length) override;

private:
    uint16_t messageType;
    bool metaDataReceived = false;
    uint16_t resourceType = WSP_RESPONSE_NO_TYPE;
    uint16_t transferFlags = 0;
    uint64_t dataSize = 0;
};

class HTTPOptionsHandler : public HTTPMethodHandler {
public:
    HTTPOptionsHandler(UHTTPMethodHandler* c, HTTPRegisteredPath* p, HTTPDataSource* d, ISocket* s, IInstanceLog* l,
                       uint32_t f)
        : HTTPMethodHandler("HTTPOptionsHandler", c, p, d, s, l, f) {}
    void BuildResponseHeader() override;
    void HandleSendMetaData(uint32_t flags, ExtendedHeader* info) override;
    int SendRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length) override;
};

// The plug-in gets the raw request and writes the raw answer.
class HTTPPassthroughHandler : public HTTPMethodHandler {
public:
    HTTPPassthroughHandler(UHTTPMethodHandler* c, HTTPRegisteredPath* p, HTTPDataSource* d, ISocket* s, IInstanceLog* l,
                           uint32_t f, bool isTls)
        : HTTPMethodHandler("HTTPPassthroughHandler", c, p, d, s, l, f), isTls(isTls) {}
    void BuildResponseHeader() override {}
    void HandleSendMetaData(uint32_t flags, ExtendedHeader* info) override;
    void HandleSend(uint32_t length, const uint8_t* data) override;
    void Recv(uint32_t size) override;
    void HandleClosed(ExtendedHeader* info) override;
    int SendRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length) override;
    void SocketRecvResult(uint8_t* data, size_t length) override;
    void SocketShutdown() override;
    bool AppResponse(uint16_t type, uint32_t flags, const uint8_t* data, uint32_t length) override;

private:
    std::vector<uint8_t> raw;
    size_t rawPos = 0;
    size_t prefix = 0;
    bool isTls;
    bool keepOffered = false; // the plug-in closed with WSP_CLOSED_KEEP_CONNECTION
};

// The settings of a websocket's socket: none matter, but the websocket client asks for them.
class HTTPWebsocketContext : public ISocketContext {
public:
    void SetDtls(bool) override {}
    void SetServerCertificate(const uint8_t*, size_t, const char*) override {}
    void SetClientCertificate(const uint8_t*, size_t, const char*) override {}
    const uint8_t* GetCertificateFingerprint(size_t* length) override {
        if (length) *length = 0;
        return nullptr;
    }
    void DisableClientCertificate() override {}
    void SetALPNProcotols(const char* const*) override {}
    void SetTlsProfile(int) override {}
};

// A websocket on a path of a plug-in: checks the upgrade, asks the plug-in, answers the handshake
// and then runs the framing with a server-mode websocket client over the connection's socket,
// relaying whole messages between it and the plug-in.
class HTTPWebsocketHandler : public HTTPMethodHandler,
                             public UWebsocketClient,
                             public UWebserverWebsocket,
                             public ISocket,
                             public ISocketProvider {
public:
    HTTPWebsocketHandler(UHTTPMethodHandler* c, HTTPRegisteredPath* p, HTTPDataSource* d, ISocket* s, IInstanceLog* l,
                         uint32_t f)
        : HTTPMethodHandler("HTTPWebsocketHandler", c, p, d, s, l, f) {}
    ~HTTPWebsocketHandler() override;

    // HTTPMethodHandler
    void BuildResponseHeader() override {}
    void HandleSendMetaData(uint32_t, ExtendedHeader*) override {}
    int SendRequest(HTTPLib::HTTPParser* parser, const uint8_t* data, size_t length) override;
    void SocketSendResult() override;
    void SocketRecvResult(uint8_t* data, size_t length) override;
    void SocketShutdown() override;
    bool AppResponse(uint16_t type, uint32_t flags, const uint8_t* data, uint32_t length) override;
    bool WebsocketMessage(uint16_t type, uint16_t flags, const uint8_t* data, uint32_t length) override;
    void Close() override;

    // UWebserverWebsocket
    void Ping() override;

    // UWebsocketClient
    void WebsocketConnectComplete(IWebsocketClient*) override {}
    void WebsocketCloseComplete(IWebsocketClient* client, int reason) override;
    void WebsocketSendResult(IWebsocketClient* client) override;
    void WebsocketRecvResult(IWebsocketClient* client, void* buffer, size_t length, bool text,
                             bool isFragment) override;
    void* WebsocketRecvBuffer(IWebsocketClient* client, size_t length) override;
    void WebsocketRecvCanceled(IWebsocketClient* client, void* buffer) override;
    void WebsocketPongReceived(IWebsocketClient*) override { pingPending = false; }

    // ISocketProvider: the websocket client's socket is this handler.
    ISocketContext* CreateSocketContext(IInstanceLog*) override { return new HTTPWebsocketContext(); }
    ISocket* CreateSocket(IIoMux*, USocket* user, IInstanceLog*, bool, ISocketContext*) override {
        socketUser = user;
        return this;
    }
    ISocket* UpgradeToTLSSocket(ISocket*, IIoMux*, USocket*, IInstanceLog*, ISocketContext*) override {
        return nullptr;
    }
    ISocket* AllocateSocket(IIoMux*, USocket*, IInstanceLog*) override { return nullptr; }

    // ISocket: passed to the connection's socket.
    void Connect(const char*, const char*) override {}
    void Bind(const char*, uint16_t) override {}
    void Bind(const char*, uint16_t, bool) override {}
    void GetRemoteAddress(char*, uint32_t, uint16_t*) override {}
    void Listen() override {}
    void Accept(USocket*) override {}
    void Shutdown() override;
    void Send(const void* data, size_t length) override;
    void Recv(void* buffer, size_t length, bool recvPartial) override;
    void SetQoS(int) override {}
    void ReplaceUser(USocket*, bool*, const char**, const char**) override {}
    void SetPeerAddress(const char*) override {}

private:
    void SendToPlugin(uint16_t type, uint16_t flags, const void* data, uint32_t length);
    void Accepted();

    USocket* socketUser = nullptr;
    std::unique_ptr<IWebsocketClient> client;
    std::string key;
    bool handshakeSending = false;
    bool pingPending = false;
    bool pingTimedOut = false;
    bool closeReported = false;
    // Per socket send of the client, the empty sends after it: they complete with it.
    std::deque<int> sendExtras;
    // While the plug-in decides, a one-byte receive notices a browser that leaves; its byte (if
    // one comes) is the first the websocket client reads.
    void Probe();
    bool probeOutstanding = false;
    bool probeHeld = false;
    std::vector<uint8_t> probe;      // one byte; the connection takes it over if the request ends first
    uint8_t* clientBuffer = nullptr; // a receive of the client waiting for the probe
    size_t clientLength = 0;
    bool clientPartial = false;
    bool prefixed = false; // the outstanding receive fills clientBuffer after the probe's byte
};

// The body length of a request message: in the flags for plug-ins of version 0, as an item from
// version 1 on.
inline void add_body_length(ExtendedHeader& header, uint16_t version, bool chunked, uint64_t contentLength,
                            uint32_t* flags) {
    if (version == 0) {
        *flags = chunked ? 0xFFFFFFFF : static_cast<uint32_t>(contentLength);
        return;
    }
    *flags = 0;
    if (chunked)
        header.SetChunkEncodedTransfer(true);
    else
        header.SetDataSize(contentLength);
}

// "Content-Type" text of a resource type; null for WSP_RESPONSE_NO_TYPE.
const char* ws_content_type(uint32_t resourceType);
