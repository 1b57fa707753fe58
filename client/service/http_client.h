#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/core/iomux.h"
#include "client/core/istd_list.h"
#include "client/service/dns.h"
#include "client/service/httplib.h"
#include "client/service/httpproxy.h"
#include "client/service/socket.h"

class IHTTPClient;

// Request types of IHTTPClient::SetRequestType.
enum : uint32_t {
    HTTP_CLIENT_GET = 0,
    HTTP_CLIENT_POST = 1,
    HTTP_CLIENT_PUT = 2,
    HTTP_CLIENT_DELETE = 3,
    HTTP_CLIENT_HEAD = 4,
    HTTP_CLIENT_OPTIONS = 5,
    HTTP_CLIENT_TRACE = 6,
    HTTP_CLIENT_PROPFIND = 7,
    HTTP_CLIENT_MKCOL = 8,
    HTTP_CLIENT_COPY = 9,
    HTTP_CLIENT_MOVE = 10,
    HTTP_CLIENT_LOCK = 11,
    HTTP_CLIENT_UNLOCK = 12,
    HTTP_CLIENT_PROPPATCH = 13,
    HTTP_CLIENT_PATCH = 14,
};

// The content length of SetRequestType that asks for a chunked request body.
constexpr uint64_t HTTP_CLIENT_CHUNKED = 0xFFFFFFFF;

// Reasons of UHTTPClient::HTTPClientShutdown.
enum http_shutdown_reason_t : uint32_t {
    HTTP_SHUTDOWN_NORMAL = 0,
    HTTP_SOCKET_LOST = 1,
    HTTP_ADDRESS_INVALID = 2,
    HTTP_SOCKET_ERROR = 3,
    HTTP_CONNECT_FAILED = 4,
    HTTP_BYTE_STREAM_BROKEN = 5,
    HTTP_UNHANDLED_HTTP_RESULT = 6,
    HTTP_FAILURE = 7,
    HTTP_AUTHENTICATION_FAILED = 8,
    HTTP_NOT_FOUND = 9,
    HTTP_BAD_REQUEST = 10,
    HTTP_INTERNAL_SERVER_ERROR = 11,
    HTTP_CONNECTION_REFUSED = 12,
    HTTP_SERVICE_UNAVAILABLE = 13,
    HTTP_SHUTDOWN_TIMEOUT = 14,
};
const char* http_shutdown_reason_text(uint32_t reason);

// Results of IHTTPClient::GetHTTPResult.
enum http_result_t : uint32_t {
    HTTP_RESULT_OK = 0,
    HTTP_RESULT_NOT_FOUND = 1,
    HTTP_RESULT_BAD_REQUEST = 2,
    HTTP_RESULT_REDIRECT = 3,
    HTTP_RESULT_SERVER_ERROR = 4,
    HTTP_RESULT_UNAUTHORIZED = 5,
    HTTP_RESULT_SERVICE_UNAVAILABLE = 6,
    HTTP_RESULT_OTHER = 7,
};

// Flags of IHTTPClient::AddHandledResults: responses handed to the user instead of ending the
// connection.
constexpr uint32_t HTTP_HANDLE_404 = 0x01;
constexpr uint32_t HTTP_HANDLE_400 = 0x02;
constexpr uint32_t HTTP_HANDLE_500 = 0x04;
constexpr uint32_t HTTP_HANDLE_REDIRECT = 0x08;
constexpr uint32_t HTTP_HANDLE_401 = 0x10;
constexpr uint32_t HTTP_HANDLE_503 = 0x20;
constexpr uint32_t HTTP_HANDLE_406 = 0x40;
constexpr uint32_t HTTP_HANDLE_403 = 0x80;

// Authentication methods the user allows.
constexpr uint32_t HTTP_AUTH_NTLM = 1;
constexpr uint32_t HTTP_AUTH_DIGEST = 2;
constexpr uint32_t HTTP_AUTH_BASIC = 4;
constexpr uint32_t HTTP_AUTH_ALL = 7;

// Redirects followed for one request before it fails.
constexpr unsigned HTTP_CLIENT_MAX_REDIRECTS = 10;

// The user of an HTTP client; every callback comes on the event-loop thread.
class UHTTPClient {
public:
    virtual void HTTPClientConnectComplete(IHTTPClient* client) = 0;
    // The client is offline again and may be connected or deleted.
    virtual void HTTPClientShutdown(IHTTPClient* client, uint32_t reason) = 0;
    // One IHTTPClient::Send is done; its data may be reused.
    virtual void HTTPClientSendResult(IHTTPClient* client) = 0;
    virtual void HTTPClientRecvResult(IHTTPClient* client, void* buffer, size_t length, bool transferComplete) = 0;
    virtual void HTTPClientRecvCanceled(IHTTPClient* client, void* buffer) = 0;
    // The response header is in: code, result, fields and content length can be read.
    virtual void HTTPClientRequestComplete(IHTTPClient* client) = 0;
    // A redirect restarted the request; send it again (a request with a body sends its data).
    virtual void HTTPClientRedirected(IHTTPClient* client, const char* newAddress, const char* newResource,
                                      bool permanent);

protected:
    ~UHTTPClient() = default;
};

// An asynchronous HTTP/1.1 client: one connection, one request at a time, kept alive between
// requests; through the system's proxies (CONNECT), over TLS for https, with Basic, Digest and
// NTLM authentication and redirects.
class IHTTPClient {
public:
    // tlsProvider is needed for https only; dns and context may be null (a resolver is made when
    // a name must be resolved).
    static IHTTPClient* Create(IIoMux* iomux, ISocketProvider* tcpProvider, ISocketProvider* tlsProvider,
                               UHTTPClient* user, IInstanceLog* log, IDns* dns = nullptr,
                               ISocketContext* context = nullptr);

    virtual ~IHTTPClient() = default;
    // user and password may be null or empty; authMethods of HTTP_AUTH_*.
    virtual void Connect(const char* address, const char* user = nullptr, const char* password = nullptr,
                         uint32_t authMethods = HTTP_AUTH_ALL) = 0;
    virtual void Recv(void* buffer, size_t size, bool recvPartial = false) = 0;
    virtual void Send(const void* data, size_t size, bool last) = 0;
    virtual void Shutdown() = 0;
    virtual void Reconnect() = 0;
    virtual void AddHandledResults(uint32_t flags) = 0;
    virtual void SetSendBodyBeforeAuthentication(bool on) = 0;
    // contentLength HTTP_CLIENT_CHUNKED sends the body in chunks.
    virtual void SetRequestType(uint32_t requestType, const char* resourceName, uint64_t contentLength = 0,
                                const char* contentType = nullptr) = 0;
    virtual void SetCustomHeaderField(const char* field, const char* value) = 0;
    virtual uint32_t GetHTTPResult() = 0;
    virtual uint32_t GetResponseCode() = 0;
    virtual const char* GetResponseCodeDescription() = 0;
    virtual uint64_t GetContentLength(bool* chunked) = 0;
    virtual uint64_t GetHeaderFieldCount(const char* field) = 0;
    virtual const char* GetHeaderFieldValue(const char* field, uint64_t index) = 0;
    virtual bool IsConnected() = 0;
    virtual void SetUser(UHTTPClient* user) = 0;
    virtual void SetTimeout(uint32_t ms) = 0;
    // NTLMv1 and LM responses to a challenge without extended session security: they let a
    // listener recover the password, so they are off unless the user's "ntlm_v1" setting of the
    // proxy configuration (HttpNtlmV1Allowed) turns them on. A call here overrides that setting.
    virtual void SetAllowNtlmV1(bool on) = 0;
};
