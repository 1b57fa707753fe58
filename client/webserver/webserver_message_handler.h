#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/core/btree.h"
#include "client/webserver/webserver_internal.h" // the connection flags of a request
#include "client/webserver/webserver_plugin.h"
#include "client/webserver/webserver_plugin_wire.h"

class IInstanceLog;

// The plug-in side of one forwarded request, for the life of that request: the service reads the
// request and writes the answer through the handler's IWebserver<Kind>, and hears of progress
// through its UWebserver<Kind>.

enum msg_handler_type_t : int32_t {
    MSG_HANDLER_GET = 0,
    MSG_HANDLER_POST = 1,
    MSG_HANDLER_COPY = 2,
    MSG_HANDLER_DELETE = 3,
    MSG_HANDLER_MKCOL = 4,
    MSG_HANDLER_MOVE = 5,
    MSG_HANDLER_PUT = 6,
    MSG_HANDLER_PROPFIND = 7,
    MSG_HANDLER_OPTIONS = 8,
    MSG_HANDLER_LOCK = 9,
    MSG_HANDLER_UNLOCK = 10,
    MSG_HANDLER_PROPPATCH = 11,
    MSG_HANDLER_WEBSOCKET = 12,
    MSG_HANDLER_PASSTHROUGH = 13,
    MSG_HANDLER_SET_CERTIFICATE = 14,
};
const char* msg_handler_type_name(int32_t type);

// The frames of the plug-in connection a handler talks on.
class IPluginFrameSender {
public:
    virtual void SendFrame(const char* senderName, uint32_t connectionId, uint16_t type, uint32_t flags,
                           const void* data, size_t size) = 0;
    // A frame whose body outlives the connection: not copied when it waits.
    virtual void SendFrameStatic(const char* senderName, uint32_t connectionId, uint16_t type, uint32_t flags,
                                 const void* data, size_t size) {
        SendFrame(senderName, connectionId, type, flags, data, size);
    }

protected:
    ~IPluginFrameSender() = default;
};

class WebserverMessageHandler;

// The plug-in's services to its handlers.
class UWebserverMessageHandler {
public:
    // Enters the handler into the plug-in's tree of accepted requests, under its connection id.
    virtual void RegisterHandler(WebserverMessageHandler* handler) = 0;
    virtual void UnregisterHandler(WebserverMessageHandler* handler) = 0;
    virtual const char* GetWebRoot() = 0;
    virtual IPluginFrameSender* GetFrameSender() = 0;
    // A new digest authenticator for the handler's request, owned by the caller.
    virtual IDigestAuthenticator* GetDigestAuthenticator(WebserverMessageHandler* handler) = 0;

protected:
    ~UWebserverMessageHandler() = default;
};

// What every request kind shares. Kinds derive from it and from their interface.
class WebserverMessageHandler : public btree {
public:
    // request: the received request body (owned now; the items point into it).
    WebserverMessageHandler(UWebserverMessageHandler* plugin, const char* kindName, msg_handler_type_t kind,
                            uint32_t connectionId, std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,
                            const WebserverRequestItems& items, const char* registeredPathForRequest, IInstanceLog* log,
                            uint16_t protocolVersion);
    ~WebserverMessageHandler() override;
    WebserverMessageHandler(const WebserverMessageHandler&) = delete;
    WebserverMessageHandler& operator=(const WebserverMessageHandler&) = delete;

    // Keyed by connection id (the key is a const uint32_t*).
    int compare(const void* key) const override;
    int compare(const btree* node) const override;

    // ---- What the plug-in calls ----
    // The request's header fields: pairs of name NUL value NUL, pointing into the request body.
    void SetRequestHeaderFields(const char* block, size_t length);
    // The buffer into which the body of an arriving WSM_RECV_RESULT of that length is read.
    virtual void* GetUserBuffer(size_t length);
    // A frame for this request; data is the body read into GetUserBuffer's buffer (or null).
    void HandleMessage(uint16_t type, void* data, size_t length);
    // A WSM_WEBSOCKET_MESSAGE (flags: websocket type low, websocket flags high); only websockets
    // take them.
    virtual void HandleWebsocketMessage(uint32_t flags, void* data, size_t length);
    // The plug-in's connection ended; a handler without user deletes itself.
    virtual void WebserverPluginWillClose(uint32_t reason);
    // Hands the interface to the user's AcceptComplete.
    virtual void StartRequest() = 0;
    void MarkAccepted() {
        registered = true;
        hasUser = true;
    }
    bool HasUser() const { return hasUser; }
    // A handler that serves the plug-in itself: the plug-in's end deletes it.
    void MarkWithoutUser() { hasUser = false; }
    bool IsRegistered() const { return registered; }
    void MarkUnregistered() { registered = false; }
    msg_handler_type_t Kind() const { return kind; }
    const char* KindName() const { return kindName; }

    // ---- The common operations of the interfaces ----
    uint32_t ConnectionId() const { return connectionId; }
    const char* ResourceName() const { return resourceName.c_str(); }
    const char* RegisteredPathForRequest() const { return registeredPathForRequest.c_str(); }
    const char* RequestHeaderField(const char* name) const;
    const char* RemoteAddress() const { return remoteAddress.empty() ? nullptr : remoteAddress.c_str(); }
    uint16_t RemotePort() const { return remotePort; }
    bool EncryptedConnection() const { return (connectionFlags & CONNECTION_FLAG_TLS) != 0; }
    bool SysClient() const { return (connectionFlags & CONNECTION_FLAG_SYSCLIENT) != 0; }
    uint64_t DataSize() const { return bodyLength == WS_UNKNOWN_LENGTH ? 0 : bodyLength; }
    bool Chunked() const { return bodyLength == WS_UNKNOWN_LENGTH; }
    IDigestAuthenticator* DigestAuthenticator();
    // Web root, registered path and resource name joined by single "/": what a digest covers.
    std::string GetRequestUri() const;

    virtual void SetTransferInfo(uint16_t resourceType, uint64_t dataSize, uint16_t flags, const char* etag);
    virtual void SetStatusCode(uint32_t code, const char* description);
    void AddResponseHeaderField(const char* name, const char* value);
    virtual void Send(const void* data, size_t length);
    // Bytes that outlive the plug-in's connection go as a view, not a copy.
    virtual void SendStatic(const void* data, size_t length);
    void Recv(void* buffer, size_t length);
    virtual void Cancel(uint32_t reason);
    virtual void Close() { Close(true); }
    // notify: send WSM_MESSAGE_HANDLER_CLOSED at once when nothing is outstanding.
    void Close(bool notify);
    void SetTransferRange(uint64_t first, uint64_t last);
    void ForceDownload(const char* className, const char* fileName);

protected:
    // The user's callbacks of the kind.
    virtual void SendResult() {}
    virtual void* RecvBuffer(size_t length) {
        (void)length;
        return nullptr;
    }
    virtual void RecvResult(void* buffer, size_t length) { (void)buffer, (void)length; }
    virtual void RecvCanceled(void* buffer) { (void)buffer; }
    // Clears the user and calls its CloseComplete, which deletes the interface.
    virtual void CloseComplete() {}

    // Sends the pending meta data as WSM_SEND_META_DATA (flags 0), when there are any.
    void FlushMetaData();
    void SendFrame(uint16_t type, uint32_t flags, const void* data, size_t size);
    void SendBody(const void* data, size_t length, bool bodyStatic);
    bool IsClosing() const { return closing; }
    // A handler that serves one exchange after another starts the next one.
    void Reopen() { closing = false; }
    // The flags of the WSM_MESSAGE_HANDLER_CLOSED that ends the request.
    uint32_t closedFlags = 0;

    IInstanceLog* log;
    UWebserverMessageHandler* plugin;
    const uint16_t protocolVersion;
    WebserverResponseItems response;
    const WebserverRequestItems items;

private:
    const char* kindName;
    const msg_handler_type_t kind;
    const uint32_t connectionId;
    std::string resourceName;
    std::string registeredPathForRequest;
    uint64_t bodyLength;
    uint32_t sendsOutstanding = 0;
    bool receivePending = false;
    std::vector<std::pair<const char*, const char*>> requestFields;
    void* userBuffer = nullptr;
    size_t userBufferLength = 0;
    bool registered = false;
    bool closing = false;
    bool hasUser = false;
    uint32_t connectionFlags;
    std::unique_ptr<uint8_t[]> request;
    std::string remoteAddress;
    uint16_t remotePort = 0;
    std::unique_ptr<IDigestAuthenticator> digestAuthenticator;
};

// The WebDAV kinds, PUT and OPTIONS: answers by result code, which webservers of protocol version 0
// and 1 understand without status codes.
class WebserverWebdavMessageHandler : public WebserverMessageHandler {
public:
    using WebserverMessageHandler::WebserverMessageHandler;

    void SetResultCode(uint32_t result, uint64_t dataSize);
    void SetTransferInfo(uint16_t resourceType, uint64_t dataSize, uint16_t flags, const char* etag) override;
    void SetStatusCode(uint32_t code, const char* description) override;
    void Send(const void* data, size_t length) override;
    void SendStatic(const void* data, size_t length) override;
    void Cancel(uint32_t reason) override;
    void Close() override;

private:
    // Towards an old webserver: puts a pending result into the meta data.
    void PutPendingResult();

    bool resultPending = false;
    uint64_t resultDataSize = 0;
    uint32_t result = WEBDAV_RESULT_OK;
};
