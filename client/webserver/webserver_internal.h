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
    void ReceiveHeader();
    // false: the message broke the protocol and the plug-in connection is to be closed.
    bool Dispatch(uint32_t connectionId, uint16_t type, uint32_t flags, uint8_t* data, uint32_t length);
    bool Register(uint16_t type, const uint8_t* data, uint32_t length);
    bool SetAuthConfig(const uint8_t* data, uint32_t length);

    ISocket* socket = nullptr;
    std::vector<uint8_t> body;
    std::unique_ptr<WebserverMessage> sendMessage;
    std::unique_ptr<WebserverMessage> recvMessage;
    istd::list<HTTPRegisteredPath> registeredPaths;
    int receiveState = 1;
    istd::list<HTTPConnection> connections;
    bool closed = false;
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
};

// One accepted HTTP or HTTPS connection: reads requests, answers what the server answers itself
// and hands every other request to a method handler.
class HTTPConnection : public USocket,
                       public UHTTPMethodHandler,
                       public HTTPLib::UHTTPParser,
                       public btree,
                       public istd::listElement<HTTPConnection>,
                       public UIoExec {
public:
    HTTPConnection(Webserver* webserver, IInstanceLog* log, uint32_t id, bool isTls, bool tlsUpgrade, bool isLocal);
    ~HTTPConnection() override;

    // USocket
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

    // UHTTPParser
    bool HTTPParserRequestLine(HTTPLib::HTTPParser* parser) override;

    // Leftover bytes of a pipelined request, processed from the loop.
    void IoExec(void* context) override;

    void TryClose();
    void DataSourceClosed();
    void ShutdownTimeout();
    HTTPMethodHandler* MethodHandler() const { return methodHandler.get(); }
    uint32_t id;

private:
    void Receive();
    void Process(uint8_t* data, size_t length);
    void CreateMethodHandler(uint8_t* data, size_t length);
    void ReleaseDataSource();
    bool PassthroughBound() const;
    void Answer(const char* status, const char* const* lines, const char* body, size_t bodyLength);
    void RedirectToDefaultPath(const char* target);
    void RedirectToHttps();
    void ShutdownSocket();
    // The request target after the registered path, by path components.
    std::string RelativePath(const char* target, const HTTPRegisteredPath* path) const;

    Webserver* webserver;
    IInstanceLog* log;
    ISocket* socket = nullptr;
    HTTPLib::HTTPParser parser;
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
    std::vector<uint8_t> receiveBuffer;
    std::vector<uint8_t> leftover; // bytes of the next request that came with the last one
    uint32_t flags = 0;
    uint32_t initialFlags = 0;
    // Who made each socket send still unconfirmed: a handler's serial, 0 for the connection.
    std::deque<uint32_t> sendOwners;
    uint32_t handlerSerial = 0;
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
    bool AppResponse(uint16_t type, uint32_t flags, const uint8_t* data, uint32_t length);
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
    void SendHeader();
    void Complete(bool close, const HTTPLib::HTTPResultCode* status = nullptr);
    void AnswerControl(uint32_t type);
    void OnRequestUserPasswordResultRefused();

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

private:
    std::vector<uint8_t> raw;
    size_t rawPos = 0;
    size_t prefix = 0;
    bool isTls;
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
