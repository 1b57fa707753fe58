/*
 * Runs HTTP requests over one connection as a state machine fed by callbacks. Connect leads
 * through the proxy lookup, ChooseProxy, Resolve and Open to SocketConnectComplete, with a CONNECT
 * tunnel in between when a proxy is used. SetRequestType prepares a request, the first Send puts
 * its header out, and the answer is awaited once the socket has confirmed the writes. Pump then
 * moves body bytes from rx or the socket into the one buffer given by Recv. A 401 or a redirect
 * handled here first drains its body and then repeats the request; ReportShutdown tells the user
 * of the end.
 */
#include "client/service/http_client.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <strings.h>
#include <vector>

#include "client/core/base64.h"
#include "client/core/debug.h"
#include "client/core/printf_string.h"
#include "client/core/random.h"
#include "client/core/redact.h"
#include "client/core/str.h"
#include "client/service/http_digest.h"
#include "client/service/ntlm.h"
#include "client/service/uriparser.h"

using namespace HTTPLib;

namespace {

// Indexed by the shutdown reason, so the order must follow the numeric values of the reasons.
const char* const REASON_NAMES[] = {
    "HTTP_SHUTDOWN_NORMAL",       "HTTP_SOCKET_LOST",
    "HTTP_ADDRESS_INVALID",       "HTTP_SOCKET_ERROR",
    "HTTP_CONNECT_FAILED",        "HTTP_BYTE_STREAM_BROKEN",
    "HTTP_UNHANDLED_HTTP_RESULT", "HTTP_FAILURE",
    "HTTP_AUTHENTICATION_FAILED", "HTTP_NOT_FOUND",
    "HTTP_BAD_REQUEST",           "HTTP_INTERNAL_SERVER_ERROR",
    "HTTP_CONNECTION_REFUSED",    "HTTP_SERVICE_UNAVAILABLE",
    "HTTP_SHUTDOWN_TIMEOUT",
};

// Indexed by the request type of SetRequestType, which refuses types beyond the table.
const uint32_t METHOD_OF_TYPE[] = {HTTP_GET,     HTTP_POST,  HTTP_PUT,      HTTP_DELETE,    HTTP_HEAD,
                                   HTTP_OPTIONS, HTTP_TRACE, HTTP_PROPFIND, HTTP_MKCOL,     HTTP_COPY,
                                   HTTP_MOVE,    HTTP_LOCK,  HTTP_UNLOCK,   HTTP_PROPPATCH, HTTP_PATCH};

constexpr size_t RECV_BUFFER_SIZE = 1024;
// The longest chunk size line accepted, its CR LF included.
constexpr size_t CHUNK_LINE_SIZE = 20;
constexpr size_t HOST_BUFFER_SIZE = 48; // 47 characters
// Above the 3000 ms up to which the resolver works with its fallback store.
constexpr int32_t DNS_TIMEOUT = 5000;

// A null text matches nothing.
bool starts_with_nocase(const char* text, const char* prefix) {
    return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Fields whose values never go to the trace.
bool secret_field(const char* line, size_t length) {
    for (const char* name : {"authorization:", "proxy-authorization:", "cookie:"}) {
        size_t n = std::strlen(name);
        if (length >= n && strncasecmp(line, name, n) == 0) return true;
    }
    return false;
}

// The address with a user and password inside it replaced by "***".
std::string mask_address_credentials(const char* address) {
    URIParser u;
    if (!u.Parse(address) || (!u.user.present() && !u.password.present())) return address;
    const char* from = u.user.present() ? u.user.begin : u.password.begin;
    const char* to = u.password.present() ? u.password.end : u.user.end;
    return std::string(address, from) + "***" + std::string(to);
}

} // namespace

const char* http_shutdown_reason_text(uint32_t reason) {
    return reason < sizeof(REASON_NAMES) / sizeof(REASON_NAMES[0]) ? REASON_NAMES[reason] : "<unkown reason id>";
}

// The default repeats the request without data. If it has a body, only the header goes out here,
// and the body has to follow through further Send calls.
void UHTTPClient::HTTPClientRedirected(IHTTPClient* client, const char*, const char*, bool) {
    client->Send(nullptr, 0, false);
}

// One object receives the callbacks of socket, resolver, proxy lookup, event loop and timer, and
// `state` tells which of them still matter. Callbacks into the user may call back into this
// object, so members are brought up to date before the user is called.
class HTTPClient : public IHTTPClient,
                   public USocket,
                   public UDns,
                   public UHTTPProxyLookup,
                   public UIoExec,
                   public UTimer {
public:
    HTTPClient(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, UHTTPClient* user, IInstanceLog* log,
               IDns* dns, ISocketContext* context);
    ~HTTPClient() override;

    void Connect(const char* address, const char* user, const char* password, uint32_t authMethods) override;
    void Recv(void* buffer, size_t size, bool recvPartial) override;
    void Send(const void* data, size_t size, bool last) override;
    void Shutdown() override;
    void Reconnect() override;
    // Flags add up over the life of the client; nothing takes one back.
    void AddHandledResults(uint32_t flags) override { handledResults |= flags; }
    void SetSendBodyBeforeAuthentication(bool on) override { sendBodyBeforeAuthentication = on; }
    void SetRequestType(uint32_t requestType, const char* resourceName, uint64_t contentLength,
                        const char* contentType) override;
    void SetCustomHeaderField(const char* field, const char* value) override;
    uint32_t GetHTTPResult() override;
    uint32_t GetResponseCode() override;
    const char* GetResponseCodeDescription() override;
    uint64_t GetContentLength(bool* chunked) override;
    uint64_t GetHeaderFieldCount(const char* field) override;
    const char* GetHeaderFieldValue(const char* field, uint64_t index) override;
    bool IsConnected() override { return connected; }
    void SetUser(UHTTPClient* u) override { user = u; }
    void SetTimeout(uint32_t ms) override;
    void SetAllowNtlmV1(bool on) override { allowNtlmV1 = on; }

    // USocket
    void SocketConnectComplete(ISocket* socket) override;
    void SocketShutdown(ISocket* socket, socket_shutdown_reason_t reason) override;
    void SocketSendResult(ISocket* socket) override;
    void SocketRecvResult(ISocket* socket, void* buffer, size_t length) override;
    void SocketRecvCanceled(ISocket* socket, void* buffer) override;
    // After a tunnel the state is already CONNECTING here, so the shared path ends in CONNECTED
    // instead of sending another CONNECT.
    void SocketUpgradeToTLSComplete(ISocket* socket) override { SocketConnectComplete(socket); }
    // UDns
    void DnsGetHostByNameResult(const char* addr, bool isIPv6) override;
    // UHTTPProxyLookup
    void HTTPProxyLookupResult(istd::list<HTTPProxy>* list) override;
    // UIoExec: body delivery that does not wait for the socket
    void IoExec(void* context) override;
    // UTimer
    void TimerOnTimeout(ITimer* timer) override;

private:
    // The order matters: Send treats REQUEST_SENT to NTLM_HANDSHAKE as one range of states in
    // which the request body has ended.
    enum State : uint32_t {
        OFFLINE,
        RESOLVING,
        CONNECTING,
        CONNECTING_PROXY,
        CONNECTED,
        SENDING,
        REQUEST_SENT,
        AUTHENTICATING,
        RESPONSE_RECEIVED,
        RECEIVING_BODY,
        RECEIVING_CHUNK,
        READING_CHUNK_SIZE,
        READING_CHUNK_END,
        NTLM_HANDSHAKE,
        RECONNECTING,
        SHUTTING_DOWN,
    };
    // Where an armed socket receive writes.
    enum class RecvInto { None, Header, User, ChunkLine };

    // What a redirected request needs to start again, kept from StartRedirect to RestartRedirect.
    // While it is set, a completed connection goes on with the redirect instead of being reported
    // to the user.
    struct Redirect {
        bool permanent = false;
        // Set by Shutdown, so that neither the end of the drain nor the closing of the socket
        // starts the new request.
        bool cancelled = false;
        // 0: a path relative to the current one, 1: an absolute path on the same server, 2: a full
        // address, which takes a new connection.
        uint32_t kind = 0;
        uint32_t requestType = 0;
        std::string address, resource, contentType;
        uint64_t contentLength = 0;
        std::vector<std::string> customFields;
        std::string user, password;
        uint32_t authMethods = 0;
        // The user's buffer waits here while the old answer is drained; it returns with the
        // restart or is handed back as canceled.
        void* userBuffer = nullptr;
        size_t userSize = 0;
        bool recvPartial = false;
    };

    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void StartTimer();
    void StopTimer() { timer.Cancel(); }
    void Fail(uint32_t reason);
    void ReportShutdown();

    // connection set-up
    void ChooseProxy();
    void NextProxy();
    void Resolve(const char* name, uint16_t port);
    void Open();
    void SendTunnelRequest(bool withCredentials);
    void HandleProxyAnswer(size_t consumed, size_t length);
    const char* HostInUse() const;
    std::string HostField() const;

    // requests
    void BuildRequestHeader();
    void SendRaw(const void* data, size_t length);
    void SendBodyData(const void* data, size_t length);
    void ResendWithAuthorization();
    void ReportSendResults(uint32_t count);
    void ArmHeaderRecv();
    std::string DigestAuthorization();
    void TraceHeader(const char* title, const char* data, size_t length) const;
    void TraceResponse(const char* title) const;

    // responses
    void ParseResponse(size_t length);
    void HandleResponse(size_t bodyOffset, size_t bodyLength);
    void Deliver(uint32_t result);
    void Pump();
    bool PumpChunkLine();
    bool PumpChunkEnd();
    void DeliverUser(size_t length, bool complete);
    void StartDrain(void (HTTPClient::*then)());
    bool HoldRemoteClose();
    void PostExec();
    void LoseAfterBody();

    // authentication and redirects
    void Authenticate();
    void AuthenticateBasic();
    void AuthenticateDigest();
    void AuthenticateNTLMType1();
    void AuthenticateNTLMType3();
    void StartRedirect();
    void FollowRedirect();
    void RestartRedirect();
    void DropCustomFields() { customFields.clear(); }

    IIoMux* iomux;
    IInstanceLog* log;
    UHTTPClient* user;
    ISocketProvider* tcpProvider;
    ISocketProvider* tlsProvider;
    ISocket* socket = nullptr;
    ISocketContext* context;
    IDns* dns;
    std::unique_ptr<IDns> ownDns;

    bool hasBody = false;
    std::vector<std::string> customFields; // "name: value", newest first
    bool connected = false;
    bool recvPartial = false;
    bool tls = false;
    bool chunkedSending = false;
    // Credentials were tried for this request; another 401 then ends it.
    bool authTried = false;
    bool draining = false;
    bool resolvedTwice = false; // the failover resolved the name in use a second time
    bool nameResolved = false;  // the address in use came from the resolver

    uint32_t port = 80;
    std::string host;
    bool hostIsLiteral = false;
    std::string hostAddress; // the server's address text, without brackets
    HTTPProxyLookup proxyLookup;
    istd::list<HTTPProxy>* proxies = nullptr;
    HTTPProxy* currentProxy = nullptr;
    std::string proxyAddress;
    // Also tells a reopened proxy connection to send the credentials with its first CONNECT.
    bool proxyAuthSent = false;
    // This side closed the proxy connection in order to open it again, so the close is not a
    // failed attempt.
    bool proxyReopen = false;
    // Bytes of a 407 body still to be received and dropped.
    uint64_t proxySkip = 0;
    std::unique_ptr<Redirect> redirect;
    unsigned redirectCount = 0;

    std::string userName, password;
    uint32_t authMethods = 0;
    std::optional<bool> allowNtlmV1; // none: the user's setting decides

    uint32_t requestType = 0;
    std::string requestTarget;
    std::string contentType;
    bool sendBodyBeforeAuthentication = false;

    // Digest state, for the connection
    HTTPDigest digest;
    bool authenticatedByNTLM = false;
    bool ntlmRound = false;        // type 1 sent, the challenge awaited
    std::string authorization;     // Basic or NTLM value of the current request
    std::vector<uint8_t> keptBody; // the body as sent, for a retry after 401
    // The request may have to be repeated, so Send copies its body.
    bool keepBody = false;
    bool holdBody = false; // the type 1 round sends no body

    uint32_t lastResult = HTTP_RESULT_OK;
    uint32_t shutdownReason = HTTP_SHUTDOWN_NORMAL;

    std::unique_ptr<HTTPParser> parser;
    HTTPHEader header;
    uint8_t rx[RECV_BUFFER_SIZE];
    size_t bufOff = 0, bufLen = 0; // bytes of rx not consumed yet (body or chunk data)
    RecvInto recvInto = RecvInto::None;

    void* userBuffer = nullptr;
    size_t userSize = 0;
    size_t userFilled = 0;
    // the user's buffer while a body is drained internally
    void* savedBuffer = nullptr;
    size_t savedSize = 0;
    bool savedPartial = false;
    uint8_t drainBuffer[RECV_BUFFER_SIZE];
    // The step to take once the unwanted body has been read.
    void (HTTPClient::*afterDrain)() = nullptr;

    State state = OFFLINE;
    // Socket writes not yet confirmed. One Send of the user can cause several: header, body and
    // closing chunk.
    uint32_t outstandingSends = 0;
    // Calls of Send the user has not been given a result for.
    uint32_t pendingSendResults = 0;

    bool responseChunked = false;
    bool readUntilClose = false;
    uint64_t responseContentLength = 0;
    uint32_t responseCode = 0;
    std::string responseDescription;
    // toSend is what the request body still lacks; toRead is what is left of the answer's body or,
    // with chunks, of the current chunk.
    uint64_t requestContentLength = 0, toSend = 0, toRead = 0;
    std::string chunkLine;
    bool lastSend = false;
    uint32_t handledResults = 0;
    bool execPosted = false;
    // The server closed while bytes of the answer's body were still at hand: the close is reported
    // once they are delivered (normal), or as a loss when the pump needs the gone socket.
    bool remoteClosed = false;

    ITimer timer;
    uint32_t timeout = 60000;
    // Shutdown overwrites the state, so this remembers that the timeout hit a connection attempt,
    // which still deserves the next address or proxy.
    bool timedOutWhileConnecting = false;
};

IHTTPClient* IHTTPClient::Create(IIoMux* iomux, ISocketProvider* tcpProvider, ISocketProvider* tlsProvider,
                                 UHTTPClient* user, IInstanceLog* log, IDns* dns, ISocketContext* context) {
    return new HTTPClient(iomux, tcpProvider, tlsProvider, user, log, dns, context);
}

HTTPClient::HTTPClient(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, UHTTPClient* user, IInstanceLog* log,
                       IDns* dns, ISocketContext* context)
    : iomux(iomux), log(log), user(user), tcpProvider(tcp), tlsProvider(tls), context(context), dns(dns),
      proxyLookup(iomux, this), parser(std::make_unique<HTTPParser>()), timer(iomux, this) {
    Log("HTTPClient");
}

// Withdraws the proxy lookup, the timer and a posted exec, which would otherwise call a dead
// object. A name lookup cannot be withdrawn and the resolver still holds this object as its user,
// so a client that is resolving must live until the answer has come.
HTTPClient::~HTTPClient() {
    Log("~HTTPClient");
    proxyLookup.Cancel();
    timer.Cancel();
    if (execPosted) iomux->CancelExec(this);
    if (proxies) {
        ClearHttpProxies(proxies);
        delete proxies;
    }
    delete socket;
}

// Longer lines are cut to 2047 characters.
void HTTPClient::Log(const char* f, ...) const {
    if (!log->LogOn(LOG_HTTP_CLIENT)) return;
    char line[2048];
    va_list args;
    va_start(args, f);
    std::vsnprintf(line, sizeof(line), f, args);
    va_end(args);
    log->LogWrite("HTTPClient(%08x,%08x)::%s", trace_id(this), trace_id(user), line);
}

// A timer already running keeps its end, so a step that deserves the full time must call StopTimer
// first, as the receive path does for each result.
void HTTPClient::StartTimer() {
    if (timeout == 0 || state == SHUTTING_DOWN || timer.IsRunning()) return;
    timer.Start(timeout);
}

// A running timer keeps its old length unless ms is 0; otherwise the new value applies from the
// next start.
void HTTPClient::SetTimeout(uint32_t ms) {
    timeout = ms;
    if (ms == 0) timer.Cancel();
}

// Without a socket, as with a held close, Shutdown reports at once; with one, the report follows
// when the socket has closed.
void HTTPClient::TimerOnTimeout(ITimer*) {
    Log("TimerOnTimeout shutdown connection");
    if (state == CONNECTING || state == CONNECTING_PROXY) timedOutWhileConnecting = true;
    shutdownReason = HTTP_SHUTDOWN_TIMEOUT;
    Shutdown();
}

// The first reason stays: after a 400 answer, the closing of the socket that follows does not
// replace HTTP_BAD_REQUEST.
void HTTPClient::Fail(uint32_t reason) {
    if (shutdownReason == HTTP_SHUTDOWN_NORMAL) shutdownReason = reason;
    Shutdown();
}

// --- connecting ---

void HTTPClient::Connect(const char* address, const char* u, const char* pw, uint32_t methods) {
    if (state != OFFLINE) RAISE_ASSERT("Called HTTPClient::Connect() while client is not offline");
    if (!address) RAISE_ASSERT("HTTPClient::Connect() called with address == nullptr");
    if (!*address) RAISE_ASSERT("HTTPClient::Connect() called with empty address string");
    Log("Connect address:%s user:%s pwd:%08x authMethods:%i", mask_address_credentials(address).c_str(), u ? u : "",
        trace_id(pw), static_cast<int>(methods));

    host.clear();
    hostAddress.clear();
    proxyAddress.clear();
    userName.clear();
    password.clear();
    authMethods = methods;
    shutdownReason = HTTP_SHUTDOWN_NORMAL;
    // Credentials count only as a pair; with either part empty, those inside the address may be
    // used instead.
    if (u && *u && pw && *pw) {
        userName = u;
        password = pw;
    }

    URIParser uri;
    // In the offline state and without a socket, Shutdown reports directly, so the user's shutdown
    // callback can run before Connect returns.
    if (!uri.Parse(address) || (!uri.address.present() && uri.host.length() == 0)) {
        shutdownReason = HTTP_ADDRESS_INVALID;
        Shutdown();
        return;
    }
    // Credentials given as arguments win over those in the address. The latter are
    // percent-encoded: "a%40b" becomes "a@b", and resize drops the bytes left over by the shorter
    // text.
    if (userName.empty() && uri.user.present()) {
        userName.assign(uri.user.begin, uri.user.end);
        userName.resize(str::url_decode_inplace(userName.data()));
        password.assign(uri.password.begin ? uri.password.begin : "", uri.password.length());
        password.resize(str::url_decode_inplace(password.data()));
    }
    // Five letters ending in s means https; another scheme, or none, means plain HTTP on port 80
    // by default.
    tls = uri.scheme.length() == 5 && (uri.scheme.begin[4] == 's' || uri.scheme.begin[4] == 'S');
    port = tls ? 443 : 80;
    if (uri.port.present()) {
        // a port beyond 16 bits is an error, not wrapped
        uint32_t p = 0;
        // Five digits at most keep p below 100000, so the sum cannot overflow before the range
        // check: "65536" is refused, and so are "0" and an empty port.
        bool ok = uri.port.length() > 0 && uri.port.length() <= 5;
        for (const char* c = uri.port.begin; ok && c < uri.port.end; c++) {
            ok = *c >= '0' && *c <= '9';
            p = p * 10 + static_cast<uint32_t>(*c - '0');
        }
        if (!ok || p == 0 || p > 65535) {
            shutdownReason = HTTP_ADDRESS_INVALID;
            Shutdown();
            return;
        }
        port = p;
    }
    if (uri.address.present()) {
        const char* b = uri.address.begin;
        const char* e = uri.address.end;
        // "[::1]" is stored as "::1". The rest of the class expects host without brackets and adds
        // them where they are needed.
        if (*b == '[') b++, e--;
        // Also catches "[]", of which nothing is left.
        if (e <= b || static_cast<size_t>(e - b) >= HOST_BUFFER_SIZE) {
            shutdownReason = HTTP_ADDRESS_INVALID;
            Shutdown();
            return;
        }
        host.assign(b, e);
        hostAddress = host;
        hostIsLiteral = true;
    } else {
        host.assign(uri.host.begin, uri.host.end);
        hostIsLiteral = false;
    }

    // A redirect to a full address comes through Connect again, so a list from the previous
    // connection may still be here.
    if (proxies) {
        ClearHttpProxies(proxies);
        delete proxies;
    }
    proxies = nullptr;
    // the proxies may come from a PAC script: the request waits for them as for a name
    state = RESOLVING;
    proxyLookup.Start(address);
}

// Takes ownership of the list, which the destructor or the next Connect frees. A Shutdown during
// the lookup has waited for this call to make its report.
void HTTPClient::HTTPProxyLookupResult(istd::list<HTTPProxy>* list) {
    proxies = list;
    if (state == SHUTTING_DOWN) {
        ReportShutdown();
        return;
    }
    currentProxy = proxies->front();
    ChooseProxy();
}

// Goes on from currentProxy, which may already be one further down the list or null for a direct
// connection. Entries of other types than HTTP and HTTPS are passed over.
void HTTPClient::ChooseProxy() {
    while (currentProxy && currentProxy->type != HTTP_PROXY_TYPE_HTTP && currentProxy->type != HTTP_PROXY_TYPE_HTTPS)
        currentProxy = currentProxy->goNext();
    // The second try and the credentials belong to one target, so they start afresh with the next.
    resolvedTwice = false;
    proxyAuthSent = false;
    if (currentProxy) {
        const char* end = currentProxy->host;
        IPaddr a = IPaddr::from_str(currentProxy->host, &end);
        (void)a;
        if (end != currentProxy->host && *end == 0) {
            proxyAddress = currentProxy->host;
            // Keeps a later failure from reporting to the resolver an address it did not hand out.
            nameResolved = false;
            Open();
        } else {
            Resolve(currentProxy->host, currentProxy->port ? currentProxy->port : 80);
        }
        return;
    }
    if (hostIsLiteral) {
        nameResolved = false;
        Open();
    } else {
        Resolve(host.c_str(), static_cast<uint16_t>(port));
    }
}

void HTTPClient::Resolve(const char* name, uint16_t servicePort) {
    // Without a resolver from the caller, one is created at first use and kept as long as the
    // client.
    if (!dns) {
        ownDns.reset(IDns::Create(iomux));
        dns = ownDns.get();
    }
    // State and timer are set before the call, so that an answer given inside it would already
    // find them.
    state = RESOLVING;
    StartTimer();
    dns->GetHostByName(name, this, log, DNS_TIMEOUT, 0, servicePort);
}

void HTTPClient::DnsGetHostByNameResult(const char* addr, bool) {
    StopTimer();
    // Shutdown could not stop the lookup and left its report to this answer.
    if (state == SHUTTING_DOWN) {
        ReportShutdown();
        return;
    }
    if (addr) {
        // A text too long for an address is treated like no answer.
        if (std::strlen(addr) >= HOST_BUFFER_SIZE) addr = nullptr;
    }
    if (addr) {
        (currentProxy ? proxyAddress : hostAddress) = addr;
        nameResolved = true;
        Open();
        return;
    }
    // Without this, Fail would find the state RESOLVING and wait for an answer that has already
    // come.
    state = OFFLINE;
    if (currentProxy) {
        shutdownReason = HTTP_ADDRESS_INVALID;
        NextProxy();
        return;
    }
    Fail(HTTP_ADDRESS_INVALID);
}

// The next proxy of the list; once every one has failed, the connection goes to the server directly.
void HTTPClient::NextProxy() {
    // Called only while a proxy is in use, as currentProxy is dereferenced.
    HTTPProxy* next = currentProxy->goNext();
    while (next && next->type != HTTP_PROXY_TYPE_HTTP && next->type != HTTP_PROXY_TYPE_HTTPS) next = next->goNext();
    if (!next) Log("every proxy failed, connecting directly");
    currentProxy = next;
    // The failure of this proxy must not be reported as the outcome of the next attempt, nor hide
    // that attempt's own reason.
    shutdownReason = HTTP_SHUTDOWN_NORMAL;
    ChooseProxy();
}

const char* HTTPClient::HostInUse() const {
    return currentProxy ? currentProxy->host : host.c_str();
}

void HTTPClient::Open() {
    const std::string& address = currentProxy ? proxyAddress : hostAddress;
    uint16_t p = currentProxy ? (currentProxy->port ? currentProxy->port : 80) : static_cast<uint16_t>(port);
    // Through a proxy the connection starts in plain TCP even for https; TLS follows once the
    // tunnel stands.
    ISocketProvider* provider = (!currentProxy && tls) ? tlsProvider : tcpProvider;
    // The text holds no port, so a colon can only come from an IPv6 address.
    bool v6 = address.find(':') != std::string::npos;
    socket = provider ? provider->CreateSocket(iomux, this, log, v6, context) : nullptr;
    if (!socket) {
        // The state may still be RESOLVING, which would make Fail wait for a lookup that is over.
        state = OFFLINE;
        Fail(HTTP_SOCKET_ERROR);
        return;
    }
    state = currentProxy ? CONNECTING_PROXY : CONNECTING;
    std::string target = v6 ? printf_string("[%s]:%u", address.c_str(), p) : printf_string("%s:%u", address.c_str(), p);
    StartTimer();
    // The second argument is the server's name, also when the target is a proxy.
    socket->Connect(target.c_str(), host.c_str());
}

// Leaves out the port that is the default for the scheme: https on 443 gives "example.com", on
// 8443 "example.com:8443".
std::string HTTPClient::HostField() const {
    bool v6 = host.find(':') != std::string::npos;
    std::string h = v6 ? "[" + host + "]" : host;
    if (port != (tls ? 443u : 80u)) h += printf_string(":%u", port);
    return h;
}

// Reached after a direct connection, after the connection to a proxy, after the TLS upgrade and,
// for plain HTTP, straight from the proxy's positive answer. What belongs to a connection, digest
// state and parser included, starts anew here.
void HTTPClient::SocketConnectComplete(ISocket*) {
    StopTimer();
    connected = true;
    authTried = false;
    ntlmRound = false;
    authenticatedByNTLM = false;
    digest.Clear();
    lastResult = HTTP_RESULT_OK;
    responseCode = 0;
    responseDescription.clear();
    bufOff = bufLen = 0;
    outstandingSends = 0;
    pendingSendResults = 0;
    recvInto = RecvInto::None;
    parser = std::make_unique<HTTPParser>();

    // On a first connection proxyAuthSent is false; it is true when the proxy closed after its 407
    // and the connection was opened again.
    if (state == CONNECTING_PROXY) {
        SendTunnelRequest(proxyAuthSent);
        return;
    }
    state = CONNECTED;
    // The user already believes to be connected, so it hears of the redirect and not of the new
    // connection.
    if (redirect) {
        debug->printf("HTTPClient::SocketConnectComplete(%08x): Reconnect completed, ", trace_id(this));
        RestartRedirect();
        return;
    }
    Log("HTTPClientConnectComplete");
    user->HTTPClientConnectComplete(this);
}

void HTTPClient::SendTunnelRequest(bool withCredentials) {
    bool v6 = host.find(':') != std::string::npos;
    std::string h = v6 ? printf_string("[%s]:%u", host.c_str(), port) : printf_string("%s:%u", host.c_str(), port);
    std::string request = printf_string("CONNECT %s HTTP/1.1\r\nHost: %s\r\n", h.c_str(), h.c_str());
    if (withCredentials) {
        // Neither part is null here: credentials are requested only after HandleProxyAnswer has
        // checked both.
        std::string credentials = std::string(currentProxy->user) + ":" + currentProxy->password;
        request += "Proxy-Authorization: Basic " + base64_encode(credentials.data(), credentials.size()) + "\r\n";
    }
    request += "\r\n";
    TraceHeader("SendTunnelRequest(): CONNECT sent:", request.data(), request.size());
    // The parser may still hold the 407 answer to the first CONNECT.
    parser->Reset();
    SendRaw(request.data(), request.size());
    // The receive is armed right away; SocketSendResult does nothing in the proxy state.
    recvInto = RecvInto::Header;
    socket->Recv(rx, sizeof(rx), true);
    StartTimer();
}

// `consumed` is the length of the header at the start of rx, `length` the number of bytes
// received.
void HTTPClient::HandleProxyAnswer(size_t consumed, size_t length) {
    uint32_t code = parser->Status().code;
    TraceResponse("ParseRequestAnswer(): HTTP header received:");
    if (code >= 200 && code <= 299) {
        // Leaves the proxy state, otherwise SocketConnectComplete would send CONNECT once more.
        state = CONNECTING;
        authTried = false;
        if (tls) {
            if (!tlsProvider) {
                Fail(HTTP_SOCKET_ERROR);
                return;
            }
            ISocket* upgraded = tlsProvider->UpgradeToTLSSocket(socket, iomux, this, log, context);
            if (!upgraded) {
                Fail(HTTP_SOCKET_ERROR);
                return;
            }
            // From here on the returned socket stands for the connection.
            socket = upgraded;
            StartTimer();
        } else {
            SocketConnectComplete(socket);
        }
        return;
    }
    // One round with credentials per proxy: a second 407 falls through to the close below.
    if (code == 407 && !proxyAuthSent && currentProxy->user && currentProxy->password) {
        proxyAuthSent = true;
        if (parser->connection & HTTP_CONNECTION_CLOSE) {
            // the credentials go on a new connection to the same proxy
            proxyReopen = true;
            socket->Shutdown();
            return;
        }
        // the body of the 407 answer comes before the proxy reads the next request
        uint64_t body = parser->IsChunked() ? 0 : parser->contentLength;
        // With 700 bytes received, a header of 300 and a body of 500, 400 body bytes are here and
        // 100 remain to be skipped.
        uint64_t here = length - consumed;
        if (body > here) {
            proxySkip = body - here;
            socket->Recv(rx, sizeof(rx), true);
            recvInto = RecvInto::Header;
            StartTimer();
            return;
        }
        SendTunnelRequest(true);
        return;
    }
    // The state is still CONNECTING_PROXY, so SocketShutdown counts this as a failed attempt and
    // tries another address or the next proxy.
    socket->Shutdown();
}

// --- requests ---

void HTTPClient::SetRequestType(uint32_t type, const char* resource, uint64_t length, const char* ctype) {
    // Resets what belongs to a single request and builds its header; nothing is sent before the
    // first Send. The digest state is left alone, since it holds for the whole connection, whereas
    // a Basic or NTLM value is dropped.
    Log("SetRequestType reqType:%i resourceName:%s contentLength:%u", static_cast<int>(type), resource ? resource : "",
        static_cast<unsigned>(length));
    // A request of the user starts the count again; one restarted for a redirect does not, so a
    // chain of redirects reaches the limit.
    if (!redirect) redirectCount = 0;
    if (type >= sizeof(METHOD_OF_TYPE) / sizeof(METHOD_OF_TYPE[0])) RAISE_ASSERT("HTTPClient: unknown request type");
    requestTarget.clear();
    contentType.clear();
    responseDescription.clear();
    authTried = false;
    ntlmRound = false;
    lastResult = HTTP_RESULT_OK;
    responseCode = 0;
    responseContentLength = 0;
    responseChunked = readUntilClose = false;
    authorization.clear();
    keptBody.clear();
    holdBody = false;
    if (socket) state = CONNECTED;
    outstandingSends = 0;
    if (ctype) contentType = ctype;
    lastSend = false;
    requestType = type;

    URIParser uri;
    // From a full URI just the part from the path on goes into the request line.
    if (resource && uri.Parse(resource)) {
        std::vector<char> composed(std::strlen(resource) + 2);
        uri.Compose(composed.data(), composed.size(),
                    URI_PART_PARAMETERS | URI_PART_PATH | URI_PART_FILE | URI_PART_FRAGMENT | URI_PART_QUERY);
        requestTarget = composed.data();
    } else {
        requestTarget = resource ? resource : "";
    }
    if (requestTarget.empty()) requestTarget = "/";
    // This length is a marker for a body of unknown size, not a number to be announced.
    chunkedSending = length == HTTP_CLIENT_CHUNKED;
    requestContentLength = chunkedSending ? 0 : length;
    toSend = requestContentLength;
    hasBody = length != 0;
    // a retry after 401 needs the body again
    keepBody = hasBody && !userName.empty();
    BuildRequestHeader();
}

// Fields are joined to the header at the first Send, so they must be set before it. They stay for
// a repeat after 401 and are dropped when the answer is complete or the connection ends.
void HTTPClient::SetCustomHeaderField(const char* field, const char* value) {
    // the value may be a token or a cookie: it stays out of the trace
    Log("SetCustomHeaderField field:%s value:%s", field ? field : "", value && *value ? "***" : "");
    customFields.insert(customFields.begin(), printf_string("%s: %s", field ? field : "", value ? value : ""));
}

// The result leaves out the fields known only at sending time, such as authorization and body
// length. It is kept unchanged, because an authentication round builds its request from it again.
void HTTPClient::BuildRequestHeader() {
    header.Init();
    header.SetRequestLine(METHOD_OF_TYPE[requestType], requestTarget.c_str());
    header.AddField("Host", HostField().c_str());
    header.AddLine("Accept: */*");
    header.AddLine("Connection: Keep-Alive");
    if (!contentType.empty()) header.AddField("Content-Type", contentType.c_str());
    header.AddField("Method", http_method_text(METHOD_OF_TYPE[requestType]));
}

// Computed anew for every request sent, as method and target go into the value.
std::string HTTPClient::DigestAuthorization() {
    const char* method = http_method_text(METHOD_OF_TYPE[requestType]);
    // the value itself stays out of the trace
    Log("Digest authorization method:%s", method);
    return digest.Authorization(userName, password, method, requestTarget);
}

// Writes to the socket must pass through here, as SocketSendResult relies on the count. It rises
// before the write, so a confirmation given inside the call finds it.
void HTTPClient::SendRaw(const void* data, size_t length) {
    outstandingSends++;
    socket->Send(data, length);
}

// Works line by line without the line ends, and leaves out the empty line that closes the header.
void HTTPClient::TraceHeader(const char* title, const char* data, size_t length) const {
    if (!log->LogOn(LOG_HTTP_CLIENT)) return;
    Log("%s", title);
    const char* end = data + length;
    while (data < end) {
        const char* eol = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
        size_t n = eol ? static_cast<size_t>(eol - data) : static_cast<size_t>(end - data);
        size_t shown = n > 0 && data[n - 1] == '\r' ? n - 1 : n;
        if (shown > 0) {
            if (secret_field(data, shown)) {
                // Found for certain, as the names matched by secret_field include the colon.
                const char* colon = static_cast<const char*>(std::memchr(data, ':', shown));
                log->LogWrite("    %.*s ***", static_cast<int>(colon - data + 1), data);
            } else {
                log->LogWrite("    %.*s", static_cast<int>(shown), data);
            }
        }
        data += n + 1;
    }
}

void HTTPClient::TraceResponse(const char* title) const {
    if (!log->LogOn(LOG_HTTP_CLIENT)) return;
    Log("%s", title);
    const HTTPResultCode& s = parser->Status();
    const char* text = s.text;
    const char* blank = std::strchr(text, ' ');
    // The version keeps the major number in the high byte: 0x101 prints as 1.1.
    log->LogWrite("    HTTP/%u.%u %u %s", static_cast<unsigned>(parser->version >> 8),
                  static_cast<unsigned>(parser->version & 0xFF), s.code, blank ? blank + 1 : text);
    for (auto* e = parser->Fields().First(); e; e = e->next)
        for (const char* v : e->values) {
            bool secret = secret_field(e->name, std::strlen(e->name)) || strcasecmp(e->name, "Set-Cookie") == 0;
            log->LogWrite("    %s: %s", e->name, secret ? "***" : v);
        }
}

void HTTPClient::Send(const void* data, size_t size, bool last) {
    Log("Send size:%i last:%i", static_cast<int>(size), last ? 1 : 0);
    if (data && size && log->LogOn(LOG_HTTP_CLIENT) && debug) {
        // The redactor changes the bytes it is given, so it works on a copy and the user's data
        // goes out as it is.
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        DumpSecretRedactor().Apply(copy.data(), copy.size());
        debug->HexDump(log->GetAppName(), log->GetAppDomain(), copy.data(), copy.size());
    }
    if (!socket) {
        // the connection ended under the user (a body read up to the close); its shutdown
        // report is on the way
        debug->printf("HTTPClient::Send(): Unexpected state %u", static_cast<unsigned>(state));
        return;
    }
    // request data the request cannot take (its body ended, more than its length, or no request
    // yet) is lost: the connection ends with a failure the user hears of, the program goes on
    bool takes = state == CONNECTED || state == SENDING;
    bool bodyEnded = state >= REQUEST_SENT && state <= NTLM_HANDSHAKE;
    // With a length of 10 and 6 bytes sent, toSend is 4 and a Send of 5 bytes is refused as a
    // whole.
    bool tooMuch = hasBody && !chunkedSending && data && size > toSend;
    if (bodyEnded && (!data || !size)) {
        Log("Send: nothing to add to a request whose body has ended");
        return;
    }
    if (!takes || tooMuch) {
        Log("Send: %s in state %u", takes ? "more data than the content length" : "no request data taken",
            static_cast<unsigned>(state));
        // During a shutdown the report is already on its way.
        if (state != SHUTTING_DOWN) Fail(HTTP_FAILURE);
        return;
    }
    // Counts the call, not its data, so an empty Send gets its result too.
    pendingSendResults++;
    lastSend = last;
    // The first Send of a request carries the header; later ones add body data only.
    if (state == CONNECTED) {
        std::string lines;
        for (const std::string& f : customFields) lines += f + "\r\n";
        // An active digest takes precedence over a stored Basic or NTLM value.
        if (digest.Active())
            lines += "Authorization: " + DigestAuthorization() + "\r\n";
        else if (!authorization.empty())
            lines += "Authorization: " + authorization + "\r\n";
        if (hasBody)
            lines += chunkedSending ? std::string("Transfer-Encoding: chunked\r\n")
                                    : printf_string("Content-Length: %" PRIu64 "\r\n", requestContentLength);
        // Cuts the empty line that ends the prepared header, so that more fields can follow; it is
        // added again below.
        std::string wire(header.buffer, header.length - 2);
        wire += lines + "\r\n";
        state = SENDING;
        TraceHeader("DoSend(): HTTP header sent:", wire.data(), wire.size());
        SendRaw(wire.data(), wire.size());
    }
    bool complete = true;
    if (hasBody) {
        if (data && size) {
            if (keepBody)
                keptBody.insert(keptBody.end(), static_cast<const uint8_t*>(data),
                                static_cast<const uint8_t*>(data) + size);
            SendBodyData(data, size);
            if (!chunkedSending) toSend -= size;
        }
        // A body of known length ends by itself with its last byte, a chunked one only when the
        // user says so. A request without a body is complete with its header.
        complete = last || (!chunkedSending && toSend == 0);
        if (complete && chunkedSending) SendRaw("0\r\n\r\n", 5);
    }
    // The answer is not received yet: SocketSendResult arms that once the writes are confirmed.
    if (complete) state = REQUEST_SENT;
}

// One call makes one chunk: 26 bytes are framed as "1A", CR LF, the data, CR LF. The size must not
// be 0, as an empty chunk means the end of the body.
void HTTPClient::SendBodyData(const void* data, size_t size) {
    if (!chunkedSending) {
        SendRaw(data, size);
        return;
    }
    std::string framed = printf_string("%zX\r\n", size);
    framed.append(static_cast<const char*>(data), size);
    framed += "\r\n";
    SendRaw(framed.data(), framed.size());
}

// The request again after an authentication round: header with the new Authorization and the
// whole body kept so far, unless this is the NTLM type 1 round, which sends none.
void HTTPClient::ResendWithAuthorization() {
    std::string lines;
    for (const std::string& f : customFields) lines += f + "\r\n";
    if (digest.Active())
        lines += "Authorization: " + DigestAuthorization() + "\r\n";
    else if (!authorization.empty())
        lines += "Authorization: " + authorization + "\r\n";
    if (hasBody) {
        // A negotiation without the body must announce 0 bytes, or the server would wait for the
        // rest before it answers.
        if (holdBody)
            lines += "Content-Length: 0\r\n";
        else if (chunkedSending)
            lines += "Transfer-Encoding: chunked\r\n";
        else
            lines += printf_string("Content-Length: %zu\r\n", keptBody.size());
    }
    std::string wire(header.buffer, header.length - 2);
    wire += lines + "\r\n";
    TraceHeader("DoSend(): HTTP header sent:", wire.data(), wire.size());
    SendRaw(wire.data(), wire.size());
    if (hasBody && !holdBody) {
        // However many calls the user made, the repeat sends the collected body in one piece.
        if (!keptBody.empty()) SendBodyData(keptBody.data(), keptBody.size());
        if (chunkedSending) SendRaw("0\r\n\r\n", 5);
    }
    // During the NTLM round the state stays NTLM_HANDSHAKE as set by the caller; answers are
    // awaited in both states.
    if (!ntlmRound) state = REQUEST_SENT;
}

// The count is lowered before the callbacks, because the user may call Send from within them and
// raise it again. The loop stops when a callback has ended the connection.
void HTTPClient::ReportSendResults(uint32_t count) {
    if (count > pendingSendResults) count = pendingSendResults;
    pendingSendResults -= count;
    for (uint32_t i = 0; i < count && state != OFFLINE; i++) {
        Log("HTTPClientSendResult");
        user->HTTPClientSendResult(this);
    }
}

void HTTPClient::ArmHeaderRecv() {
    // A receive under way must not be armed twice, and rx must not be handed out again.
    if (recvInto != RecvInto::None || !socket) return;
    // bytes behind a complete response belong to no request
    bufOff = bufLen = 0;
    recvInto = RecvInto::Header;
    socket->Recv(rx, sizeof(rx), true);
    StartTimer();
}

// Only the last outstanding confirmation counts. While the body is still being sent, it tells the
// user to go on. After the body has ended it starts the receive, and the user's results wait until
// the answer is there.
void HTTPClient::SocketSendResult(ISocket*) {
    if (outstandingSends) outstandingSends--;
    if (outstandingSends) return;
    if (state == REQUEST_SENT || state == NTLM_HANDSHAKE) {
        ArmHeaderRecv();
    } else if (state == SENDING && !draining) {
        ReportSendResults(pendingSendResults);
    }
}

// --- responses ---

void HTTPClient::SocketRecvResult(ISocket*, void* buffer, size_t length) {
    StopTimer();
    RecvInto into = recvInto;
    // Cleared before the result is handled, since the handlers arm the next receive and check this
    // field.
    recvInto = RecvInto::None;
    // After a shutdown the data is no longer wanted; ReportShutdown gives the user's buffer back.
    if (state == SHUTTING_DOWN || state == OFFLINE) return;
    switch (into) {
    case RecvInto::Header:
        if (state == CONNECTING_PROXY && proxySkip) {
            // With 100 bytes to skip and 60 received, 40 remain and another receive follows.
            size_t skip = static_cast<size_t>(std::min<uint64_t>(proxySkip, length));
            proxySkip -= skip;
            if (proxySkip) {
                recvInto = RecvInto::Header;
                socket->Recv(rx, sizeof(rx), true);
                StartTimer();
                return;
            }
            // Bytes beyond the announced body do not belong to an answer that is awaited, so this
            // connection is given up.
            if (skip < length) {
                socket->Shutdown();
                return;
            }
            SendTunnelRequest(true);
            return;
        }
        ParseResponse(length);
        return;
    case RecvInto::User:
        userFilled += length;
        if (state == RECEIVING_BODY) {
            if (!readUntilClose) toRead -= length;
            // The user wants a full buffer, but such a body has no known length, so partial
            // receives are strung together until the buffer is full or the server closes.
            if (readUntilClose && !recvPartial && userFilled < userSize) {
                recvInto = RecvInto::User;
                socket->Recv(static_cast<uint8_t*>(userBuffer) + userFilled, userSize - userFilled, true);
                StartTimer();
                return;
            }
            DeliverUser(userFilled, !readUntilClose && toRead == 0);
            return;
        }
        // receiving chunk
        toRead -= length;
        // The line end behind the chunk and the next size line follow.
        if (toRead == 0) state = READING_CHUNK_SIZE;
        if (userFilled == userSize || recvPartial) {
            DeliverUser(userFilled, false);
            return;
        }
        // The chunk ended before the buffer was full: the next one goes on filling it.
        Pump();
        return;
    case RecvInto::ChunkLine:
        (void)buffer;
        // The receive wrote to the start of rx, so the bytes are taken from there.
        bufOff = 0;
        bufLen = length;
        Pump();
        return;
    case RecvInto::None:
        return;
    }
}

void HTTPClient::SocketRecvCanceled(ISocket*, void*) {
    // The user's buffer is kept in userBuffer and given back by ReportShutdown.
    recvInto = RecvInto::None;
}

// Expects the new bytes at the start of rx. The parser keeps what it has seen, so a header may
// arrive in several pieces.
void HTTPClient::ParseResponse(size_t length) {
    size_t consumed = parser->ParseData(rx, length);
    if (parser->result == HTTP_PARSE_ERROR) {
        Fail(HTTP_BYTE_STREAM_BROKEN);
        return;
    }
    if (parser->result != HTTP_PARSE_COMPLETE) {
        recvInto = RecvInto::Header;
        socket->Recv(rx, sizeof(rx), true);
        StartTimer();
        return;
    }
    if (state == CONNECTING_PROXY) {
        HandleProxyAnswer(consumed, length);
        return;
    }
    // interim answers are followed by the final one
    uint32_t code = parser->Status().code;
    if (code >= 100 && code < 200) {
        TraceResponse("ParseRequestAnswer(): interim HTTP header skipped:");
        size_t rest = length - consumed;
        // The final answer may have come in the same read, for example a 200 right behind a 100.
        // Its bytes move to the front, where the nested call expects them.
        std::memmove(rx, rx + consumed, rest);
        parser->Reset();
        if (rest) {
            ParseResponse(rest);
        } else {
            recvInto = RecvInto::Header;
            socket->Recv(rx, sizeof(rx), true);
            StartTimer();
        }
        return;
    }
    HandleResponse(consumed, length - consumed);
}

// Settles how the body is framed before anything else, because delivering and draining depend on
// it, and then acts on the status code.
void HTTPClient::HandleResponse(size_t bodyOffset, size_t bodyLength) {
    TraceResponse("ParseRequestAnswer(): HTTP header received:");
    uint32_t code = parser->Status().code;
    responseCode = code;
    responseDescription = parser->Status().text;
    // What came behind the header is the start of the body; Pump takes these bytes before it asks
    // the socket.
    bufOff = bodyOffset;
    bufLen = bodyLength;

    // body framing; HEAD answers, 204 and 304 never have one
    bool noBody = requestType == HTTP_CLIENT_HEAD || code == 204 || code == 304;
    responseChunked = !noBody && parser->IsChunked();
    readUntilClose = false;
    responseContentLength = 0;
    if (!noBody && !responseChunked) {
        // A stated length comes before the signs that the body lasts until the close.
        if (parser->hasContentLength) {
            responseContentLength = parser->contentLength;
        } else if (parser->ReadUntilClose()) {
            readUntilClose = true;
        } else {
            int version = parser->version;
            bool keepAlive = parser->connection & HTTP_CONNECTION_KEEP_ALIVE;
            bool close = parser->connection & HTTP_CONNECTION_CLOSE;
            // HTTP/1.0 without keep-alive reads until the close, and so does a later version that
            // announces it. In the remaining cases an answer without a length has an empty body.
            readUntilClose = (version == 0x100 && !keepAlive) || (version > 0x100 && close);
        }
    }
    toRead = responseContentLength;

    // Where the user has registered a status through AddHandledResults, the answer is delivered
    // with its body. Otherwise redirects and 401 are dealt with here, and the other errors end the
    // connection with a matching reason.
    switch (code) {
    case 200:
    case 201:
    case 202:
    case 204:
        if (ntlmRound) {
            // the type 1 round carried no body: the request did not happen as the user sent it
            Log("NTLM negotiation answered with %u, request not repeated", code);
            Fail(HTTP_FAILURE);
            return;
        }
        Deliver(HTTP_RESULT_OK);
        return;
    case 301:
    case 302:
    case 307:
    case 308:
        lastResult = HTTP_RESULT_REDIRECT;
        if (handledResults & HTTP_HANDLE_REDIRECT) {
            Deliver(HTTP_RESULT_REDIRECT);
            return;
        }
        StartRedirect();
        return;
    case 401:
        if (handledResults & HTTP_HANDLE_401) {
            Deliver(HTTP_RESULT_UNAUTHORIZED);
            return;
        }
        StartDrain(&HTTPClient::Authenticate);
        return;
    case 400:
        lastResult = HTTP_RESULT_BAD_REQUEST;
        if (handledResults & HTTP_HANDLE_400) return Deliver(HTTP_RESULT_BAD_REQUEST);
        return Fail(HTTP_BAD_REQUEST);
    case 403:
        if (handledResults & HTTP_HANDLE_403) return Deliver(HTTP_RESULT_NOT_FOUND);
        return Fail(HTTP_UNHANDLED_HTTP_RESULT);
    case 404:
        lastResult = HTTP_RESULT_NOT_FOUND;
        if (handledResults & HTTP_HANDLE_404) return Deliver(HTTP_RESULT_NOT_FOUND);
        return Fail(HTTP_NOT_FOUND);
    case 406:
        if (handledResults & HTTP_HANDLE_406) return Deliver(HTTP_RESULT_NOT_FOUND);
        return Fail(HTTP_UNHANDLED_HTTP_RESULT);
    case 500:
        lastResult = HTTP_RESULT_SERVER_ERROR;
        if (handledResults & HTTP_HANDLE_500) return Deliver(HTTP_RESULT_SERVER_ERROR);
        return Fail(HTTP_INTERNAL_SERVER_ERROR);
    case 503:
        lastResult = HTTP_RESULT_SERVICE_UNAVAILABLE;
        if (handledResults & HTTP_HANDLE_503) return Deliver(HTTP_RESULT_SERVICE_UNAVAILABLE);
        return Fail(HTTP_SERVICE_UNAVAILABLE);
    default:
        if (handledResults & 0xFFE7) return Deliver(HTTP_RESULT_OTHER);
        return Fail(HTTP_UNHANDLED_HTTP_RESULT);
    }
}

void HTTPClient::Deliver(uint32_t result) {
    lastResult = result;
    state = RESPONSE_RECEIVED;
    // Results of a finished request body were held back in SocketSendResult. One is told before
    // the answer, the rest when the answer's body is complete.
    if (pendingSendResults) ReportSendResults(1);
    // The callback may have shut the connection down.
    if (state != RESPONSE_RECEIVED) return;
    Log("HTTPClientRequestComplete");
    user->HTTPClientRequestComplete(this);
    // The user called Recv before the answer came. The delivery is posted to the loop instead of
    // being made from inside this callback.
    if (state == RESPONSE_RECEIVED && userBuffer) PostExec();
}

// Keeps at most one call posted; the flag also tells the destructor whether there is one to
// cancel.
void HTTPClient::PostExec() {
    if (execPosted) return;
    execPosted = true;
    iomux->SetExec(this, nullptr);
}

// Takes one buffer at a time. It must stay valid until HTTPClientRecvResult or
// HTTPClientRecvCanceled returns it.
void HTTPClient::Recv(void* buffer, size_t size, bool partial) {
    Log("Recv size:%i, recvPartial:%s", static_cast<int>(size), partial ? "TRUE" : "FALSE");
    if (draining ? savedBuffer != nullptr : userBuffer != nullptr)
        RAISE_ASSERT("HTTPClient::Recv() called with already set userBuffer");
    // The buffer in use is the internal one, so the user's waits until the drain is over.
    if (draining) {
        savedBuffer = buffer;
        savedSize = size;
        savedPartial = partial;
        return;
    }
    userBuffer = buffer;
    userSize = size;
    userFilled = 0;
    recvPartial = partial;
    switch (state) {
    // No answer yet: Deliver finds the buffer later and posts the delivery.
    case SENDING:
    case REQUEST_SENT:
    case AUTHENTICATING:
    case NTLM_HANDSHAKE:
        return;
    case RECEIVING_BODY:
    case RECEIVING_CHUNK:
        // nothing at hand: the socket receives straight into the buffer, and answers later
        if (bufLen == 0 && size > 0 && recvInto == RecvInto::None && socket) {
            Pump();
            return;
        }
        [[fallthrough]];
    case RESPONSE_RECEIVED:
    case READING_CHUNK_SIZE:
    case READING_CHUNK_END:
        PostExec();
        return;
    default:
        debug->printf("HTTPClient::Recv(): Unexpected state %u", static_cast<unsigned>(state));
        RAISE_ASSERT("Assert because of unexpected state in HTTPClient::Recv()");
    }
}

void HTTPClient::IoExec(void*) {
    // Cleared first, so that Pump and the user's callbacks can post again.
    execPosted = false;
    if (userBuffer && recvInto == RecvInto::None) {
        Pump();
        return;
    }
    // the body was delivered whole: now the server's close is told
    if (remoteClosed && state == CONNECTED) {
        remoteClosed = false;
        StopTimer();
        ReportShutdown();
    }
}

// Moves the body on as far as the bytes at hand allow, then waits for the socket or delivers.
void HTTPClient::Pump() {
    // Runs as long as there is a buffer to fill and no receive is under way. Delivering takes the
    // buffer away, so the user's next Recv starts it again.
    while (userBuffer && recvInto == RecvInto::None) {
        switch (state) {
        case RESPONSE_RECEIVED:
            if (responseChunked) {
                state = READING_CHUNK_SIZE;
                chunkLine.clear();
                continue;
            }
            // An empty body still gives the user one result, with length 0 and marked complete.
            if (responseContentLength == 0 && !readUntilClose) {
                DeliverUser(0, true);
                return;
            }
            state = RECEIVING_BODY;
            continue;
        case RECEIVING_BODY:
        case RECEIVING_CHUNK: {
            bool chunk = state == RECEIVING_CHUNK;
            size_t room = userSize - userFilled;
            if (bufLen > 0 && room > 0) {
                size_t n = std::min(bufLen, room);
                // Bytes beyond toRead belong to the chunk framing. With 100 bytes at hand, room
                // for 50 and 30 left in the chunk, 30 are copied and the other 70 are read as line
                // end and next chunk.
                if (!readUntilClose || chunk) n = static_cast<size_t>(std::min<uint64_t>(n, toRead));
                std::memcpy(static_cast<uint8_t*>(userBuffer) + userFilled, rx + bufOff, n);
                userFilled += n;
                bufOff += n;
                bufLen -= n;
                if (!readUntilClose || chunk) toRead -= n;
                room -= n;
            }
            if ((!readUntilClose || chunk) && toRead == 0) {
                if (!chunk) {
                    DeliverUser(userFilled, true);
                    return;
                }
                state = READING_CHUNK_SIZE;
                chunkLine.clear();
                // The end of a chunk is not the end of the body, so this result is not marked
                // complete, even when it was the last chunk with data.
                if (room == 0 || (recvPartial && userFilled > 0)) {
                    DeliverUser(userFilled, false);
                    return;
                }
                continue;
            }
            if (room == 0 || (recvPartial && userFilled > 0)) {
                DeliverUser(userFilled, false);
                return;
            }
            // The server has closed and the bytes at hand did not complete the body.
            if (!socket) {
                if (remoteClosed) LoseAfterBody();
                return;
            }
            size_t want = room;
            // Never asks for more than the body or chunk still has, or framing bytes would land in
            // the user's buffer.
            if (!readUntilClose || chunk) want = static_cast<size_t>(std::min<uint64_t>(want, toRead));
            recvInto = RecvInto::User;
            // A body that lasts until the close cannot promise a full buffer, so partial results
            // are accepted and collected in SocketRecvResult.
            socket->Recv(static_cast<uint8_t*>(userBuffer) + userFilled, want, recvPartial || readUntilClose);
            StartTimer();
            return;
        }
        case READING_CHUNK_SIZE:
            if (!PumpChunkLine()) return;
            continue;
        case READING_CHUNK_END:
            PumpChunkEnd();
            return;
        default:
            return;
        }
    }
}

// True when a chunk size was read and the state moved on.
bool HTTPClient::PumpChunkLine() {
    // Collects byte by byte in chunkLine, which survives between calls: a size line split over two
    // receives is continued where it stopped.
    while (bufLen > 0) {
        chunkLine.push_back(static_cast<char>(rx[bufOff]));
        bufOff++;
        bufLen--;
        if (chunkLine == "\r\n") {
            // the end of the previous chunk's data
            chunkLine.clear();
            continue;
        }
        size_t n = chunkLine.size();
        if (n >= 2 && chunkLine[n - 2] == '\r' && chunkLine[n - 1] == '\n') {
            uint64_t size = 0;
            size_t digits = 0;
            for (char c : chunkLine) {
                int v = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
                // Stops at the first character that is not a hex digit, so an extension behind the
                // size is ignored. "1a" gives 1 * 16 + 10 = 26.
                if (v < 0) break;
                size = size * 16 + static_cast<uint64_t>(v);
                digits++;
            }
            // Fifteen digits are 60 bits, so the size computed above has not overflowed when it is
            // accepted.
            if (digits == 0 || digits > 15) {
                debug->printf("HTTPClient::StartReadChunk(): Unexpected data after end of chunks");
                Fail(HTTP_BYTE_STREAM_BROKEN);
                return false;
            }
            chunkLine.clear();
            if (size > 0) {
                state = RECEIVING_CHUNK;
                toRead = size;
                return true;
            }
            // The chunk of size 0 ends the data; one more empty line must follow.
            state = READING_CHUNK_END;
            return true;
        }
        if (n >= CHUNK_LINE_SIZE) {
            debug->printf("HTTPClient::StartReadChunk(): failed to read chunk size %s %s", requestTarget.c_str(),
                          chunkLine.c_str());
            Fail(HTTP_BYTE_STREAM_BROKEN);
            return false;
        }
    }
    if (!socket) {
        if (remoteClosed) LoseAfterBody();
        return false;
    }
    bufOff = 0;
    recvInto = RecvInto::ChunkLine;
    // the size line, and what the socket holds of the chunk behind it
    socket->Recv(rx, sizeof(rx), true);
    StartTimer();
    return false;
}

// Accepts exactly CR LF behind the last chunk. Trailer fields, or more bytes in rx, count as a
// broken stream.
bool HTTPClient::PumpChunkEnd() {
    while (bufLen > 0 && chunkLine.size() < 2) {
        chunkLine.push_back(static_cast<char>(rx[bufOff]));
        bufOff++;
        bufLen--;
    }
    bool broken = (chunkLine.size() >= 1 && chunkLine[0] != '\r') || (chunkLine.size() == 2 && chunkLine[1] != '\n') ||
                  bufLen > 0;
    if (broken) {
        debug->printf("HTTPClient::StartReadChunk(): Unexpected data after end of chunks");
        Fail(HTTP_BYTE_STREAM_BROKEN);
        return false;
    }
    if (chunkLine.size() == 2) {
        chunkLine.clear();
        DeliverUser(userFilled, true);
        return true;
    }
    if (!socket) {
        if (remoteClosed) LoseAfterBody();
        return false;
    }
    bufOff = 0;
    recvInto = RecvInto::ChunkLine;
    // Asks for just the missing one or two bytes, so nothing behind the answer is read.
    socket->Recv(rx, 2 - chunkLine.size(), false);
    StartTimer();
    return false;
}

// Ends the use of the current buffer, with the user or, during a drain, inside the client. The
// field is cleared before the callback, so the user may call Recv from within it.
void HTTPClient::DeliverUser(size_t length, bool complete) {
    void* buffer = userBuffer;
    userBuffer = nullptr;
    userFilled = 0;
    if (draining) {
        if (!complete) {
            // The content is not wanted, so the same buffer is filled again until the body ends.
            userBuffer = drainBuffer;
            userSize = sizeof(drainBuffer);
            recvPartial = true;
            Pump();
            return;
        }
        draining = false;
        // The user's buffer is back in place before the next step runs, as that step may repeat
        // the request or end the connection.
        userBuffer = savedBuffer;
        userSize = savedSize;
        recvPartial = savedPartial;
        savedBuffer = nullptr;
        state = CONNECTED;
        (this->*afterDrain)();
        return;
    }
    Log("HTTPClientRecvResult len:%i transferComplete:%i", static_cast<int>(length), complete ? 1 : 0);
    if (complete) {
        if (pendingSendResults) ReportSendResults(pendingSendResults);
        DropCustomFields();
        // A send result above may have led the user to shut down; that state must not be
        // overwritten.
        if (state != SHUTTING_DOWN && state != OFFLINE) state = CONNECTED;
        // told from the loop: the user may shut down or delete the client in its callback
        if (remoteClosed) PostExec();
    }
    user->HTTPClientRecvResult(this, buffer, length, complete);
}

// A body that only stands between the client and its next step is read and thrown away.
void HTTPClient::StartDrain(void (HTTPClient::*then)()) {
    afterDrain = then;
    // Without a body the next step follows at once and the buffers stay where they are.
    bool body = responseChunked || readUntilClose || responseContentLength > 0;
    if (!body) {
        state = CONNECTED;
        (this->*then)();
        return;
    }
    draining = true;
    savedBuffer = userBuffer;
    savedSize = userSize;
    savedPartial = recvPartial;
    userBuffer = drainBuffer;
    userSize = sizeof(drainBuffer);
    userFilled = 0;
    recvPartial = true;
    // Lets Pump start as for a normal answer, so the three kinds of framing need no code of their
    // own here. A body that lasts until the close ends in SocketShutdown instead.
    state = RESPONSE_RECEIVED;
    Pump();
}

// --- authentication ---

void HTTPClient::Authenticate() {
    // Runs after the body of the 401 has been read, with the answer's fields still in the parser.
    state = AUTHENTICATING;
    if (authTried || userName.empty() || password.empty()) {
        Fail(HTTP_AUTHENTICATION_FAILED);
        return;
    }
    authTried = true;
    // This 401 carries the server's challenge and is no refusal. authTried is set by now, so a 401
    // to the next message ends the request.
    if (ntlmRound) {
        AuthenticateNTLMType3();
        return;
    }
    uint32_t offered = 0;
    if (auto* e = parser->Fields().Find("WWW-Authenticate")) {
        for (const char* v : e->values) {
            if (starts_with_nocase(v, "NTLM"))
                offered |= HTTP_AUTH_NTLM;
            else if (starts_with_nocase(v, "Basic"))
                offered |= HTTP_AUTH_BASIC;
            else if (starts_with_nocase(v, "Digest"))
                offered |= HTTP_AUTH_DIGEST;
        }
    }
    // Of the methods offered by the server and allowed by the caller, NTLM comes first, then
    // Digest, then Basic.
    uint32_t usable = offered & authMethods;
    if (usable & HTTP_AUTH_NTLM)
        AuthenticateNTLMType1();
    else if (usable & HTTP_AUTH_DIGEST)
        AuthenticateDigest();
    else if (usable & HTTP_AUTH_BASIC)
        AuthenticateBasic();
    else
        Fail(HTTP_AUTHENTICATION_FAILED);
}

// The value holds for this request; SetRequestType clears it, so the next request meets a 401
// again.
void HTTPClient::AuthenticateBasic() {
    std::string credentials = userName + ":" + password;
    authorization = "Basic " + base64_encode(credentials.data(), credentials.size());
    state = CONNECTED;
    ResendWithAuthorization();
}

// Uses the first Digest challenge of the answer. The digest then stays active for the connection,
// so later requests carry their authorization from the start.
void HTTPClient::AuthenticateDigest() {
    for (const char* v : parser->Fields().Find("WWW-Authenticate")->values)
        if (starts_with_nocase(v, "Digest")) {
            digest.ReadChallenge(v);
            break;
        }
    state = CONNECTED;
    ResendWithAuthorization();
}

void HTTPClient::AuthenticateNTLMType1() {
    NTLMType1Message type1;
    type1.AddFlags(NTLM_NEGOTIATE_OEM | NTLM_NEGOTIATE_UNICODE | NTLM_NEGOTIATE_NTLM |
                   NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY | NTLM_NEGOTIATE_ALWAYS_SIGN);
    authorization = "NTLM " + base64_encode(type1.GetData(), type1.GetSize());
    ntlmRound = true;
    // the body follows with the answer to the challenge
    holdBody = !sendBodyBeforeAuthentication;
    // Undoes the mark set by Authenticate, because the expected second 401 would otherwise count
    // as a failure.
    authTried = false;
    state = NTLM_HANDSHAKE;
    ResendWithAuthorization();
}

void HTTPClient::AuthenticateNTLMType3() {
    // Cleared before the repeat: the state then becomes REQUEST_SENT, and a 200 counts as the
    // answer to the real request.
    ntlmRound = false;
    const char* type2Text = nullptr;
    if (auto* e = parser->Fields().Find("WWW-Authenticate")) {
        for (const char* v : e->values)
            if (std::strncmp(v, "NTLM", 4) == 0 && v[4] == ' ' && v[5]) {
                // Skips "NTLM" and the blank. A bare "NTLM" without a challenge was passed over
                // above.
                type2Text = v + 5;
                break;
            }
    }
    if (!type2Text) {
        Log("GetNTLMType3Message didn't receive Type 2 message");
    } else {
        try {
            NTLMType2Message type2(type2Text);
            // A setting made on this client wins over the general one.
            NTLMType3Message type3(userName.c_str(), password.c_str(), nullptr, nullptr, type2,
                                   allowNtlmV1.value_or(HttpNtlmV1Allowed()));
            type3.AddFlags(NTLM_REQUEST_TARGET);
            authorization = "NTLM " + base64_encode(type3.GetData(), type3.GetSize());
            authenticatedByNTLM = true;
            // The body held back in the first round goes out now.
            holdBody = false;
            state = CONNECTED;
            ResendWithAuthorization();
            return;
        } catch (const NTLMError& e) {
            Log("GetNTLMType3Message failed: %s", e.what());
        }
    }
    ILOG(log, LOG_HTTP_CLIENT, "HTTPClient::AuthenticateNTLM(): Critical error while authenticating via NTLM.");
    // Reached without a challenge as well as after an NTLMError; the connection is given up.
    Fail(HTTP_FAILURE);
}

// --- redirects ---

void HTTPClient::StartRedirect() {
    auto* location = parser->Fields().Find("Location");
    if (!location || location->values.empty()) {
        debug->printf("HTTPClient HTTP 302 received without location field");
        Fail(HTTP_FAILURE);
        return;
    }
    const char* value = location->values[0];
    if (!*value) {
        debug->printf("HTTPClient HTTP 302 received, but headerfield is empty");
        Fail(HTTP_FAILURE);
        return;
    }
    // The count runs over the whole chain, since it goes back to 0 only with a request the user
    // starts.
    if (++redirectCount > HTTP_CLIENT_MAX_REDIRECTS) {
        Log("too many redirects (%u)", redirectCount);
        Fail(HTTP_FAILURE);
        return;
    }
    auto r = std::make_unique<Redirect>();
    r->permanent = responseCode == 301 || responseCode == 308;
    r->requestType = requestType;
    r->contentType = contentType;
    r->contentLength = chunkedSending ? HTTP_CLIENT_CHUNKED : requestContentLength;
    r->user = userName;
    r->password = password;
    r->authMethods = authMethods;
    r->customFields = std::move(customFields);
    customFields.clear();
    r->userBuffer = userBuffer;
    r->userSize = userSize;
    r->recvPartial = recvPartial;
    // The buffer now belongs to the record, so StartDrain does not park it a second time.
    userBuffer = nullptr;

    URIParser uri;
    std::string current = HostField();
    if (uri.Parse(value) && (uri.host.present() || uri.address.present())) {
        r->kind = 2;
        const char* pathStart = uri.path.present() ? uri.path.begin : uri.file.present() ? uri.file.begin : nullptr;
        // Steps back by one character, so the question mark goes with the resource.
        if (!pathStart && uri.query.present()) pathStart = uri.query.begin - 1;
        r->address = pathStart ? std::string(value, pathStart) : value;
        r->resource = pathStart ? pathStart : "/";
        // credentials and cookies stay with the server they were meant for
        bool newTls = uri.scheme.length() == 5 && (uri.scheme.begin[4] == 's' || uri.scheme.begin[4] == 'S');
        uint32_t newPort = newTls ? 443 : 80;
        if (uri.port.present())
            newPort = static_cast<uint32_t>(std::atoi(std::string(uri.port.begin, uri.port.end).c_str()));
        std::string newHost = uri.address.present() ? std::string(uri.address.begin, uri.address.end)
                                                    : std::string(uri.host.begin, uri.host.end);
        // host is kept without brackets, so they are removed before the comparison.
        if (!newHost.empty() && newHost.front() == '[') newHost = newHost.substr(1, newHost.size() - 2);
        // Scheme, port and name must agree. Going from https to http on the same name is a
        // different origin, and the credentials are left behind.
        bool sameOrigin = newTls == tls && newPort == port && strcasecmp(newHost.c_str(), host.c_str()) == 0;
        if (!sameOrigin) {
            r->user.clear();
            r->password.clear();
            std::vector<std::string> kept;
            for (const std::string& f : r->customFields)
                if (!starts_with_nocase(f.c_str(), "Authorization:") && !starts_with_nocase(f.c_str(), "Cookie:") &&
                    !starts_with_nocase(f.c_str(), "Proxy-Authorization:"))
                    kept.push_back(f);
            r->customFields = std::move(kept);
        }
    } else if (value[0] == '/') {
        r->kind = 1;
        r->address = current;
        r->resource = value;
    } else {
        r->kind = 0;
        r->address = current;
        // Replaces what follows the last slash of the current target: "/a/b.html" with the
        // location "c.html" gives "/a/c.html".
        size_t slash = requestTarget.rfind('/');
        r->resource = (slash == std::string::npos ? std::string() : requestTarget.substr(0, slash)) + "/" + value;
    }
    // Gives the user a full address with a scheme for redirects on the same server too.
    if (r->kind != 2) r->address = std::string(tls ? "https://" : "http://") + current;
    requestTarget.clear();
    // Stored before the drain, because FollowRedirect runs at once when there is no body.
    redirect = std::move(r);
    StartDrain(&HTTPClient::FollowRedirect);
}

void HTTPClient::FollowRedirect() {
    if (redirect->cancelled) {
        debug->printf("HTTPClient::FollowRedirect(%08x): Redirect in progress had been canceld due HTTP client "
                      "shutdown request.",
                      trace_id(this));
        redirect.reset();
        return;
    }
    if (redirect->kind == 2) {
        ILOG(log, LOG_HTTP_CLIENT,
             "HTTPClient::FollowRedirect(%08x): Shutting down HTTP client to reconnect to new server.", trace_id(this));
        StopTimer();
        // Set directly and not through Shutdown, which would cancel the redirect. SocketShutdown
        // then connects to the new address.
        state = SHUTTING_DOWN;
        socket->Shutdown();
        return;
    }
    ILOG(log, LOG_HTTP_CLIENT, "HTTPClient::FollowRedirect(%08x): Restarting request to follow redirect.",
         trace_id(this));
    RestartRedirect();
}

// Rebuilds the request on an open connection, either the old one or the one just made for the
// redirect. The user then sends it from HTTPClientRedirected.
void HTTPClient::RestartRedirect() {
    // the record stays set during SetRequestType, which then keeps the redirect count
    SetRequestType(redirect->requestType, redirect->resource.c_str(), redirect->contentLength,
                   redirect->contentType.empty() ? nullptr : redirect->contentType.c_str());
    // From here on a shutdown finds no redirect, and the local pointer keeps the strings alive
    // during the callback.
    std::unique_ptr<Redirect> r = std::move(redirect);
    customFields = std::move(r->customFields);
    userBuffer = r->userBuffer;
    userSize = r->userSize;
    userFilled = 0;
    recvPartial = r->recvPartial;
    // Results still owed for the first request are dropped, as it is sent again from the
    // beginning.
    pendingSendResults = 0;
    state = CONNECTED;
    user->HTTPClientRedirected(this, r->address.c_str(), r->resource.c_str(), r->permanent);
}

// --- ending ---

void HTTPClient::Shutdown() {
    // Marked even when a shutdown is already running, since a redirect to another server closes
    // its socket in that state too.
    if (redirect) redirect->cancelled = true;
    if (state == SHUTTING_DOWN) return;
    StopTimer();
    Log("Shutdown");
    if (socket) {
        state = SHUTTING_DOWN;
        socket->Shutdown();
        return;
    }
    // The lookups are not stopped. Their answer finds SHUTTING_DOWN and makes the report.
    if (state == RESOLVING) {
        state = SHUTTING_DOWN;
        return;
    }
    ReportShutdown();
}

// The single exit to the user: an unanswered buffer goes back first, then the end is told. The
// buffer may be parked by a drain or in the redirect record, so both places are searched.
void HTTPClient::ReportShutdown() {
    remoteClosed = false;
    if (draining) userBuffer = savedBuffer;
    draining = false;
    savedBuffer = nullptr;
    if (!userBuffer && redirect) userBuffer = redirect->userBuffer;
    redirect.reset();
    if (userBuffer) {
        void* b = userBuffer;
        userBuffer = nullptr;
        Log("UserHTTPClientRecvCanceled");
        user->HTTPClientRecvCanceled(this, b);
    }
    userBuffer = nullptr;
    DropCustomFields();
    // The reason is copied and the fields are reset before the callback, so the user can call
    // Connect from within it.
    uint32_t reason = shutdownReason;
    shutdownReason = HTTP_SHUTDOWN_NORMAL;
    state = OFFLINE;
    Log("HTTPClientShutdown reason:%s", http_shutdown_reason_text(reason));
    user->HTTPClientShutdown(this, reason);
}

// Uses the address and the proxy choice of the last Connect. An open socket has to close first,
// and SocketShutdown then goes on.
void HTTPClient::Reconnect() {
    if (socket) {
        state = RECONNECTING;
        socket->Shutdown();
        return;
    }
    remoteClosed = false;
    state = OFFLINE;
    ChooseProxy();
}

void HTTPClient::SocketShutdown(ISocket*, socket_shutdown_reason_t reason) {
    StopTimer();
    bool timedOut = timedOutWhileConnecting;
    timedOutWhileConnecting = false;
    connected = false;
    recvInto = RecvInto::None;
    // a body read up to the close, also when the close came before its first receive
    bool untilClose = readUntilClose && (state == RECEIVING_BODY || state == RESPONSE_RECEIVED);
    // A close seen while body bytes still wait is not reported yet; IoExec, Pump or the timer
    // finishes the job.
    if (reason == SSR_REMOTE_CLOSED && !untilClose && HoldRemoteClose()) return;
    // A reason set by Fail or by the timeout stays; only an end nobody has explained yet gets its
    // reason from the socket.
    if (shutdownReason == HTTP_SHUTDOWN_NORMAL) {
        switch (reason) {
        case SSR_NORMAL:
            break;
        case SSR_REMOTE_CLOSED: {
            // a request still waiting for its answer or its body has failed, buffer or not
            bool waiting = state == SENDING || state == REQUEST_SENT || state == NTLM_HANDSHAKE ||
                           state == RECEIVING_BODY || state == RECEIVING_CHUNK || state == READING_CHUNK_SIZE ||
                           state == READING_CHUNK_END;
            if ((userBuffer || waiting) && !untilClose) shutdownReason = HTTP_SOCKET_LOST;
            break;
        }
        case SSR_SOCKET_ERROR:
            shutdownReason = HTTP_SOCKET_LOST;
            break;
        case SSR_INVALID_ADDRESS:
            shutdownReason = HTTP_ADDRESS_INVALID;
            break;
        case SSR_OPEN_FAILED:
        case SSR_TLS_ERROR:
            shutdownReason = HTTP_SOCKET_ERROR;
            break;
        case SSR_CONNECT_FAILED:
            shutdownReason = HTTP_CONNECT_FAILED;
            break;
        case SSR_CONNECTION_REFUSED:
            shutdownReason = HTTP_CONNECTION_REFUSED;
            break;
        default:
            debug->printf("HTTPClient::SocketShutdown(): recevied unexpected shutdownReason %u",
                          static_cast<unsigned>(reason));
        }
    }
    delete socket;
    socket = nullptr;
    // Same proxy and same address, this time with the credentials in the first CONNECT.
    if (proxyReopen && state == CONNECTING_PROXY) {
        proxyReopen = false;
        shutdownReason = HTTP_SHUTDOWN_NORMAL;
        Open();
        return;
    }
    proxyReopen = false;

    // a failed connection attempt tries the name's other addresses and the next proxy first
    bool attemptFailed = state == CONNECTING || state == CONNECTING_PROXY || timedOut;
    // A shutdown by the user does not come in here, as it has changed the state and set no timeout
    // mark.
    if (attemptFailed && !(redirect && redirect->cancelled)) {
        const char* name = HostInUse();
        const std::string& address = currentProxy ? proxyAddress : hostAddress;
        uint16_t servicePort =
            currentProxy ? (currentProxy->port ? currentProxy->port : 80) : static_cast<uint16_t>(port);
        if (nameResolved && dns) {
            ILOG(log, LOG_HTTP_CLIENT,
                 "HTTPClient::SocketShutdown(%08xm %08x): invalidating IP address %s (port %u) for host %s.",
                 trace_id(this), trace_id(user), address.c_str(), servicePort, name);
            dns->UnsuitableAddress(name, log, address.c_str(), servicePort);
            // A name gets one more lookup, which prefers another address because this one was just
            // reported. After a second failure, the next proxy or the final report follows.
            if (!resolvedTwice) {
                resolvedTwice = true;
                shutdownReason = HTTP_SHUTDOWN_NORMAL;
                state = OFFLINE;
                Resolve(name, servicePort);
                return;
            }
        }
        if (currentProxy) {
            state = OFFLINE;
            NextProxy();
            return;
        }
    }

    State was = state;
    state = OFFLINE;
    // The close was requested by Reconnect, so it is not reported and the connection is set up
    // again.
    if (was == RECONNECTING) {
        shutdownReason = HTTP_SHUTDOWN_NORMAL;
        ChooseProxy();
        return;
    }
    if (draining) {
        // the thrown-away body of a redirect or 401 answer ended with the connection
        draining = false;
        userBuffer = savedBuffer;
        savedBuffer = nullptr;
        untilClose = false;
    }
    // For such a body the close is the regular end. Bytes still in rx that fit are added, and the
    // result is marked complete before the shutdown is told.
    if (untilClose && userBuffer) {
        size_t copied = std::min(bufLen, userSize - userFilled);
        std::memcpy(static_cast<uint8_t*>(userBuffer) + userFilled, rx + bufOff, copied);
        userFilled += copied;
        bufOff += copied;
        bufLen -= copied;
        void* b = userBuffer;
        size_t n = userFilled;
        userBuffer = nullptr;
        userFilled = 0;
        Log("HTTPClientRecvResult len:%i transferComplete:%i", static_cast<int>(n), 1);
        if (pendingSendResults) ReportSendResults(pendingSendResults);
        user->HTTPClientRecvResult(this, b, n, true);
    }
    // the old server's connection is closed; a failed attempt at the new one is not retried
    if (redirect && !redirect->cancelled && redirect->kind == 2 && !attemptFailed) {
        ILOG(log, LOG_HTTP_CLIENT,
             "HTTPClient::SocketShutdown(%08x): HTTP client shutdown because of absolute redirect - reconnecting.",
             trace_id(this));
        shutdownReason = HTTP_SHUTDOWN_NORMAL;
        // A copy, because a Connect that fails at once ends in ReportShutdown, which frees the
        // record. If it succeeds, the record stays and makes SocketConnectComplete restart the
        // request.
        std::string address = redirect->address;
        Connect(address.c_str(), redirect->user.c_str(), redirect->password.c_str(), redirect->authMethods);
        return;
    }
    ReportShutdown();
}

// A server that closes right after its answer can have its close seen before the posted delivery of
// body bytes that are already at hand: the bytes go first, and the close counts as lost only when
// the body turns out short. True when the close is held that way.
bool HTTPClient::HoldRemoteClose() {
    // With a failure under way, a drain or a redirect, no user waits for these bytes.
    if (shutdownReason != HTTP_SHUTDOWN_NORMAL || draining || redirect) return false;
    bool inBody = state == RESPONSE_RECEIVED || state == RECEIVING_BODY || state == RECEIVING_CHUNK ||
                  state == READING_CHUNK_SIZE || state == READING_CHUNK_END;
    // An empty answer the user has not read yet has no bytes at hand but can still be delivered.
    bool emptyBody = state == RESPONSE_RECEIVED && !responseChunked && responseContentLength == 0;
    if (!inBody || (bufLen == 0 && !emptyBody)) return false;
    Log("SocketShutdown remote close held behind %zu body bytes at hand", bufLen);
    delete socket;
    // The missing socket tells Pump that nothing more will come.
    socket = nullptr;
    remoteClosed = true;
    if (userBuffer)
        PostExec();
    else
        StartTimer(); // a user that never reads again still learns of the end
    return true;
}

// The held close while the body is still short: the connection is lost.
void HTTPClient::LoseAfterBody() {
    // Bytes already copied into the user's buffer are not delivered; the buffer goes back as
    // canceled and the end is told as a lost socket.
    StopTimer();
    state = OFFLINE;
    shutdownReason = HTTP_SOCKET_LOST;
    ReportShutdown();
}

// --- getters ---

uint32_t HTTPClient::GetHTTPResult() {
    Log("GetHTTPResult lastResult:%i", static_cast<int>(lastResult));
    return lastResult;
}

uint32_t HTTPClient::GetResponseCode() {
    Log("GetResponseCode code:%i", static_cast<int>(responseCode));
    return responseCode;
}

// The text belongs to the client and changes with the next request or connection.
const char* HTTPClient::GetResponseCodeDescription() {
    Log("GetResponseCodeDescription desc:%s", responseDescription.c_str());
    return responseDescription.c_str();
}

// Returns 0 also when the length is unknown, for chunks and for a body that lasts until the close,
// so 0 does not prove an empty body.
uint64_t HTTPClient::GetContentLength(bool* chunked) {
    if (chunked) *chunked = responseChunked;
    if (responseChunked || readUntilClose) return 0;
    return responseContentLength;
}

uint64_t HTTPClient::GetHeaderFieldCount(const char* field) {
    auto* e = parser ? parser->Fields().Find(field) : nullptr;
    return e ? e->count() : 0;
}

// Null for a missing field or an index beyond its values. The text belongs to the parser, which a
// new connection replaces.
const char* HTTPClient::GetHeaderFieldValue(const char* field, uint64_t index) {
    auto* e = parser ? parser->Fields().Find(field) : nullptr;
    if (!e || index >= e->count()) return nullptr;
    return e->values[static_cast<size_t>(index)];
}
