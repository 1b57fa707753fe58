#pragma once

#include "client/webserver/webserver_message_handler.h"

// The request handlers of every HTTP kind: GET, POST, PUT, passthrough, OPTIONS and the WebDAV kinds.
// Each joins the common base (or the WebDAV base) with its interface and hands the interface to its
// user. The user deletes the interface in or after its CloseComplete.

// The interface operations every kind shares, forwarded to the base.
#define WEBSERVER_HANDLER_COMMON(Base)                                                                                 \
    uint32_t GetConnectionId() override {                                                                              \
        return ConnectionId();                                                                                         \
    }                                                                                                                  \
    const char* GetResourceName() override {                                                                           \
        return ResourceName();                                                                                         \
    }                                                                                                                  \
    const char* GetRegisteredPathForRequest() override {                                                               \
        return RegisteredPathForRequest();                                                                             \
    }                                                                                                                  \
    const char* GetRequestHeaderField(const char* name) override {                                                     \
        return RequestHeaderField(name);                                                                               \
    }                                                                                                                  \
    const char* GetRemoteAddress() override {                                                                          \
        return RemoteAddress();                                                                                        \
    }                                                                                                                  \
    uint16_t GetRemotePort() override {                                                                                \
        return RemotePort();                                                                                           \
    }                                                                                                                  \
    bool IsEncryptedConnection() override {                                                                            \
        return EncryptedConnection();                                                                                  \
    }                                                                                                                  \
    IDigestAuthenticator* GetDigestAuthenticator() override {                                                          \
        return DigestAuthenticator();                                                                                  \
    }                                                                                                                  \
    void Cancel(uint32_t reason) override {                                                                            \
        Base::Cancel(reason);                                                                                          \
    }                                                                                                                  \
    void Send(const void* data, size_t length) override {                                                              \
        Base::Send(data, length);                                                                                      \
    }                                                                                                                  \
    void SendStatic(const void* data, size_t length) override {                                                        \
        Base::SendStatic(data, length);                                                                                \
    }                                                                                                                  \
    void Close() override {                                                                                            \
        Base::Close();                                                                                                 \
    }

#define WEBSERVER_HANDLER_ANSWER(Base)                                                                                 \
    void SetTransferInfo(uint16_t resourceType, uint64_t dataSize, uint16_t flags = 0, const char* etag = nullptr)     \
        override {                                                                                                     \
        Base::SetTransferInfo(resourceType, dataSize, flags, etag);                                                    \
    }                                                                                                                  \
    void SetStatusCode(uint32_t code, const char* description = nullptr) override {                                    \
        Base::SetStatusCode(code, description);                                                                        \
    }                                                                                                                  \
    void AddResponseHeaderField(const char* name, const char* value) override {                                        \
        WebserverMessageHandler::AddResponseHeaderField(name, value);                                                  \
    }

#define WEBSERVER_HANDLER_BODY                                                                                         \
    void Recv(void* buffer, size_t length) override {                                                                  \
        WebserverMessageHandler::Recv(buffer, length);                                                                 \
    }                                                                                                                  \
    uint64_t GetDataSize() override {                                                                                  \
        return DataSize();                                                                                             \
    }                                                                                                                  \
    bool IsChunked() override {                                                                                        \
        return Chunked();                                                                                              \
    }

class WebserverGetHandler : public WebserverMessageHandler, public IWebserverGet {
public:
    WebserverGetHandler(UWebserverMessageHandler* plugin, uint32_t connectionId, std::unique_ptr<uint8_t[]> request,
                        const WebserverRequestItems& items, const char* registeredPathForRequest, IInstanceLog* log,
                        uint16_t protocolVersion);

    void SetUser(UWebserverGet* user) { this->user = user; }
    void StartRequest() override;

    WEBSERVER_HANDLER_COMMON(WebserverMessageHandler)
    WEBSERVER_HANDLER_ANSWER(WebserverMessageHandler)
    const char* GetETag() override { return etag; }
    uint32_t GetRangeCount() override { return items.rangeCount; }
    IWebserverGetRange* GetRange(uint32_t idx) override;
    bool IsSysClient() override { return SysClient(); }
    void SetTransferRange(uint64_t first, uint64_t end) override {
        WebserverMessageHandler::SetTransferRange(first, end);
    }
    void ForceDownloadResponse(const char* fileName) override { ForceDownload("WebserverGetHandler", fileName); }

private:
    void SendResult() override;
    void CloseComplete() override;

    UWebserverGet* user = nullptr;
    const char* etag = nullptr;
    IWebserverGetRange range;
};

class WebserverPostHandler : public WebserverMessageHandler, public IWebserverPost {
public:
    WebserverPostHandler(UWebserverMessageHandler* plugin, uint32_t connectionId, std::unique_ptr<uint8_t[]> request,
                         uint64_t bodyLength, const WebserverRequestItems& items, const char* registeredPathForRequest,
                         IInstanceLog* log, uint16_t protocolVersion);

    void SetUser(UWebserverPost* user) { this->user = user; }
    void StartRequest() override;

    WEBSERVER_HANDLER_COMMON(WebserverMessageHandler)
    WEBSERVER_HANDLER_ANSWER(WebserverMessageHandler)
    WEBSERVER_HANDLER_BODY
    bool IsSysClient() override { return SysClient(); }
    void ForceDownloadResponse(const char* fileName) override { ForceDownload("WebserverPostHandler", fileName); }

private:
    void SendResult() override;
    void* RecvBuffer(size_t length) override;
    void RecvResult(void* buffer, size_t length) override;
    void RecvCanceled(void* buffer) override;
    void CloseComplete() override;

    UWebserverPost* user = nullptr;
};

class WebserverPutHandler : public WebserverWebdavMessageHandler, public IWebserverPut {
public:
    WebserverPutHandler(UWebserverMessageHandler* plugin, uint32_t connectionId, std::unique_ptr<uint8_t[]> request,
                        uint64_t bodyLength, const WebserverRequestItems& items, const char* registeredPathForRequest,
                        IInstanceLog* log, uint16_t protocolVersion);

    void SetUser(UWebserverPut* user) { this->user = user; }
    void StartRequest() override;

    WEBSERVER_HANDLER_COMMON(WebserverWebdavMessageHandler)
    WEBSERVER_HANDLER_ANSWER(WebserverWebdavMessageHandler)
    WEBSERVER_HANDLER_BODY
    bool IsSysClient() override { return SysClient(); }
    void SetResultCode(uint32_t result, uint64_t dataSize) override {
        WebserverWebdavMessageHandler::SetResultCode(result, dataSize);
    }

private:
    void SendResult() override;
    void* RecvBuffer(size_t length) override;
    void RecvResult(void* buffer, size_t length) override;
    void RecvCanceled(void* buffer) override;
    void CloseComplete() override;

    UWebserverPut* user = nullptr;
};

class WebserverPassthroughHandler : public WebserverMessageHandler, public IWebserverPassthrough {
public:
    WebserverPassthroughHandler(UWebserverMessageHandler* plugin, uint32_t connectionId,
                                std::unique_ptr<uint8_t[]> request, const WebserverRequestItems& items,
                                const char* registeredPathForRequest, IInstanceLog* log, uint16_t protocolVersion);

    void SetUser(UWebserverPassthrough* user) { this->user = user; }
    void StartRequest() override;

    WEBSERVER_HANDLER_COMMON(WebserverMessageHandler)
    void Recv(void* buffer, size_t length) override { WebserverMessageHandler::Recv(buffer, length); }
    void CloseKeepingConnection() override;

private:
    void SendResult() override;
    void* RecvBuffer(size_t length) override;
    void RecvResult(void* buffer, size_t length) override;
    void RecvCanceled(void* buffer) override;
    void CloseComplete() override;

    UWebserverPassthrough* user = nullptr;
};

class WebserverOptionsHandler : public WebserverWebdavMessageHandler, public IWebserverOptions {
public:
    WebserverOptionsHandler(UWebserverMessageHandler* plugin, uint32_t connectionId, std::unique_ptr<uint8_t[]> request,
                            uint64_t bodyLength, const WebserverRequestItems& items,
                            const char* registeredPathForRequest, IInstanceLog* log, uint16_t protocolVersion);

    void SetUser(UWebserverOptions* user) { this->user = user; }
    void StartRequest() override;

    WEBSERVER_HANDLER_COMMON(WebserverWebdavMessageHandler)
    WEBSERVER_HANDLER_ANSWER(WebserverWebdavMessageHandler)
    void SetResultCode(uint32_t result, uint64_t dataSize) override {
        WebserverWebdavMessageHandler::SetResultCode(result, dataSize);
    }
    void SetSupportedRequests(uint32_t requestList) override;

private:
    void SendResult() override;
    void CloseComplete() override;

    UWebserverOptions* user = nullptr;
};

// The WebDAV kinds with a request body: PROPFIND, PROPPATCH, LOCK.
#define WEBSERVER_WEBDAV_BODY_HANDLER(Kind)                                                                            \
    class Webserver##Kind##Handler : public WebserverWebdavMessageHandler, public IWebserver##Kind {                   \
    public:                                                                                                            \
        Webserver##Kind##Handler(UWebserverMessageHandler* plugin, uint32_t connectionId,                              \
                                 std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,                              \
                                 const WebserverRequestItems& items, const char* registeredPathForRequest,             \
                                 IInstanceLog* log, uint16_t protocolVersion);                                         \
        void SetUser(UWebserver##Kind* user) { this->user = user; }                                                    \
        void StartRequest() override;                                                                                  \
        WEBSERVER_HANDLER_COMMON(WebserverWebdavMessageHandler)                                                        \
        WEBSERVER_HANDLER_ANSWER(WebserverWebdavMessageHandler)                                                        \
        WEBSERVER_HANDLER_BODY                                                                                         \
        void SetResultCode(uint32_t result, uint64_t dataSize) override {                                              \
            WebserverWebdavMessageHandler::SetResultCode(result, dataSize);                                            \
        }                                                                                                              \
                                                                                                                       \
    private:                                                                                                           \
        void SendResult() override;                                                                                    \
        void* RecvBuffer(size_t length) override;                                                                      \
        void RecvResult(void* buffer, size_t length) override;                                                         \
        void RecvCanceled(void* buffer) override;                                                                      \
        void CloseComplete() override;                                                                                 \
        UWebserver##Kind* user = nullptr;                                                                              \
    };

// The WebDAV kinds without a request body: MKCOL, MOVE (with SetLocation), COPY, DELETE, UNLOCK.
#define WEBSERVER_WEBDAV_PLAIN_HANDLER(Kind, Extra)                                                                    \
    class Webserver##Kind##Handler : public WebserverWebdavMessageHandler, public IWebserver##Kind {                   \
    public:                                                                                                            \
        Webserver##Kind##Handler(UWebserverMessageHandler* plugin, uint32_t connectionId,                              \
                                 std::unique_ptr<uint8_t[]> request, uint64_t bodyLength,                              \
                                 const WebserverRequestItems& items, const char* registeredPathForRequest,             \
                                 IInstanceLog* log, uint16_t protocolVersion);                                         \
        void SetUser(UWebserver##Kind* user) { this->user = user; }                                                    \
        void StartRequest() override;                                                                                  \
        WEBSERVER_HANDLER_COMMON(WebserverWebdavMessageHandler)                                                        \
        WEBSERVER_HANDLER_ANSWER(WebserverWebdavMessageHandler)                                                        \
        void SetResultCode(uint32_t result, uint64_t dataSize) override {                                              \
            WebserverWebdavMessageHandler::SetResultCode(result, dataSize);                                            \
        }                                                                                                              \
        Extra                                                                                                          \
                                                                                                                       \
            private : void                                                                                             \
                      SendResult() override;                                                                           \
        void CloseComplete() override;                                                                                 \
        UWebserver##Kind* user = nullptr;                                                                              \
    };

#define WEBSERVER_HANDLER_LOCATION                                                                                     \
    void SetLocation(const char* url) override {                                                                       \
        AddResponseHeaderField("Location", url);                                                                       \
    }

WEBSERVER_WEBDAV_BODY_HANDLER(Propfind)
WEBSERVER_WEBDAV_BODY_HANDLER(Proppatch)
WEBSERVER_WEBDAV_BODY_HANDLER(Lock)
WEBSERVER_WEBDAV_PLAIN_HANDLER(MkCol, WEBSERVER_HANDLER_LOCATION)
WEBSERVER_WEBDAV_PLAIN_HANDLER(Move, WEBSERVER_HANDLER_LOCATION)
WEBSERVER_WEBDAV_PLAIN_HANDLER(Copy, )
WEBSERVER_WEBDAV_PLAIN_HANDLER(Delete, )
WEBSERVER_WEBDAV_PLAIN_HANDLER(Unlock, )

#undef WEBSERVER_WEBDAV_BODY_HANDLER
#undef WEBSERVER_WEBDAV_PLAIN_HANDLER
#undef WEBSERVER_HANDLER_LOCATION
